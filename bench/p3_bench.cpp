// p3_bench: p3's operations against Eigen (Matrix4d, Vector4d) and glm (dmat4,
// dvec4) on the same inputs and compiled with the same flags, and p3's batch
// operations against copies of the same number of bytes.
//
// Names read <operation>/<implementation>[/<points>]:
//   mul/p3                the kernel path chosen at start-up
//   mul/p3_sse2           one path forced (p3_scalar, p3_sse2, p3_avx2 where supported)
//   mul_latency/p3        each result feeds the next call: a dependent chain
//   transformPoints/memcpy/1000  the baseline for the same bytes
// The throughput forms cycle through kInputs independent inputs, so consecutive
// calls may overlap in the processor; the latency forms cannot overlap.
//
// Bytes processed are the bytes an operation reads plus those it writes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p3_kernel/batch.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/math.hpp"
#include "p3_kernel/pgl4.hpp"

#if P3_BENCH_EIGEN
#include <Eigen/Core>
#include <Eigen/LU>
#endif
#if P3_BENCH_GLM
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#endif

#ifndef P3_BENCH_FLAGS
#define P3_BENCH_FLAGS "(flags not recorded)"
#endif

namespace p3_bench {

#if P3_BENCH_FLOORS
// floors.cpp: the least code for the defined results, behind one call or inline.
void floorMulAvx2Call(const p3_kernel::PGL4& a, const p3_kernel::PGL4& b, p3_kernel::PGL4& out) noexcept;
void floorApplyAvx2Call(const p3_kernel::PGL4& m, const p3_kernel::HomVec4& v, p3_kernel::HomVec4& out) noexcept;
void floorInverseProducts(const p3_kernel::PGL4* a, const std::size_t* products, p3_kernel::PGL4* out,
                          std::size_t count) noexcept;
void floorInverseIterations(const p3_kernel::PGL4* m, const std::size_t* iterations, double delta, p3_kernel::PGL4* out,
                            std::size_t count) noexcept;
#endif

// The rows unit_flags/<operation>/<unit>: defined in ordinary_unit.cpp and in fast_math_unit.cpp, which is
// compiled with -ffast-math.
void registerOrdinaryUnit(const std::vector<p3_kernel::PGL4>& a, const std::vector<p3_kernel::PGL4>& b,
                          const std::vector<p3_kernel::HomVec4>& u, const std::vector<p3_kernel::HomVec4>& v);
#if P3_BENCH_VULKAN
// Defined in device_rows.cpp.
void registerDeviceRows();
void registerSurfaceRows();
#endif
void registerFastMathUnit(const std::vector<p3_kernel::PGL4>& a, const std::vector<p3_kernel::PGL4>& b,
                          const std::vector<p3_kernel::HomVec4>& u, const std::vector<p3_kernel::HomVec4>& v);

#if P3_BENCH_COPY_AVX2
// Defined in copy_avx2.cpp, the one unit compiled with -mavx2. Counts are in doubles.
void copyAvx2(const double* src, double* dst, std::size_t count) noexcept;
void copyAvx2Stream(const double* src, double* dst, std::size_t count) noexcept;
#endif

namespace {

using p3_kernel::HomVec4;
using p3_kernel::KernelPath;
using p3_kernel::PGL4;

// The inverse's regularisation and budget; the well-conditioned inputs converge well within it.
constexpr double kDelta = 1e-10;
constexpr std::uint32_t kMaxIter = 15;

// Independent inputs of the throughput forms. A power of two; 64 pairs of matrices take 16 KiB, inside L1.
constexpr std::size_t kInputs = 64;

constexpr std::size_t kAgreementCases = 10'000;

// ---------------------------------------------------------------------------
// Inputs

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }

private:
    std::mt19937_64 engine_;
};

// The seed passes through an empty asm statement, so no compiler can evaluate
// the generator, and with it the inputs, while building.
Random randomSource(std::uint64_t salt) {
    std::uint64_t seed = 0x9e3779b97f4a7c15U ^ salt;
    benchmark::DoNotOptimize(seed);
    return Random(seed);
}

// 4·I + U(−1, 1): diagonally dominant, hence invertible and well conditioned.
PGL4 wellConditioned(Random& rnd) {
    PGL4 m{};
    for (std::size_t i = 0; i < 16; ++i) m.data[i] = rnd.uniform(-1.0, 1.0) + (i % 5 == 0 ? 4.0 : 0.0);
    return m;
}

PGL4 uniformMatrix(Random& rnd) {
    PGL4 m{};
    for (double& e : m.data) e = rnd.uniform(-1.0, 1.0);
    return m;
}

HomVec4 randomPoint(Random& rnd) {
    return {rnd.uniform(-1.0, 1.0), rnd.uniform(-1.0, 1.0), rnd.uniform(-1.0, 1.0), rnd.uniform(0.5, 2.0)};
}

// Gram–Schmidt on the columns of a random matrix. Chained products with an
// orthogonal matrix neither grow nor shrink.
PGL4 orthogonal(Random& rnd) {
    PGL4 m = uniformMatrix(rnd);
    for (std::size_t c = 0; c < 4; ++c) {
        double* col = &m.data[c * 4];
        for (std::size_t p = 0; p < c; ++p) {
            const double* prev = &m.data[p * 4];
            double proj = 0.0;
            for (std::size_t r = 0; r < 4; ++r) proj += col[r] * prev[r];
            for (std::size_t r = 0; r < 4; ++r) col[r] -= proj * prev[r];
        }
        double norm_sq = 0.0;
        for (std::size_t r = 0; r < 4; ++r) norm_sq += col[r] * col[r];
        const double norm = std::sqrt(norm_sq);
        for (std::size_t r = 0; r < 4; ++r) col[r] /= norm;
    }
    return m;
}

struct Inputs {
    std::vector<PGL4> a, b;     // well conditioned
    std::vector<HomVec4> u, v;  // points
    PGL4 rotation;              // orthogonal: mul and apply chains stay bounded
    // det is linear in entry (0, 0) with the minor (0, 0) as factor. Row 1 is
    // scaled to make that factor 1/2, so feeding det back into entry (0, 0)
    // converges instead of growing.
    PGL4 det_chain;
    // A unit vector with |x| < 0.9: feeding dot back into x converges.
    HomVec4 dot_partner;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Random rnd = randomSource(1);
        Inputs r;
        for (std::size_t i = 0; i < kInputs; ++i) {
            r.a.push_back(wellConditioned(rnd));
            r.b.push_back(wellConditioned(rnd));
            r.u.push_back(randomPoint(rnd));
            r.v.push_back(randomPoint(rnd));
        }
        r.rotation = orthogonal(rnd);
        r.det_chain = wellConditioned(rnd);
        // The minor of entry (0, 0): the chain's det depends on that entry with this slope.
        const auto& d = r.det_chain.data;
        const double minor00 = p3_kernel::detail::minor3(d[5], d[9], d[13], d[6], d[10], d[14], d[7], d[11], d[15]);
        const double scale = 0.5 / minor00;
        for (std::size_t c = 0; c < 4; ++c) r.det_chain.data[c * 4 + 1] *= scale;
        do {
            r.dot_partner = randomPoint(rnd).normalize();
        } while (std::abs(r.dot_partner.x) > 0.9);
        return r;
    }();
    return in;
}

// ---------------------------------------------------------------------------
// The libraries, behind one interface so that each benchmark is written once.
// Every adapter function is inline and adds no work of its own.

struct P3 {
    using Mat = PGL4;
    using Vec = HomVec4;
    static constexpr bool kIsP3 = true;
    static Mat mat(const PGL4& m) { return m; }
    static Vec vec(const HomVec4& v) { return v; }
    static const double* ptr(const Mat& m) { return m.data.data(); }
    static const double* ptr(const Vec& v) { return &v.x; }
    static double& entry00(Mat& m) { return m.data[0]; }
    static double& first(Vec& v) { return v.x; }
    static Mat mul(const Mat& a, const Mat& b) { return p3_kernel::mul(a, b); }
    static Vec apply(const Mat& m, const Vec& v) { return m.apply(v); }
    static Mat transpose(const Mat& m) { return m.transpose(); }
    static double det(const Mat& m) { return m.det(); }
    static Mat inverse(const Mat& m) { return m.inverse(kDelta, kMaxIter); }
    static double dot(const Vec& a, const Vec& b) { return a.dot(b); }
    static Vec normalize(const Vec& v) { return v.normalize(); }
};

// The inverse's defining iteration, three products a step, compiled here: the
// baseline for the kernel's own inverse.
struct P3PlainThreeProducts : P3 {
    static Mat inverse(const Mat& m) { return p3_kernel::detail::newtonSchulzPlain(m, kDelta, kMaxIter).inverse; }
};

#if P3_BENCH_FLOORS
// Floors, run through the same harness as the operations (rows <operation>/floor_*):
//   floor_sse2_inline  the defined sums in 128-bit halves, inline: all a baseline unit can compute itself
//   floor_avx2_call    the defined sums in 256-bit registers behind one direct call
//   dot/floor_pairwise the four products summed pairwise, as Eigen does: the order p3 may not use
//   normalize/floor_divider  one square root and two 128-bit divisions: what the true divisions cost
struct FloorSse2Inline : P3 {
    using v2d = double __attribute__((vector_size(16)));
    static void column(const PGL4& a, const double* v, double* out) {
        for (std::size_t half = 0; half < 4; half += 2) {
            v2d c[4];
            for (std::size_t k = 0; k < 4; ++k) std::memcpy(&c[k], &a.data[k * 4 + half], sizeof(v2d));
            v2d sum = v2d{0.0, 0.0} + c[0] * v2d{v[0], v[0]};
            sum = sum + c[1] * v2d{v[1], v[1]};
            sum = sum + c[2] * v2d{v[2], v[2]};
            sum = sum + c[3] * v2d{v[3], v[3]};
            std::memcpy(out + half, &sum, sizeof sum);
        }
    }
    static Mat mul(const Mat& a, const Mat& b) {
        Mat r;
        for (std::size_t c = 0; c < 4; ++c) column(a, &b.data[c * 4], &r.data[c * 4]);
        return r;
    }
    static Vec apply(const Mat& m, const Vec& v) {
        const double in[4] = {v.x, v.y, v.z, v.w};
        double out[4];
        column(m, in, out);
        return {out[0], out[1], out[2], out[3]};
    }
};
struct FloorAvx2Call : P3 {
    static Mat mul(const Mat& a, const Mat& b) {
        Mat r;
        floorMulAvx2Call(a, b, r);
        return r;
    }
    static Vec apply(const Mat& m, const Vec& v) {
        Vec r;
        floorApplyAvx2Call(m, v, r);
        return r;
    }
};
struct FloorOrder : P3 {
    static double dot(const Vec& a, const Vec& b) {
        using v2d = double __attribute__((vector_size(16)));
        const v2d p01 = v2d{a.x, a.y} * v2d{b.x, b.y};
        const v2d p23 = v2d{a.z, a.w} * v2d{b.z, b.w};
        const v2d s = p01 + p23;
        return s[0] + s[1];
    }
    static Vec normalize(const Vec& v) {
        using v2d = double __attribute__((vector_size(16)));
        const double n = __builtin_sqrt(v.w * v.w);
        const v2d xy = v2d{v.x, v.y} / v2d{n, n};
        const v2d zw = v2d{v.z, v.w} / v2d{n, n};
        return {xy[0], xy[1], zw[0], zw[1]};
    }
};
#endif

#if P3_BENCH_EIGEN
struct EigenLib {
    using Mat = Eigen::Matrix4d;
    using Vec = Eigen::Vector4d;
    static constexpr bool kIsP3 = false;
    // Both store column-major, so the sixteen doubles copy across unchanged.
    static Mat mat(const PGL4& m) {
        Mat r;
        std::memcpy(r.data(), m.data.data(), sizeof m.data);
        return r;
    }
    static Vec vec(const HomVec4& v) { return Vec(v.x, v.y, v.z, v.w); }
    static const double* ptr(const Mat& m) { return m.data(); }
    static const double* ptr(const Vec& v) { return v.data(); }
    static double& entry00(Mat& m) { return m(0, 0); }
    static double& first(Vec& v) { return v(0); }
    static Mat mul(const Mat& a, const Mat& b) { return a * b; }
    static Vec apply(const Mat& m, const Vec& v) { return m * v; }
    static Mat transpose(const Mat& m) { return m.transpose(); }
    static double det(const Mat& m) { return m.determinant(); }
    static Mat inverse(const Mat& m) { return m.inverse(); }
    static double dot(const Vec& a, const Vec& b) { return a.dot(b); }
    static Vec normalize(const Vec& v) { return v.normalized(); }
};
#endif

#if P3_BENCH_GLM
struct GlmLib {
    using Mat = glm::dmat4;
    using Vec = glm::dvec4;
    static constexpr bool kIsP3 = false;
    static Mat mat(const PGL4& m) { return glm::make_mat4(m.data.data()); }  // column-major too
    static Vec vec(const HomVec4& v) { return Vec(v.x, v.y, v.z, v.w); }
    static const double* ptr(const Mat& m) { return glm::value_ptr(m); }
    static const double* ptr(const Vec& v) { return glm::value_ptr(v); }
    static double& entry00(Mat& m) { return m[0][0]; }
    static double& first(Vec& v) { return v.x; }
    static Mat mul(const Mat& a, const Mat& b) { return a * b; }
    static Vec apply(const Mat& m, const Vec& v) { return m * v; }
    static Mat transpose(const Mat& m) { return glm::transpose(m); }
    static double det(const Mat& m) { return glm::determinant(m); }
    static Mat inverse(const Mat& m) { return glm::inverse(m); }
    static double dot(const Vec& a, const Vec& b) { return glm::dot(a, b); }
    static Vec normalize(const Vec& v) { return glm::normalize(v); }
};
#endif

template <class Lib>
std::vector<typename Lib::Mat> mats(const std::vector<PGL4>& in) {
    std::vector<typename Lib::Mat> out;
    for (const PGL4& m : in) out.push_back(Lib::mat(m));
    return out;
}

template <class Lib>
std::vector<typename Lib::Vec> vecs(const std::vector<HomVec4>& in) {
    std::vector<typename Lib::Vec> out;
    for (const HomVec4& v : in) out.push_back(Lib::vec(v));
    return out;
}

void setBytes(benchmark::State& state, std::size_t per_call) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(per_call));
}

constexpr std::size_t kMatBytes = sizeof(PGL4);
constexpr std::size_t kVecBytes = sizeof(HomVec4);

// ---------------------------------------------------------------------------
// Single operations. Results go through benchmark::DoNotOptimize, so none is dropped.

template <class Lib>
struct Mul {
    static void run(benchmark::State& state) {
        const auto a = mats<Lib>(inputs().a);
        const auto b = mats<Lib>(inputs().b);
        std::size_t i = 0;
        for (auto _ : state) {
            auto r = Lib::mul(a[i], b[i]);
            benchmark::DoNotOptimize(r);
            i = (i + 1) % kInputs;
        }
        setBytes(state, 3 * kMatBytes);
    }
};

template <class Lib>
struct MulLatency {
    static void run(benchmark::State& state) {
        auto x = Lib::mat(inputs().a[0]);
        const auto r = Lib::mat(inputs().rotation);
        for (auto _ : state) x = Lib::mul(x, r);
        benchmark::DoNotOptimize(x);
        setBytes(state, 3 * kMatBytes);
    }
};

template <class Lib>
struct Apply {
    static void run(benchmark::State& state) {
        const auto m = mats<Lib>(inputs().a);
        const auto v = vecs<Lib>(inputs().u);
        std::size_t i = 0;
        for (auto _ : state) {
            auto r = Lib::apply(m[i], v[i]);
            benchmark::DoNotOptimize(r);
            i = (i + 1) % kInputs;
        }
        setBytes(state, kMatBytes + 2 * kVecBytes);
    }
};

template <class Lib>
struct ApplyLatency {
    static void run(benchmark::State& state) {
        const auto m = Lib::mat(inputs().rotation);
        auto v = Lib::vec(inputs().u[0]);
        for (auto _ : state) v = Lib::apply(m, v);
        benchmark::DoNotOptimize(v);
        setBytes(state, kMatBytes + 2 * kVecBytes);
    }
};

template <class Lib>
struct Transpose {
    static void run(benchmark::State& state) {
        const auto a = mats<Lib>(inputs().a);
        std::size_t i = 0;
        for (auto _ : state) {
            auto r = Lib::transpose(a[i]);
            benchmark::DoNotOptimize(r);
            i = (i + 1) % kInputs;
        }
        setBytes(state, 2 * kMatBytes);
    }
};

template <class Lib>
struct TransposeLatency {
    static void run(benchmark::State& state) {
        auto x = Lib::mat(inputs().a[0]);
        for (auto _ : state) {
            x = Lib::transpose(x);
            // Two transposes cancel: without this an unrolled loop could drop them in pairs.
            // It costs every library the same store and reload.
            benchmark::DoNotOptimize(x);
        }
        setBytes(state, 2 * kMatBytes);
    }
};

template <class Lib>
struct Det {
    static void run(benchmark::State& state) {
        const auto a = mats<Lib>(inputs().a);
        std::size_t i = 0;
        for (auto _ : state) {
            double d = Lib::det(a[i]);
            benchmark::DoNotOptimize(d);
            i = (i + 1) % kInputs;
        }
        setBytes(state, kMatBytes + sizeof(double));
    }
};

template <class Lib>
struct DetLatency {
    static void run(benchmark::State& state) {
        auto m = Lib::mat(inputs().det_chain);
        double d = Lib::entry00(m);
        for (auto _ : state) {
            Lib::entry00(m) = d;
            // The whole matrix counts as changed, so nothing that does not depend on
            // entry (0, 0) can be computed once before the loop. Every library pays
            // the same store and reload.
            benchmark::DoNotOptimize(m);
            d = Lib::det(m);
        }
        benchmark::DoNotOptimize(d);
        setBytes(state, kMatBytes + sizeof(double));
    }
};

template <class Lib>
struct Dot {
    static void run(benchmark::State& state) {
        const auto u = vecs<Lib>(inputs().u);
        const auto v = vecs<Lib>(inputs().v);
        std::size_t i = 0;
        for (auto _ : state) {
            double d = Lib::dot(u[i], v[i]);
            benchmark::DoNotOptimize(d);
            i = (i + 1) % kInputs;
        }
        setBytes(state, 2 * kVecBytes + sizeof(double));
    }
};

template <class Lib>
struct DotLatency {
    static void run(benchmark::State& state) {
        auto u = Lib::vec(inputs().u[0]);
        const auto w = Lib::vec(inputs().dot_partner);
        double d = Lib::first(u);
        for (auto _ : state) {
            Lib::first(u) = d;
            // As for det: no product of the other coordinates may be hoisted.
            benchmark::DoNotOptimize(u);
            d = Lib::dot(u, w);
        }
        benchmark::DoNotOptimize(d);
        setBytes(state, 2 * kVecBytes + sizeof(double));
    }
};

template <class Lib>
struct Normalize {
    static void run(benchmark::State& state) {
        const auto u = vecs<Lib>(inputs().u);
        std::size_t i = 0;
        for (auto _ : state) {
            auto r = Lib::normalize(u[i]);
            benchmark::DoNotOptimize(r);
            i = (i + 1) % kInputs;
        }
        setBytes(state, 2 * kVecBytes);
    }
};

template <class Lib>
struct NormalizeLatency {
    static void run(benchmark::State& state) {
        auto v = Lib::vec(inputs().u[0]);
        for (auto _ : state) v = Lib::normalize(v);
        benchmark::DoNotOptimize(v);
        setBytes(state, 2 * kVecBytes);
    }
};

// How many Newton–Schulz steps p3's inverse takes on these inputs, on average.
template <class Lib>
void addIterationCounter(benchmark::State& state, const std::vector<PGL4>& in) {
    if constexpr (Lib::kIsP3) {
        double total = 0.0;
        for (const PGL4& m : in) total += p3_kernel::detail::newtonSchulz(m, kDelta, kMaxIter).iterations;
        state.counters["ns_steps"] = total / static_cast<double>(in.size());
    }
}

template <class Lib>
struct Inverse {
    static void run(benchmark::State& state) {
        const auto a = mats<Lib>(inputs().a);
        std::size_t i = 0;
        for (auto _ : state) {
            auto r = Lib::inverse(a[i]);
            benchmark::DoNotOptimize(r);
            i = (i + 1) % kInputs;
        }
        setBytes(state, 2 * kMatBytes);
        addIterationCounter<Lib>(state, inputs().a);
    }
};

template <class Lib>
struct InverseLatency {
    static void run(benchmark::State& state) {
        // Alternates between a matrix and (nearly) its inverse, both well conditioned.
        auto x = Lib::mat(inputs().a[0]);
        for (auto _ : state) x = Lib::inverse(x);
        benchmark::DoNotOptimize(x);
        setBytes(state, 2 * kMatBytes);
        addIterationCounter<Lib>(
            state, {inputs().a[0], p3_kernel::detail::newtonSchulz(inputs().a[0], kDelta, kMaxIter).inverse});
    }
};

// ---------------------------------------------------------------------------
// Batches

struct AlignedDelete {
    void operator()(void* p) const noexcept { ::operator delete (p, std::align_val_t{64}); }
};

// Cache-line aligned, so that streaming stores can write it and no result
// depends on where the allocator happened to put a buffer. Zero-filled at
// once, so no page is first touched while being timed.
template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t n)
        : data_(static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}))), size_(n) {
        std::memset(data_.get(), 0, n * sizeof(T));
    }
    T* data() const noexcept { return data_.get(); }
    std::span<T> span() const noexcept { return {data_.get(), size_}; }

private:
    std::unique_ptr<T, AlignedDelete> data_;
    std::size_t size_;
};

// The copy baselines move, per point, half the bytes an operation reads and
// writes: a copy reads and writes them once each, so both totals are equal.
constexpr std::size_t kPointCopyBytes = sizeof(HomVec4);                                // in, out
constexpr std::size_t kDistanceCopyBytes = (2 * sizeof(HomVec4) + sizeof(double)) / 2;  // a, b, out

struct BatchData {
    explicit BatchData(std::size_t n)
        : a(n), b(n), points_out(n), distances(n), copy_src(copy_doubles(n)), copy_dst(copy_doubles(n)) {
        Random rnd = randomSource(n);
        m = wellConditioned(rnd);
        for (HomVec4& p : a.span()) p = randomPoint(rnd);
        for (HomVec4& p : b.span()) p = randomPoint(rnd);
        for (double& d : copy_src.span()) d = rnd.uniform(-1.0, 1.0);
    }
    static std::size_t copy_doubles(std::size_t n) { return (n * kDistanceCopyBytes + 7) / 8; }

    PGL4 m{};
    Buffer<HomVec4> a, b, points_out;
    Buffer<double> distances;
    Buffer<double> copy_src, copy_dst;
};

// Built once per size: a million points take 180 MB with the copy buffers.
BatchData& batchData(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<BatchData>> cache;
    std::unique_ptr<BatchData>& slot = cache[n];
    if (!slot) slot = std::make_unique<BatchData>(n);
    return *slot;
}

std::size_t points(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void setBatchCounts(benchmark::State& state, std::size_t bytes_per_point) {
    const auto n = static_cast<std::int64_t>(points(state));
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * static_cast<std::int64_t>(bytes_per_point));
}

void transformBatch(benchmark::State& state) {
    const std::size_t n = points(state);
    BatchData& d = batchData(n);
    const std::span<const HomVec4> in = d.a.span();
    const std::span<HomVec4> out = d.points_out.span();
    for (auto _ : state) {
        p3_kernel::transformPoints(d.m, in, out);
        benchmark::ClobberMemory();
    }
    setBatchCounts(state, 2 * sizeof(HomVec4));
}

void normalizeBatch(benchmark::State& state) {
    const std::size_t n = points(state);
    BatchData& d = batchData(n);
    const std::span<const HomVec4> in = d.a.span();
    const std::span<HomVec4> out = d.points_out.span();
    for (auto _ : state) {
        p3_kernel::normalizePoints(in, out);
        benchmark::ClobberMemory();
    }
    setBatchCounts(state, 2 * sizeof(HomVec4));
}

void distancesBatch(benchmark::State& state) {
    const std::size_t n = points(state);
    BatchData& d = batchData(n);
    const std::span<const HomVec4> a = d.a.span();
    const std::span<const HomVec4> b = d.b.span();
    const std::span<double> out = d.distances.span();
    for (auto _ : state) {
        p3_kernel::fsDistances(a, b, out);
        benchmark::ClobberMemory();
    }
    setBatchCounts(state, 2 * sizeof(HomVec4) + sizeof(double));
}

// The baseline of the distances' goal: the C library's acos alone, on the cosines the distances take it of
// (computed once, outside the timing), one call a pair.
void libcAcosLoop(benchmark::State& state) {
    const std::size_t n = points(state);
    BatchData& d = batchData(n);
    std::vector<double> cosines(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double c = std::fabs(d.a.span()[i].dot(d.b.span()[i])) / (d.a.span()[i].norm() * d.b.span()[i].norm());
        cosines[i] = c < 1.0 ? c : 1.0;
    }
    const std::span<double> out = d.distances.span();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::acos(cosines[i]);
        benchmark::ClobberMemory();
    }
    setBatchCounts(state, sizeof(double) * 2);
}

// One call of an elementary function at a time, over 1,000 drawn arguments (x, y): p3's function as a program
// calls it (math::sin …, which on the AVX2 path runs with fused multiply-add products), its double-double path
// alone (all the function was before it had a fast path), and the C library's.
enum class MathFunction { sin, cos, tan, acos, pow };
enum class MathImpl { p3, p3_double_double, libc };

void mathCalls(benchmark::State& state, MathFunction f, MathImpl impl) {
    constexpr std::size_t kArgs = 1000;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> angle(-10.0, 10.0);
    std::uniform_real_distribution<double> cosine(-1.0, 1.0);
    std::uniform_real_distribution<double> base(0.0, 10.0);
    std::uniform_real_distribution<double> exponent(-10.0, 10.0);
    std::vector<double> xs(kArgs);
    std::vector<double> ys(kArgs);
    for (std::size_t i = 0; i < kArgs; ++i) {
        xs[i] = f == MathFunction::acos ? cosine(rng) : f == MathFunction::pow ? base(rng) : angle(rng);
        ys[i] = exponent(rng);
    }
    std::vector<double> out(kArgs);
    namespace m = p3_kernel::math;
    namespace d = p3_kernel::detail;
    const auto run = [&](auto&& fn) {
        for (auto _ : state) {
            for (std::size_t i = 0; i < kArgs; ++i) out[i] = fn(xs[i], ys[i]);
            benchmark::ClobberMemory();
        }
    };
    switch (impl) {
        case MathImpl::p3:
            switch (f) {
                case MathFunction::sin: run([](double x, double) { return m::sin(x); }); break;
                case MathFunction::cos: run([](double x, double) { return m::cos(x); }); break;
                case MathFunction::tan: run([](double x, double) { return m::tan(x); }); break;
                case MathFunction::acos: run([](double x, double) { return m::acos(x); }); break;
                case MathFunction::pow: run([](double x, double y) { return m::pow(x, y); }); break;
            }
            break;
        case MathImpl::p3_double_double:
            switch (f) {
                case MathFunction::sin: run([](double x, double) { return d::sinDoubleDouble(x); }); break;
                case MathFunction::cos: run([](double x, double) { return d::cosDoubleDouble(x); }); break;
                case MathFunction::tan: run([](double x, double) { return d::tanDoubleDouble(x); }); break;
                case MathFunction::acos: run([](double x, double) { return d::acosDoubleDouble(x); }); break;
                case MathFunction::pow: run([](double x, double y) { return d::powDoubleDouble(x, y); }); break;
            }
            break;
        case MathImpl::libc:
            switch (f) {
                case MathFunction::sin: run([](double x, double) { return std::sin(x); }); break;
                case MathFunction::cos: run([](double x, double) { return std::cos(x); }); break;
                case MathFunction::tan: run([](double x, double) { return std::tan(x); }); break;
                case MathFunction::acos: run([](double x, double) { return std::acos(x); }); break;
                case MathFunction::pow: run([](double x, double y) { return std::pow(x, y); }); break;
            }
            break;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kArgs));
}

enum class CopyKind { memcpy, avx2, avx2_stream };

void copyBatch(benchmark::State& state, CopyKind kind, std::size_t bytes_per_point) {
    const std::size_t n = points(state);
    BatchData& d = batchData(n);
    const std::size_t bytes = n * bytes_per_point;
    const double* src = d.copy_src.data();
    double* dst = d.copy_dst.data();
    switch (kind) {
        case CopyKind::memcpy:
            for (auto _ : state) {
                std::memcpy(dst, src, bytes);
                // The copy's destination is never read: make it visible, or the copy could be dropped.
                benchmark::DoNotOptimize(dst);
                benchmark::ClobberMemory();
            }
            break;
        case CopyKind::avx2:
        case CopyKind::avx2_stream:
#if P3_BENCH_COPY_AVX2
            for (auto _ : state) {
                if (kind == CopyKind::avx2) {
                    copyAvx2(src, dst, bytes / sizeof(double));
                } else {
                    copyAvx2Stream(src, dst, bytes / sizeof(double));
                }
                benchmark::ClobberMemory();
            }
#else
            state.SkipWithError("not built for x86-64");
#endif
            break;
    }
    setBatchCounts(state, 2 * bytes_per_point);
}

// ---------------------------------------------------------------------------
// Registration

// Runs a p3 benchmark with `path` in use, then restores the path found on entry.
void onPath(benchmark::State& state, void (*fn)(benchmark::State&), KernelPath path) {
    const KernelPath before = p3_kernel::activeKernelPath();
    p3_kernel::selectKernelPath(path);
    fn(state);
    p3_kernel::selectKernelPath(before);
}

std::vector<KernelPath> supportedPaths() {
    std::vector<KernelPath> paths;
    for (const KernelPath path : {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2}) {
        if (p3_kernel::isKernelPathSupported(path)) paths.push_back(path);
    }
    return paths;
}

std::string p3PathName(KernelPath path) { return "p3_" + std::string(p3_kernel::kernelPathName(path)); }

bool avx2CopiesRun() {
#if P3_BENCH_COPY_AVX2
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

enum class Paths { one, each };

// <op>/p3, then <op>/p3_<path> for operations that go through the kernel's
// paths, the plain iteration for the inverse, then the peers.
template <template <class> class Op>
void registerOp(const std::string& op, Paths paths, bool plain_baseline = false) {
    benchmark::RegisterBenchmark((op + "/p3").c_str(), Op<P3>::run);
    if (paths == Paths::each) {
        for (const KernelPath path : supportedPaths()) {
            benchmark::RegisterBenchmark((op + "/" + p3PathName(path)).c_str(), onPath, Op<P3>::run, path);
        }
    }
    if (plain_baseline) {
        benchmark::RegisterBenchmark((op + "/p3_plain_three_products").c_str(), Op<P3PlainThreeProducts>::run);
    }
#if P3_BENCH_EIGEN
    benchmark::RegisterBenchmark((op + "/eigen").c_str(), Op<EigenLib>::run);
#endif
#if P3_BENCH_GLM
    benchmark::RegisterBenchmark((op + "/glm").c_str(), Op<GlmLib>::run);
#endif
}

void registerBatch(const std::string& op, void (*fn)(benchmark::State&), Paths paths,
                   std::size_t copy_bytes_per_point) {
    for (const std::int64_t n : {std::int64_t{1'000}, std::int64_t{1'000'000}}) {
        benchmark::RegisterBenchmark((op + "/p3").c_str(), fn)->Arg(n)->Unit(benchmark::kMicrosecond);
        if (paths == Paths::each) {
            for (const KernelPath path : supportedPaths()) {
                benchmark::RegisterBenchmark((op + "/" + p3PathName(path)).c_str(), onPath, fn, path)
                    ->Arg(n)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        std::vector<std::pair<const char*, CopyKind>> copies = {{"memcpy", CopyKind::memcpy}};
        if (avx2CopiesRun()) {
            copies.emplace_back("copy_avx2", CopyKind::avx2);
            copies.emplace_back("copy_avx2_stream", CopyKind::avx2_stream);
        }
        for (const auto& [name, kind] : copies) {
            benchmark::RegisterBenchmark((op + "/" + name).c_str(), copyBatch, kind, copy_bytes_per_point)
                ->Arg(n)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// Many inverses: 1,000 well-conditioned matrices, each its own Newton–Schulz chain. Rows:
//   inverses/p3_batch/1000        invertMatrices, independent chains side by side
//   inverses/p3_loop/1000         the single inverse in a loop
//   inverses/p3_plain_three_products/1000  the defining iteration in a loop: the goal's baseline
enum class InverseKind { batch, loop, plain, floor_products, floor_iterations };

void inverseBatch(benchmark::State& state, InverseKind kind) {
    const auto n = static_cast<std::size_t>(state.range(0));
    static const std::vector<PGL4> matrices = [] {
        Random rnd = randomSource(7);
        std::vector<PGL4> m;
        for (std::size_t i = 0; i < 1000; ++i) m.push_back(wellConditioned(rnd));
        return m;
    }();
    const std::span<const PGL4> in = std::span(matrices).first(std::min(n, matrices.size()));
    std::vector<p3_kernel::InverseReport> out(in.size());
    // The floor rows compute, for each matrix, as many steps as its iteration takes: floor_products its
    // products alone (two a step and the one that starts it), floor_iterations everything it computes.
    std::vector<std::size_t> products(in.size());
    std::vector<std::size_t> steps(in.size());
    std::vector<PGL4> floor_out(in.size());
    if (kind == InverseKind::floor_products || kind == InverseKind::floor_iterations) {
        p3_kernel::invertMatrices(in, kDelta, kMaxIter, out);
        for (std::size_t i = 0; i < in.size(); ++i) {
            steps[i] = out[i].iterations;
            products[i] = 2 * steps[i] + 1;
        }
    }
    for (auto _ : state) {
        switch (kind) {
            case InverseKind::floor_products:
#if P3_BENCH_FLOORS
                floorInverseProducts(in.data(), products.data(), floor_out.data(), in.size());
#endif
                break;
            case InverseKind::floor_iterations:
#if P3_BENCH_FLOORS
                floorInverseIterations(in.data(), steps.data(), kDelta, floor_out.data(), in.size());
#endif
                break;
            case InverseKind::batch: p3_kernel::invertMatrices(in, kDelta, kMaxIter, out); break;
            case InverseKind::loop:
                for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i].inverseWithReport(kDelta, kMaxIter);
                break;
            case InverseKind::plain:
                for (std::size_t i = 0; i < in.size(); ++i) {
                    out[i] = p3_kernel::detail::newtonSchulzPlain(in[i], kDelta, kMaxIter);
                }
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    double iterations = 0;
    for (const p3_kernel::InverseReport& r : out) iterations += r.iterations;
    state.counters["iterations_per_matrix"] = iterations / static_cast<double>(out.size());
    state.counters["ns_per_matrix"] = benchmark::Counter(
        static_cast<double>(in.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll() {
    registerOp<Mul>("mul", Paths::each);
    registerOp<MulLatency>("mul_latency", Paths::each);
    registerOp<Apply>("apply", Paths::each);
    registerOp<ApplyLatency>("apply_latency", Paths::each);
    // Inline scalar code in every build: one implementation each.
    registerOp<Transpose>("transpose", Paths::one);
    registerOp<TransposeLatency>("transpose_latency", Paths::one);
    registerOp<Det>("det", Paths::one);
    registerOp<DetLatency>("det_latency", Paths::one);
    registerOp<Dot>("dot", Paths::one);
    registerOp<DotLatency>("dot_latency", Paths::one);
    registerOp<Normalize>("normalize", Paths::each);
    registerOp<NormalizeLatency>("normalize_latency", Paths::each);
    registerOp<Inverse>("inverse", Paths::each, true);
    registerOp<InverseLatency>("inverse_latency", Paths::each, true);

    // The inline operations as an ordinary unit and as a -ffast-math unit compile them.
    registerOrdinaryUnit(inputs().a, inputs().b, inputs().u, inputs().v);
    registerFastMathUnit(inputs().a, inputs().b, inputs().u, inputs().v);

    for (const auto& [name, kind] :
         {std::pair{"inverses/p3_batch", InverseKind::batch}, std::pair{"inverses/p3_loop", InverseKind::loop},
          std::pair{"inverses/p3_plain_three_products", InverseKind::plain}}) {
        benchmark::RegisterBenchmark(name, inverseBatch, kind)->Arg(1000)->Unit(benchmark::kMicrosecond);
    }
#if P3_BENCH_FLOORS
    if (__builtin_cpu_supports("avx2")) {
        benchmark::RegisterBenchmark("inverses/floor_products", inverseBatch, InverseKind::floor_products)
            ->Arg(1000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("inverses/floor_iterations", inverseBatch, InverseKind::floor_iterations)
            ->Arg(1000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("mul/floor_sse2_inline", Mul<FloorSse2Inline>::run);
        benchmark::RegisterBenchmark("mul/floor_avx2_call", Mul<FloorAvx2Call>::run);
        benchmark::RegisterBenchmark("apply/floor_sse2_inline", Apply<FloorSse2Inline>::run);
        benchmark::RegisterBenchmark("apply/floor_avx2_call", Apply<FloorAvx2Call>::run);
        benchmark::RegisterBenchmark("dot/floor_pairwise", Dot<FloorOrder>::run);
        benchmark::RegisterBenchmark("normalize/floor_divider", Normalize<FloorOrder>::run);
    }
#endif

    for (const auto& [name, f] :
         {std::pair{"sin", MathFunction::sin}, std::pair{"cos", MathFunction::cos}, std::pair{"tan", MathFunction::tan},
          std::pair{"acos", MathFunction::acos}, std::pair{"pow", MathFunction::pow}}) {
        for (const auto& [impl_name, impl] :
             {std::pair{"p3", MathImpl::p3}, std::pair{"p3_double_double", MathImpl::p3_double_double},
              std::pair{"libc", MathImpl::libc}}) {
            benchmark::RegisterBenchmark((std::string("math/") + name + "/" + impl_name).c_str(), mathCalls, f, impl);
        }
    }
    registerBatch("transformPoints", transformBatch, Paths::each, kPointCopyBytes);
    registerBatch("normalizePoints", normalizeBatch, Paths::each, kPointCopyBytes);
    // The arc cosine dominates: the kernel's own, in vector registers on the AVX2 path.
    registerBatch("fsDistances", distancesBatch, Paths::each, kDistanceCopyBytes);
    for (const std::int64_t n : {std::int64_t{1'000}, std::int64_t{1'000'000}}) {
        benchmark::RegisterBenchmark("fsDistances/libc_acos_loop", libcAcosLoop)->Arg(n)->Unit(benchmark::kMicrosecond);
    }
#if P3_BENCH_VULKAN
    registerDeviceRows();
    registerSurfaceRows();
#endif
}

// ---------------------------------------------------------------------------
// Context printed before the results

// How often a peer's product and matrix-vector product equal p3's bit for bit.
// p3 fixes the order of every sum and never fuses a multiply with an add; a
// peer that accumulates in another order or uses fused multiply-adds differs
// in the last bits.
template <class Lib>
std::string agreement() {
    Random rnd = randomSource(2);
    std::size_t same_mul = 0;
    std::size_t same_apply = 0;
    for (std::size_t i = 0; i < kAgreementCases; ++i) {
        const PGL4 a = uniformMatrix(rnd);
        const PGL4 b = uniformMatrix(rnd);
        const HomVec4 v = randomPoint(rnd);
        const PGL4 p3_product = p3_kernel::mul(a, b);
        const auto peer_product = Lib::mul(Lib::mat(a), Lib::mat(b));
        if (std::memcmp(p3_product.data.data(), Lib::ptr(peer_product), sizeof p3_product.data) == 0) ++same_mul;
        const HomVec4 p3_image = a.apply(v);
        const auto peer_image = Lib::apply(Lib::mat(a), Lib::vec(v));
        if (std::memcmp(&p3_image, Lib::ptr(peer_image), sizeof p3_image) == 0) ++same_apply;
    }
    const std::string cases = std::to_string(kAgreementCases);
    return "mul " + std::to_string(same_mul) + "/" + cases + ", apply " + std::to_string(same_apply) + "/" + cases +
           " random cases bit for bit equal to p3";
}

// The processor's name, from the kernel's description of it.
std::string processorName() {
    std::FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r");
    if (cpuinfo == nullptr) return "unknown processor";
    char line[512];
    std::string name = "unknown processor";
    while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
        const std::string_view text(line);
        if (text.starts_with("model name")) {
            const std::size_t colon = text.find(':');
            if (colon != std::string_view::npos) {
                name = std::string(text.substr(colon + 2));
                while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            }
            break;
        }
    }
    std::fclose(cpuinfo);
    return name;
}

std::string compiler() {
#if defined(__clang__)
    std::string name = "clang " __clang_version__;
#elif defined(__GNUC__)
    std::string name = "g++ " __VERSION__;
#else
    std::string name = "unknown compiler";
#endif
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

void addContext() {
    benchmark::AddCustomContext("p3_build", compiler() + ", " + P3_BENCH_FLAGS);
    benchmark::AddCustomContext("processor", processorName());
    benchmark::AddCustomContext("p3_kernel_path",
                                std::string(p3_kernel::kernelPathName(p3_kernel::activeKernelPath())));
    std::string paths;
    for (const KernelPath path : supportedPaths()) {
        if (!paths.empty()) paths += ' ';
        paths += p3_kernel::kernelPathName(path);
    }
    benchmark::AddCustomContext("p3_kernel_paths_supported", paths);
#if P3_BENCH_EIGEN
    benchmark::AddCustomContext(
        "eigen", std::to_string(EIGEN_WORLD_VERSION) + "." + std::to_string(EIGEN_MAJOR_VERSION) + "." +
                     std::to_string(EIGEN_MINOR_VERSION) + ", SIMD: " + Eigen::SimdInstructionSetsInUse());
    benchmark::AddCustomContext("eigen_vs_p3", agreement<EigenLib>());
#else
    benchmark::AddCustomContext("eigen", "not found when configuring: not measured");
#endif
#if P3_BENCH_GLM
    benchmark::AddCustomContext("glm", std::to_string(GLM_VERSION_MAJOR) + "." + std::to_string(GLM_VERSION_MINOR) +
                                           "." + std::to_string(GLM_VERSION_PATCH) + "." +
                                           std::to_string(GLM_VERSION_REVISION));
    benchmark::AddCustomContext("glm_vs_p3", agreement<GlmLib>());
#else
    benchmark::AddCustomContext("glm", "not found when configuring: not measured");
#endif
#if P3_BENCH_COPY_AVX2
    benchmark::AddCustomContext("copy_avx2", avx2CopiesRun() ? "measured" : "not measured: this processor has no AVX2");
#else
    benchmark::AddCustomContext("copy_avx2", "not built for this processor family");
#endif
}

// Prints what the console reporter prints, and at the end one line per goal: p3's time over the faster
// baseline's, the goal and whether it is met. With repetitions, medians are compared.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                Entry& e = times_[run.run_name.str()];
                if (median || !e.median) e = {run.GetAdjustedRealTime(), median};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nSummary on %s (p3's time over the faster baseline's):\n", processorName().c_str());
        const auto best = [&](std::initializer_list<const char*> names) -> std::optional<double> {
            std::optional<double> t;
            for (const char* n : names) {
                const auto it = times_.find(n);
                if (it != times_.end() && (!t || it->second.time < *t)) t = it->second.time;
            }
            return t;
        };
        // The floor: the fastest row, over the same baselines, of the least code that computes the defined
        // result and that code like the measured one could use.
        const auto line = [&](const char* goal_name, const char* p3, std::initializer_list<const char*> baselines,
                              double goal, std::initializer_list<const char*> floors = {}) {
            const std::optional<double> mine = best({p3});
            const std::optional<double> theirs = best(baselines);
            if (!mine || !theirs) {
                std::printf("  %-28s not measured in this run\n", goal_name);
                return;
            }
            const double ratio = *mine / *theirs;
            std::printf("  %-28s %5.2f  goal <= %4.2f  %-7s", goal_name, ratio, goal,
                        ratio <= goal ? "met" : "not met");
            if (const std::optional<double> floor = best(floors)) std::printf("  floor %5.2f", *floor / *theirs);
            std::printf("\n");
        };
        line("mul", "mul/p3", {"mul/eigen", "mul/glm"}, 0.6, {"mul/floor_sse2_inline", "mul/floor_avx2_call"});
        line("apply", "apply/p3", {"apply/eigen", "apply/glm"}, 0.8,
             {"apply/floor_sse2_inline", "apply/floor_avx2_call"});
        line("transpose", "transpose/p3", {"transpose/eigen", "transpose/glm"}, 1.0);
        line("det", "det/p3", {"det/eigen", "det/glm"}, 1.0);
        line("dot", "dot/p3", {"dot/eigen", "dot/glm"}, 1.0);
        line("normalize", "normalize/p3", {"normalize/eigen", "normalize/glm"}, 1.0, {"normalize/floor_divider"});
        line("inverse, 1,000 matrices", "inverses/p3_batch/1000", {"inverses/p3_plain_three_products/1000"}, 0.15,
             {"inverses/floor_iterations/1000"});
        line("transform, 1,000,000 points", "transformPoints/p3/1000000",
             {"transformPoints/memcpy/1000000", "transformPoints/copy_avx2/1000000",
              "transformPoints/copy_avx2_stream/1000000"},
             1.11);
    }

private:
    struct Entry {
        double time;
        bool median;
    };
    std::map<std::string, Entry> times_;
};

}  // namespace
}  // namespace p3_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    p3_bench::addContext();
    p3_bench::registerAll();
    p3_bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
