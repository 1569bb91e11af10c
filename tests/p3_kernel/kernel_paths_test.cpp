#include "p3_kernel/kernel_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p3_kernel/batch.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/math.hpp"
#include "p3_kernel/pgl4.hpp"

#if defined(P3_TEST_EXPECT_INLINE_AVX)
static_assert(P3_KERNEL_INLINE_AVX == 1, "this unit must run mul, apply and normalize inline in AVX registers");
#endif

namespace {

using p3_kernel::activeKernelPath;
using p3_kernel::HomVec4;
using p3_kernel::isKernelPathSupported;
using p3_kernel::KernelPath;
using p3_kernel::kernelPathName;
using p3_kernel::PGL4;
using p3_kernel::selectKernelPath;
namespace detail = p3_kernel::detail;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double MAX_DOUBLE = std::numeric_limits<double>::max();
constexpr double MIN_NORMAL = std::numeric_limits<double>::min();
constexpr double BELOW_1E15 = 0x1.203af9ee75615p-50;  // the double just below 1e-15
static_assert(BELOW_1E15 < 1e-15 && 0x1.203af9ee75616p-50 == 1e-15);

constexpr KernelPath ALL_PATHS[] = {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2};

// The NaN this processor makes for an invalid operation such as ∞ − ∞. When it is the only NaN
// among the inputs, every NaN result has its bits whichever operand a compiled add or multiply
// propagates, so results can be compared bit for bit, NaNs included.
double processorNaN() {
    volatile double inf = INF;
    return inf - inf;
}
const double NAN_BITS = processorNaN();

// NaNs with other bits. When two different NaNs meet in one add or multiply, which one comes out
// depends on the order the compiler happened to give the operands: it differs between two
// compilations of the same plain source, so only "is NaN" can be compared for these.
const double OTHER_NANS[] = {
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beef}),
    std::numeric_limits<double>::signaling_NaN(),  // quieted by arithmetic, but a copy must keep it
};

// ---- Inputs ---------------------------------------------------------------------------------------------------

enum class Regime {
    unit,        // uniform in (−1, 1)
    wide,        // magnitudes log-uniform from 1e-300 to 1e300, either sign: overflow, underflow, ∞ − ∞
    integers,    // small integers: exact products, exact cancellation and the sign of zero
    cancelling,  // ±1e16 beside small values: the order of a sum decides every bit
    specials,    // ±0, ±∞, the processor's NaN, subnormals, extremes, among unit and wide values
    otherNaNs,   // specials with NaNs of several bit patterns
};
constexpr Regime ALL_REGIMES[] = {Regime::unit,       Regime::wide,     Regime::integers,
                                  Regime::cancelling, Regime::specials, Regime::otherNaNs};

const double SPECIALS[] = {0.0,          -0.0,  INF,    -INF,       NAN_BITS,   4.9e-324,  -4.9e-324,
                           2.2e-308 / 3, 1e308, -1e308, MAX_DOUBLE, MIN_NORMAL, 1e-300,    -1e-300,
                           1e16,         -1e16, 1.0,    -1.0,       1e-15,      BELOW_1E15};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    double value(Regime regime) {
        switch (regime) {
            case Regime::unit: return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
            case Regime::wide: {
                const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-300.0, 300.0)(rng_));
                return coin() ? magnitude : -magnitude;
            }
            case Regime::integers: return static_cast<double>(std::uniform_int_distribution<int>(-9, 9)(rng_));
            case Regime::cancelling: {
                constexpr double big[] = {1e16, -1e16, 1e16 + 2, -(1e16 + 4), 1.0, -1.0, 0.5, 3.0};
                return coin() ? big[index(std::size(big))] : value(Regime::unit);
            }
            case Regime::specials:
                if (index(3) == 0) return SPECIALS[index(std::size(SPECIALS))];
                return value(coin() ? Regime::unit : Regime::wide);
            case Regime::otherNaNs:
                if (index(8) == 0) return OTHER_NANS[index(std::size(OTHER_NANS))];
                return value(Regime::specials);
        }
        return 0.0;
    }

    HomVec4 vec(Regime regime) { return {value(regime), value(regime), value(regime), value(regime)}; }

    PGL4 matrix(Regime regime) {
        PGL4 m;
        for (double& e : m.data) e = value(regime);
        return m;
    }

    // Diagonally dominant, scaled by up to 1e±3: the iteration converges well within 30 steps.
    PGL4 wellConditioned() {
        PGL4 m = matrix(Regime::unit);
        for (std::size_t i = 0; i < 4; ++i) m.data[i * 5] += coin() ? 4.0 : -4.0;
        const double scale = std::pow(10.0, std::uniform_real_distribution<double>(-3.0, 3.0)(rng_));
        for (double& e : m.data) e *= scale;
        return m;
    }

    std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    bool coin() { return (rng_() & 1) != 0; }
    std::mt19937_64 rng_;
};

// ---- Bit-for-bit comparison -----------------------------------------------------------------------------------

enum class Nans { exact, anyPayload };

std::array<double, 4> lanes(const HomVec4& v) { return std::bit_cast<std::array<double, 4>>(v); }
std::array<double, 16> lanes(const PGL4& m) { return m.data; }
std::array<double, 1> lanes(double d) { return {d}; }

template <std::size_t N>
std::string hex(const std::array<double, N>& values) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (const double v : values) out << " 0x" << std::setw(16) << std::bit_cast<std::uint64_t>(v);
    return out.str();
}

std::string describe(const PGL4& m) { return "\n  m =" + hex(lanes(m)); }
std::string describe(const HomVec4& v) { return "\n  v =" + hex(lanes(v)); }

template <std::size_t N>
bool same(const std::array<double, N>& a, const std::array<double, N>& e, Nans nans) {
    for (std::size_t i = 0; i < N; ++i) {
        if (nans == Nans::anyPayload && std::isnan(a[i]) && std::isnan(e[i])) continue;
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(e[i])) return false;
    }
    return true;
}

// Counts results whose bits differ from the plain definition's and reports the first few in
// full, inputs included, so that a broken path does not bury the log.
class BitChecker {
public:
    explicit BitChecker(std::string op) : op_(std::move(op)) {}
    BitChecker(const BitChecker&) = delete;
    BitChecker& operator=(const BitChecker&) = delete;
    ~BitChecker() { EXPECT_EQ(mismatches_, 0u) << op_ << ": " << checked_ << " results compared"; }

    template <typename T>
    void check(const T& actual, const T& expected, Nans nans, const std::function<std::string()>& input) {
        ++checked_;
        if (same(lanes(actual), lanes(expected), nans)) return;
        if (++mismatches_ <= 5) {
            ADD_FAILURE() << op_ << ", input:" << input() << "\n  path: " << hex(lanes(actual))
                          << "\n plain: " << hex(lanes(expected));
        }
    }

private:
    std::string op_;
    std::size_t checked_ = 0;
    std::size_t mismatches_ = 0;
};

// ---- Storage with chosen alignment ------------------------------------------------------------------------------

// Points placed `offset` bytes past a 64-byte boundary, so that a test decides whether the batch
// kernels see 32-byte-aligned storage (large std::vector blocks usually sit 16 bytes past a page).
class PointBuffer {
public:
    PointBuffer(std::span<const HomVec4> init, std::size_t offset)
        : raw_(static_cast<std::byte*>(::operator new(init.size() * sizeof(HomVec4) + offset, ALIGN))),
          points_(static_cast<HomVec4*>(static_cast<void*>(raw_ + offset)), init.size()) {
        std::uninitialized_copy(init.begin(), init.end(), points_.begin());
    }
    PointBuffer(const PointBuffer&) = delete;
    PointBuffer& operator=(const PointBuffer&) = delete;
    ~PointBuffer() { ::operator delete(raw_, ALIGN); }

    std::span<HomVec4> span() const { return points_; }

private:
    static constexpr std::align_val_t ALIGN{64};
    std::byte* raw_;
    std::span<HomVec4> points_;
};

// ---- Path selection ---------------------------------------------------------------------------------------------

TEST(KernelPathNames, nameEachPath) {
    EXPECT_EQ(kernelPathName(KernelPath::scalar), "scalar");
    EXPECT_EQ(kernelPathName(KernelPath::sse2), "sse2");
    EXPECT_EQ(kernelPathName(KernelPath::avx2), "avx2");
}

TEST(KernelPathSupport, scalarAlwaysRunsAndTheWidestSupportedPathIsActive) {
    EXPECT_TRUE(isKernelPathSupported(KernelPath::scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(isKernelPathSupported(KernelPath::sse2));
    EXPECT_EQ(isKernelPathSupported(KernelPath::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
    KernelPath widest = KernelPath::scalar;
    for (const KernelPath path : ALL_PATHS) {
        if (isKernelPathSupported(path)) widest = path;
    }
    // Every test that selects a path puts the previous one back, so the start-up choice is still in place.
    EXPECT_EQ(activeKernelPath(), widest);
}

class KernelPathTest : public testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        previous_ = activeKernelPath();
        if (!isKernelPathSupported(GetParam())) GTEST_SKIP() << "this processor or build cannot run the path";
        selectKernelPath(GetParam());
    }
    void TearDown() override { selectKernelPath(previous_); }

    std::string op(std::string_view name) const {
        return std::string(name) + " on the " + std::string(kernelPathName(GetParam())) + " path";
    }

private:
    KernelPath previous_ = KernelPath::scalar;
};

INSTANTIATE_TEST_SUITE_P(AllPaths, KernelPathTest, testing::ValuesIn(ALL_PATHS),
                         [](const testing::TestParamInfo<KernelPath>& param) {
                             return std::string(kernelPathName(param.param));
                         });

TEST_P(KernelPathTest, selectingThePathMakesItActive) { EXPECT_EQ(activeKernelPath(), GetParam()); }

// ---- Matrix operations ------------------------------------------------------------------------------------------

TEST_P(KernelPathTest, matrixOperationsGiveThePlainBits) {
    Generator gen(0x5eed'0001);
    BitChecker apply(op("apply")), product(op("mul")), transposed(op("transpose")), determinant(op("det"));
    for (const Regime regime : ALL_REGIMES) {
        const Nans nans = regime == Regime::otherNaNs ? Nans::anyPayload : Nans::exact;
        for (int i = 0; i < 3000; ++i) {
            const PGL4 a = gen.matrix(regime);
            const PGL4 b = gen.matrix(regime);
            const HomVec4 v = gen.vec(regime);
            // The inline products (this unit's own vectors) and the selected path's, out of line.
            apply.check(a.apply(v), detail::applyPlain(a, v), nans, [&] { return describe(a) + describe(v); });
            product.check(mul(a, b), detail::mulPlain(a, b), nans, [&] { return describe(a) + describe(b); });
            HomVec4 applied;
            detail::runApply(a, v, applied);
            apply.check(applied, detail::applyPlain(a, v), nans, [&] { return describe(a) + describe(v); });
            PGL4 multiplied;
            detail::runMul(a, b, multiplied);
            product.check(multiplied, detail::mulPlain(a, b), nans, [&] { return describe(a) + describe(b); });
            determinant.check(a.det(), detail::detPlain(a), nans, [&] { return describe(a); });
            // Only moves: every bit survives, signalling NaNs included.
            transposed.check(a.transpose(), detail::transposePlain(a), Nans::exact, [&] { return describe(a); });
        }
    }
}

TEST_P(KernelPathTest, inverseIteratesLikeThePlainDefinition) {
    Generator gen(0x5eed'0002);
    struct Input {
        PGL4 m;
        Nans nans;
    };
    std::vector<Input> inputs;
    for (int i = 0; i < 24; ++i) inputs.push_back({gen.wellConditioned(), Nans::exact});
    const std::size_t well_conditioned = inputs.size();
    for (const Regime regime : ALL_REGIMES) {
        for (int i = 0; i < 4; ++i) {
            inputs.push_back({gen.matrix(regime), regime == Regime::otherNaNs ? Nans::anyPayload : Nans::exact});
        }
    }
    const auto diag = [](double a, double b, double c, double d) {
        return PGL4::fromRowMajor({{{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}}});
    };
    PGL4 zero_row = gen.wellConditioned();
    for (std::size_t c = 0; c < 4; ++c) zero_row.set(2, c, 0.0);
    PGL4 infinite_entry = gen.wellConditioned();
    infinite_entry.set(1, 3, -INF);
    PGL4 nan_entry = gen.wellConditioned();
    nan_entry.set(3, 0, NAN_BITS);
    PGL4 other_nan_entry = gen.wellConditioned();
    other_nan_entry.set(0, 2, OTHER_NANS[2]);
    for (const PGL4& m : {zero_row, diag(1, 1, 1, 0), PGL4{}, PGL4::identity(), diag(1e-200, 1e-200, 1e-200, 0),
                          infinite_entry, nan_entry}) {
        inputs.push_back({m, Nans::exact});
    }
    inputs.push_back({other_nan_entry, Nans::anyPayload});

    BitChecker inverse(op("newtonSchulz"));
    bool converged = false;  // a well-conditioned input stopped by the residual test
    bool exhausted = false;  // and one stopped by its non-zero budget
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Input& in = inputs[k];
        for (const double delta : {0.0, 1e-10, 1.0, INF}) {
            for (const std::uint32_t budget : {0u, 1u, 8u, 15u, 30u}) {
                const auto actual = detail::newtonSchulz(in.m, delta, budget);
                const auto expected = detail::newtonSchulzPlain(in.m, delta, budget);
                const auto input = [&] {
                    std::ostringstream s;
                    s << describe(in.m) << "\n  delta = " << delta << ", budget = " << budget;
                    return s.str();
                };
                EXPECT_EQ(actual.iterations, expected.iterations) << op("newtonSchulz") << ", input:" << input();
                EXPECT_EQ(actual.converged, expected.converged) << op("newtonSchulz") << ", input:" << input();
                inverse.check(actual.inverse, expected.inverse, in.nans, input);
                if (k < well_conditioned && delta != INF) {
                    converged = converged || expected.iterations < budget;
                    exhausted = exhausted || (budget > 0 && expected.iterations == budget);
                }
            }
        }
    }
    // Both ways out of the loop were taken.
    EXPECT_TRUE(converged);
    EXPECT_TRUE(exhausted);

    // The batch pairs matrices that stop after different counts; starting one later changes every pairing, and
    // leaves an odd one out.
    std::vector<PGL4> matrices;
    for (const Input& in : inputs) matrices.push_back(in.m);
    BitChecker batch(op("invertMatrices"));
    for (const std::size_t skip : {std::size_t{0}, std::size_t{1}}) {
        const std::span<const PGL4> some = std::span(matrices).subspan(skip);
        for (const double delta : {0.0, 1e-10, INF}) {
            for (const std::uint32_t budget : {0u, 1u, 15u}) {
                std::vector<p3_kernel::InverseReport> reports(some.size());
                p3_kernel::invertMatrices(some, delta, budget, reports);
                for (std::size_t k = 0; k < some.size(); ++k) {
                    const auto expected = detail::newtonSchulzPlain(some[k], delta, budget);
                    const auto input = [&] {
                        std::ostringstream s;
                        s << describe(some[k]) << "\n  at " << k << " of " << some.size() << ", delta = " << delta
                          << ", budget = " << budget;
                        return s.str();
                    };
                    EXPECT_EQ(reports[k].iterations, expected.iterations) << op("invertMatrices") << input();
                    EXPECT_EQ(reports[k].converged, expected.converged) << op("invertMatrices") << input();
                    batch.check(reports[k].inverse, expected.inverse, inputs[k + skip].nans, input);
                }
            }
        }
    }
}

// ---- Batch operations -------------------------------------------------------------------------------------------

// More than 4 MiB of output, where transformPoints streams its stores past the caches.
constexpr std::size_t STREAMING_COUNT = 150'000;
static_assert(STREAMING_COUNT * sizeof(HomVec4) > (std::size_t{4} << 20));

constexpr std::size_t BATCH_LENGTHS[] = {0, 1, 3, 1000, STREAMING_COUNT};

// Points that straddle normalize's threshold and its edge cases, then random ones.
std::vector<HomVec4> batchInput(std::size_t count, Generator& gen) {
    const HomVec4 edges[] = {
        {0, 0, 0, 0},
        {-0.0, 0, -0.0, -0.0},
        {1e-15, 0, 0, 0},
        {0, 0, BELOW_1E15, 0},
        {0, -1e-15, 0, 0},
        {4.9e-324, -4.9e-324, 4.9e-324, 0},
        {2.2e-308 / 3, 0, 0, 1},
        {1e-200, 1e-200, -1e-200, 1e-200},  // squares underflow: norm 0
        {1e200, -1e200, 1, 0},              // squares overflow: norm ∞
        {1e308, 1e308, 0, 0},
        {INF, 1, 2, 3},
        {-INF, INF, 0, 0},
        {NAN_BITS, 1, 2, 3},
        {0, 0, 0, NAN_BITS},
        {3, 0, 0, 4},
        {1e16, 1, -1e16, 0.5},
    };
    std::vector<HomVec4> points;
    points.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < std::size(edges)) {
            points.push_back(edges[i]);
        } else {
            constexpr Regime exact_nan_regimes[] = {Regime::unit, Regime::wide, Regime::integers, Regime::cancelling,
                                                    Regime::specials};
            points.push_back(gen.vec(exact_nan_regimes[i % std::size(exact_nan_regimes)]));
        }
    }
    return points;
}

enum class Layout { vector, aligned, halfAligned, misaligned, inPlaceAligned, inPlaceMisaligned };
constexpr Layout ALL_LAYOUTS[] = {Layout::vector,     Layout::aligned,        Layout::halfAligned,
                                  Layout::misaligned, Layout::inPlaceAligned, Layout::inPlaceMisaligned};

std::string_view layoutName(Layout layout) {
    switch (layout) {
        case Layout::vector: return "std::vector";
        case Layout::aligned: return "32-byte-aligned output";
        case Layout::halfAligned: return "output 16 bytes past alignment";
        case Layout::misaligned: return "output 8 bytes past alignment";
        case Layout::inPlaceAligned: return "in place, aligned";
        case Layout::inPlaceMisaligned: return "in place, 8 bytes past alignment";
    }
    return "";
}

// Runs `run(in, out)` over `input` stored as `layout` says and returns the output.
std::vector<HomVec4> runBatch(Layout layout, const std::vector<HomVec4>& input,
                              const std::function<void(std::span<const HomVec4>, std::span<HomVec4>)>& run) {
    const bool in_place = layout == Layout::inPlaceAligned || layout == Layout::inPlaceMisaligned;
    const std::size_t offset = layout == Layout::misaligned || layout == Layout::inPlaceMisaligned ? 8
                               : layout == Layout::halfAligned                                     ? 16
                                                                                                   : 0;
    if (layout == Layout::vector) {
        std::vector<HomVec4> out(input.size());
        run(input, out);
        return out;
    }
    PointBuffer out(input, offset);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out.span().data()) % 32, offset);
    if (in_place) {
        run(out.span(), out.span());
    } else {
        PointBuffer in(input, offset);
        run(in.span(), out.span());
    }
    return {out.span().begin(), out.span().end()};
}

TEST_P(KernelPathTest, batchOperationsGiveThePlainBitsPerElement) {
    Generator gen(0x5eed'0003);
    const std::vector<PGL4> matrices = {gen.matrix(Regime::unit), gen.matrix(Regime::wide),
                                        gen.matrix(Regime::specials)};
    for (const std::size_t count : BATCH_LENGTHS) {
        const std::vector<HomVec4> input = batchInput(count, gen);
        std::vector<std::vector<HomVec4>> transformed_plain(matrices.size());
        for (std::size_t k = 0; k < matrices.size(); ++k) {
            for (const HomVec4& v : input) transformed_plain[k].push_back(detail::applyPlain(matrices[k], v));
        }
        std::vector<HomVec4> normalized_plain;
        for (const HomVec4& v : input) normalized_plain.push_back(v.normalize());

        for (const Layout layout : ALL_LAYOUTS) {
            const std::string where = " of " + std::to_string(count) + " points, " + std::string(layoutName(layout));
            for (std::size_t k = 0; k < matrices.size(); ++k) {
                const PGL4& m = matrices[k];
                const auto out = runBatch(layout, input, [&](std::span<const HomVec4> in, std::span<HomVec4> o) {
                    p3_kernel::transformPoints(m, in, o);
                });
                BitChecker checker(op("transformPoints" + where));
                for (std::size_t i = 0; i < count; ++i) {
                    checker.check(out[i], transformed_plain[k][i], Nans::exact,
                                  [&] { return describe(m) + describe(input[i]) + " at " + std::to_string(i); });
                }
            }
            const auto out = runBatch(layout, input, [](std::span<const HomVec4> in, std::span<HomVec4> o) {
                p3_kernel::normalizePoints(in, o);
            });
            BitChecker checker(op("normalizePoints" + where));
            for (std::size_t i = 0; i < count; ++i) {
                checker.check(out[i], normalized_plain[i], Nans::exact,
                              [&] { return describe(input[i]) + " at " + std::to_string(i); });
            }
        }
    }
}

TEST(KernelPathThresholds, normalizeEdgeInputsStraddleTheThreshold) {
    // The batch inputs above are meant to land on both sides of n < 1e-15.
    EXPECT_EQ(HomVec4::init(1e-15, 0, 0, 0).norm(), 1e-15);
    EXPECT_EQ(HomVec4::init(0, 0, BELOW_1E15, 0).norm(), BELOW_1E15);
    EXPECT_EQ(HomVec4::init(1e-15, 0, 0, 0).normalize(), HomVec4::init(1, 0, 0, 0));
    EXPECT_EQ(HomVec4::init(0, 0, BELOW_1E15, 0).normalize(), HomVec4::init(0, 0, 0, 1));
}

TEST_P(KernelPathTest, fsDistancesGiveThePlainBitsPerElement) {
    Generator gen(0x5eed'0004);
    for (const std::size_t count : BATCH_LENGTHS) {
        const std::vector<HomVec4> a = batchInput(count, gen);
        std::vector<HomVec4> b = batchInput(count, gen);
        // Pair every edge point with random ones too, not only with itself.
        if (count > 1) std::rotate(b.begin(), b.begin() + 1, b.end());
        std::vector<double> out(count);
        p3_kernel::fsDistances(a, b, out);
        BitChecker checker(op("fsDistances of " + std::to_string(count) + " pairs"));
        for (std::size_t i = 0; i < count; ++i) {
            checker.check(out[i], p3_kernel::fsDistance(a[i], b[i]), Nans::exact,
                          [&] { return describe(a[i]) + describe(b[i]) + " at " + std::to_string(i); });
        }
    }
    // Where the arc cosine changes form or loses most: cosines near 1, near 1/2 on both sides, near 0.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    constexpr std::size_t n = 40'000;
    std::vector<HomVec4> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = {unit(rng), unit(rng), unit(rng), unit(rng)};
        const double t = std::ldexp(unit(rng), -static_cast<int>(rng() % 60));
        switch (i % 3) {
            case 0: b[i] = {a[i].x + t, a[i].y, a[i].z, a[i].w}; break;  // nearly parallel
            case 1:
                b[i] = {1.0, 0.0, 0.0, std::sqrt(3.0) * (1.0 + t)};
                a[i] = {1.0, 0, 0, 0};
                break;  // cos ≈ 1/2
            default:
                b[i] = {-a[i].y, a[i].x, t, 0.0};
                a[i].w = 0.0;
                a[i].z = 0.0;
                break;  // nearly orthogonal
        }
    }
    std::vector<double> out(n);
    p3_kernel::fsDistances(a, b, out);
    BitChecker checker(op("fsDistances near cosines 1, 1/2 and 0"));
    for (std::size_t i = 0; i < n; ++i) {
        checker.check(out[i], p3_kernel::fsDistance(a[i], b[i]), Nans::exact,
                      [&] { return describe(a[i]) + describe(b[i]) + " at " + std::to_string(i); });
    }
}

// Lanes whose arc cosine the fast path's rounding test leaves open take the double-double path one by one; the
// other lanes of their vector keep the fast result. Cosines c with b = (c, √(1 − c²), 0, 0) of norm exactly 1 and
// a = (1, 0, 0, 0), so that the quotient is c itself; one lane of every four left open, in each position.
// (The open ones are rare, 1 in 250 or so, and those whose fast result differs rarer still: a few thousand draws.)
TEST_P(KernelPathTest, fsDistancesWithLanesTheRoundingTestLeavesOpen) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> open;
    std::vector<double> decided;
    while (open.size() < 64 || decided.size() < 192) {
        const double c = unit(rng);
        const HomVec4 b{c, std::sqrt(1.0 - c * c), 0.0, 0.0};
        if (b.norm() != 1.0) continue;
        // Open, and where the fast path's own rounding is not the result: a lane that skipped the double-double
        // path would show.
        const p3_kernel::detail::Bounded fast = p3_kernel::detail::acosFast(c);
        const bool is_open = !p3_kernel::detail::decided(fast) && fast.hi != p3_kernel::detail::acosDoubleDouble(c);
        if (is_open && open.size() < 64) open.push_back(c);
        if (p3_kernel::detail::decided(fast) && decided.size() < 192) decided.push_back(c);
    }
    std::vector<HomVec4> a(256, HomVec4{1.0, 0.0, 0.0, 0.0});
    std::vector<HomVec4> b(256);
    std::size_t next_decided = 0;
    for (std::size_t group = 0; group < 64; ++group) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const double c = lane == group % 4 ? open[group] : decided[next_decided++];
            b[4 * group + lane] = {c, std::sqrt(1.0 - c * c), 0.0, 0.0};
        }
    }
    std::vector<double> out(256);
    p3_kernel::fsDistances(a, b, out);
    BitChecker checker(op("fsDistances with lanes left open"));
    for (std::size_t i = 0; i < 256; ++i) {
        checker.check(out[i], p3_kernel::fsDistance(a[i], b[i]), Nans::exact,
                      [&] { return describe(b[i]) + " at " + std::to_string(i); });
        checker.check(out[i], p3_kernel::detail::acosDoubleDouble(b[i].x), Nans::exact,
                      [&] { return "the double-double acos of " + describe(b[i]); });
    }
}

// ---- Preconditions ----------------------------------------------------------------------------------------------

TEST(KernelPathDeathTest, spansOfDifferentLengthsStopTheProgram) {
    std::vector<HomVec4> two(2), three(3);
    std::vector<double> d2(2), d3(3);
    const PGL4 m = PGL4::identity();
    EXPECT_DEATH(p3_kernel::transformPoints(m, three, two), "p3: precondition violated: transformPoints");
    EXPECT_DEATH(p3_kernel::transformPoints(m, two, three), "p3: precondition violated: transformPoints");
    EXPECT_DEATH(p3_kernel::normalizePoints(three, two), "p3: precondition violated: normalizePoints");
    EXPECT_DEATH(p3_kernel::normalizePoints(two, three), "p3: precondition violated: normalizePoints");
    EXPECT_DEATH(p3_kernel::fsDistances(three, two, d3), "p3: precondition violated: fsDistances");
    EXPECT_DEATH(p3_kernel::fsDistances(two, three, d3), "p3: precondition violated: fsDistances");
    EXPECT_DEATH(p3_kernel::fsDistances(three, three, d2), "p3: precondition violated: fsDistances");
    EXPECT_DEATH(p3_kernel::fsDistances(two, two, d3), "p3: precondition violated: fsDistances");
    std::vector<PGL4> three_matrices(3);
    std::vector<p3_kernel::InverseReport> two_reports(2);
    EXPECT_DEATH(p3_kernel::invertMatrices(three_matrices, 0.0, 8, two_reports),
                 "p3: precondition violated: invertMatrices");
}

// Output one point after the input, or before it: every result but one would be computed from a result. The
// same span (in place) stays allowed, and so do spans that merely touch.
TEST(KernelPathDeathTest, partlyOverlappingSpansStopTheProgram) {
    std::vector<HomVec4> points(8, HomVec4::init(1, 2, 3, 4));
    const std::span<HomVec4> all(points);
    const PGL4 m = p3_kernel::pglTranslate(1, 0, 0);
    for (const auto& [in, out] : {std::pair{all.first(7), all.last(7)}, std::pair{all.last(7), all.first(7)},
                                  std::pair{all.subspan(2, 3), all.subspan(4, 3)}}) {
        EXPECT_DEATH(p3_kernel::transformPoints(m, in, out),
                     "p3: precondition violated: transformPoints: the output overlaps");
        EXPECT_DEATH(p3_kernel::normalizePoints(in, out),
                     "p3: precondition violated: normalizePoints: the output overlaps");
    }
    p3_kernel::transformPoints(m, all.first(4), all.last(4));  // adjacent, not overlapping
    p3_kernel::transformPoints(m, all, all);                   // in place
    EXPECT_EQ(points[0], HomVec4::init(5, 2, 3, 4));
    EXPECT_EQ(points[4], HomVec4::init(9, 2, 3, 4));
    p3_kernel::normalizePoints(all, all);
    EXPECT_EQ(points[0], HomVec4::init(5, 2, 3, 4).normalize());
}

TEST(KernelPathDeathTest, selectingAnUnsupportedPathStopsTheProgram) {
    const auto unknown = static_cast<KernelPath>(3);
    EXPECT_FALSE(isKernelPathSupported(unknown));
    EXPECT_EQ(kernelPathName(unknown), "unknown");
    EXPECT_DEATH(selectKernelPath(unknown), "p3: precondition violated: selectKernelPath");
}

}  // namespace
