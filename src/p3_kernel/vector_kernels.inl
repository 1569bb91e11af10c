// The kernel's fast paths, written once over 4-lane vectors of doubles and
// compiled once per instruction set (see kernel_path_*.cpp, which define
// P3_PATH, P3_PATH_TABLE, P3_PATH_TARGET and P3_PATH_AVX before including this
// file). The instruction set is a target attribute on each function here, not a
// flag for the whole translation unit: inline functions of the standard library
// instantiated in this file must stay baseline code, since the linker may keep
// this file's copy of them for the whole program.
//
// Bit identity with the plain definitions rests on two facts: every lane of a
// vector operation is an ordinary IEEE operation on doubles, and each lane
// performs exactly the plain definition's operations for one output element,
// in the same order. Products are column broadcasts: lane r of column c
// accumulates 0.0 + a(r,0)·b(0,c) + a(r,1)·b(1,c) + a(r,2)·b(2,c) + a(r,3)·b(3,c).
// Every product that is added passes through rounded() (product() below), so no
// multiply is fused with an add whatever the flags, as in the public headers;
// -ffp-contract=off, which these units get like all others, is a second guard.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel_table.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace p3_kernel::detail::P3_PATH {
namespace {

using v4d = double __attribute__((vector_size(32)));
using v4l = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] P3_PATH_TARGET inline v4d load(const double* p) noexcept {
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] P3_PATH_TARGET inline void store(double* p, v4d v) noexcept { std::memcpy(p, &v, sizeof v); }
// A point's four coordinates, read from the point object as a whole (not through its first member).
[[gnu::always_inline]] P3_PATH_TARGET inline v4d loadPoint(const HomVec4& p) noexcept {
    static_assert(sizeof(HomVec4) == sizeof(v4d));
    v4d v;
    std::memcpy(&v, &p, sizeof v);
    return v;
}
// The address of a point's storage for the streaming-store intrinsics, which take double*.
[[gnu::always_inline]] inline double* pointStorage(HomVec4& p) noexcept { return reinterpret_cast<double*>(&p); }
[[gnu::always_inline]] P3_PATH_TARGET inline v4d splat(double x) noexcept { return v4d{x, x, x, x}; }

// v / d in every lane, as two 128-bit divisions: on processors whose divider takes 128 bits at a time
// (measured on an Intel Xeon: 3.96 against 5.72 ns a normalisation) one 256-bit division is slower.
[[gnu::always_inline]] P3_PATH_TARGET inline v4d divide(v4d v, double d) noexcept {
    using v2d = double __attribute__((vector_size(16)));
    const v2d lo = v2d{v[0], v[1]} / v2d{d, d};
    const v2d hi = v2d{v[2], v[3]} / v2d{d, d};
    return v4d{lo[0], lo[1], hi[0], hi[1]};
}

// a·b in every lane, each product rounded on its own before any sum takes it. The SSE2 path holds a 256-bit
// vector in two 128-bit registers and has no register for all of it, so there each half passes on its own.
[[gnu::always_inline]] P3_PATH_TARGET inline v4d product(v4d a, v4d b) noexcept {
#if P3_PATH_AVX
    // rounded()'s barrier written here: a compiler checks a 256-bit register operand against this function's
    // instruction set, not against the unit's.
    v4d p = a * b;
    asm("" : "+x"(p));
    return p;
#else
    using v2d = double __attribute__((vector_size(16)));
    const v4d p = a * b;
    const v2d lo = rounded(v2d(__builtin_shufflevector(p, p, 0, 1)));
    const v2d hi = rounded(v2d(__builtin_shufflevector(p, p, 2, 3)));
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
#endif
}

struct Columns {
    v4d c[4];
};

[[gnu::always_inline]] P3_PATH_TARGET inline Columns loadColumns(const PGL4& m) noexcept {
    return {{load(&m.data[0]), load(&m.data[4]), load(&m.data[8]), load(&m.data[12])}};
}
[[gnu::always_inline]] P3_PATH_TARGET inline void storeColumns(const Columns& m, PGL4& out) noexcept {
    for (std::size_t c = 0; c < 4; ++c) store(&out.data[c * 4], m.c[c]);
}

// a·(v0, v1, v2, v3) for one column: lane r is 0.0 + a(r,0)·v0 + a(r,1)·v1 + a(r,2)·v2 + a(r,3)·v3. Inlined
// where the coordinates come from, each is broadcast straight from memory when it is there (a plain load, where
// broadcasting the lane of a loaded vector takes a shuffle) and from its register otherwise.
[[gnu::always_inline]] P3_PATH_TARGET inline v4d mulColumn(const Columns& a, double v0, double v1, double v2,
                                                           double v3) noexcept {
    v4d sum = splat(0.0) + product(a.c[0], splat(v0));
    sum = sum + product(a.c[1], splat(v1));
    sum = sum + product(a.c[2], splat(v2));
    sum = sum + product(a.c[3], splat(v3));
    return sum;
}

[[gnu::always_inline]] P3_PATH_TARGET inline Columns mulColumns(const Columns& a, const Columns& b) noexcept {
    Columns r;
    for (std::size_t c = 0; c < 4; ++c) r.c[c] = mulColumn(a, b.c[c][0], b.c[c][1], b.c[c][2], b.c[c][3]);
    return r;
}

[[gnu::always_inline]] P3_PATH_TARGET inline Columns transposeColumns(const Columns& m) noexcept {
    Columns t;
    for (int r = 0; r < 4; ++r) t.c[r] = v4d{m.c[0][r], m.c[1][r], m.c[2][r], m.c[3][r]};
    return t;
}

// b's entries are broadcast from memory rather than shuffled out of loaded columns. Column c of the
// result needs all of a, already in registers, and only column c of b, so each column is stored as
// soon as it is computed even when `out` is `a` or `b`.
P3_PATH_TARGET void mul(const PGL4& a, const PGL4& b, PGL4& out) noexcept {
    const Columns ac = loadColumns(a);
    for (std::size_t c = 0; c < 4; ++c) {
        const double* v = &b.data[c * 4];
        store(&out.data[c * 4], mulColumn(ac, v[0], v[1], v[2], v[3]));
    }
}

// a·(x, y, z, w), each coordinate broadcast straight from the point.
[[gnu::always_inline]] P3_PATH_TARGET inline v4d mulPoint(const Columns& a, const HomVec4& p) noexcept {
    return mulColumn(a, p.x, p.y, p.z, p.w);
}

P3_PATH_TARGET void apply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept {
    const v4d r = mulPoint(loadColumns(m), v);
    std::memcpy(&out, &r, sizeof out);
}

// The plain iteration, one chain per matrix: the single inverse runs one, the batch runs two side by
// side. Three choices keep it fast while every result stays the plain iteration's bits:
//
// - The residual product M_δ·X of one iteration is exactly the M_δ·X that starts the next, so it is
//   reused instead of computed again.
// - The chain holds the iterate and the residual transposed. (M_δ·X)ᵀ = Xᵀ·M_δᵀ then takes the
//   entries of M_δ, which never change, as its broadcast operand: plain loads from memory instead of
//   shuffles of register lanes. (X·T)ᵀ = Tᵀ·Xᵀ is an ordinary column product of Tᵀ and Xᵀ. Each lane
//   still forms the defined products (in either operand order, which gives the same bits) and adds
//   them in the defined order; 2·I and I are symmetric, and the residual test takes every entry.
// - M_δ·X is computed without the defined sum's leading 0.0 +: the two sums differ only in the sign
//   of a zero, and M_δ·X only ever enters 2·I − M_δ·X and |M_δ·X − I|, where a zero's sign makes no
//   difference (0 − (±0) = +0, 2 − (±0) = 2, |±0 − 1| = 1, |±0 − 0| = 0).
struct Chain {
    PGL4 mr;      // M_δ, read by broadcasts from memory
    Columns xt;   // Xᵀ
    Columns mxt;  // (M_δ·X)ᵀ
    std::uint32_t iterations;
    bool converged;
    bool done;
};

// (M_δ·X)ᵀ: column j, lane i is Σ_k X(k, i)·M_δ(j, k), without the leading 0.0 (see above).
[[gnu::always_inline]] P3_PATH_TARGET inline Columns residualProduct(const PGL4& mr, const Columns& xt) noexcept {
    Columns r;
    for (std::size_t j = 0; j < 4; ++j) {
        v4d sum = product(xt.c[0], splat(mr.data[0 * 4 + j]));
        sum = sum + product(xt.c[1], splat(mr.data[1 * 4 + j]));
        sum = sum + product(xt.c[2], splat(mr.data[2 * 4 + j]));
        sum = sum + product(xt.c[3], splat(mr.data[3 * 4 + j]));
        r.c[j] = sum;
    }
    return r;
}

[[gnu::always_inline]] P3_PATH_TARGET inline Chain startChain(const PGL4& m, double delta,
                                                              std::uint32_t max_iter) noexcept {
    Chain chain;
    chain.mr = m;
    for (std::size_t i = 0; i < 4; ++i) chain.mr.data[i * 4 + i] = chain.mr.data[i * 4 + i] + delta;
    double norm_sq = 0.0;
    for (const double e : chain.mr.data) norm_sq += rounded(e * e);  // in storage order

    // X₀ = M_δᵀ / ‖M_δ‖², so X₀ᵀ is M_δ's columns divided.
    chain.xt = loadColumns(chain.mr);
    for (v4d& column : chain.xt.c) column = divide(column, norm_sq);
    chain.mxt = {};
    chain.iterations = 0;
    chain.converged = false;
    chain.done = max_iter == 0;
    if (!chain.done) chain.mxt = residualProduct(chain.mr, chain.xt);
    return chain;
}

// One iteration; marks the chain done when it converges or its budget is spent.
[[gnu::always_inline]] P3_PATH_TARGET inline void stepChain(Chain& chain, std::uint32_t max_iter) noexcept {
    const Columns two_i = {
        {v4d{2.0, 0.0, 0.0, 0.0}, v4d{0.0, 2.0, 0.0, 0.0}, v4d{0.0, 0.0, 2.0, 0.0}, v4d{0.0, 0.0, 0.0, 2.0}}};
    const Columns i4 = {
        {v4d{1.0, 0.0, 0.0, 0.0}, v4d{0.0, 1.0, 0.0, 0.0}, v4d{0.0, 0.0, 1.0, 0.0}, v4d{0.0, 0.0, 0.0, 1.0}}};
    ++chain.iterations;
    Columns tt;  // (2·I − M_δ·X)ᵀ
    for (int c = 0; c < 4; ++c) tt.c[c] = two_i.c[c] - chain.mxt.c[c];
    chain.xt = mulColumns(tt, chain.xt);
    chain.mxt = residualProduct(chain.mr, chain.xt);
    // The residual max |M_δ·X − I| ignoring NaN is below 1e-12 exactly when no
    // entry reaches 1e-12 (a NaN entry compares false, its absolute value too).
    const v4l magnitude = ~v4l{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    v4l reached = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        const v4d d = chain.mxt.c[c] - i4.c[c];
        const v4d abs_d = reinterpret_cast<v4d>(reinterpret_cast<v4l>(d) & magnitude);
        reached = reached | (abs_d >= splat(1e-12));
    }
#if P3_PATH_AVX
    chain.converged = _mm256_testz_si256(reinterpret_cast<__m256i>(reached), reinterpret_cast<__m256i>(reached)) != 0;
#else
    chain.converged = (reached[0] | reached[1] | reached[2] | reached[3]) == 0;
#endif
    chain.done = chain.converged || chain.iterations >= max_iter;
}

[[gnu::always_inline]] P3_PATH_TARGET inline void finishChain(const Chain& chain, InverseReport& out) noexcept {
    storeColumns(transposeColumns(chain.xt), out.inverse);
    out.iterations = chain.iterations;
    out.converged = chain.converged;
}

P3_PATH_TARGET void newtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter, InverseReport& out) noexcept {
    Chain chain = startChain(m, delta, max_iter);
    while (!chain.done) stepChain(chain, max_iter);
    finishChain(chain, out);
}

// Two matrices at a time: each iteration's products wait on the one before, so a single chain
// leaves the multipliers idle most of the time; a second, independent chain fills them. Each
// chain performs exactly the single inverse's operations, so each result is its bits.
P3_PATH_TARGET void newtonSchulzBatch(const PGL4* in, double delta, std::uint32_t max_iter, InverseReport* out,
                                      std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        Chain a = startChain(in[i], delta, max_iter);
        Chain b = startChain(in[i + 1], delta, max_iter);
        while (!a.done && !b.done) {
            stepChain(a, max_iter);
            stepChain(b, max_iter);
        }
        while (!a.done) stepChain(a, max_iter);
        while (!b.done) stepChain(b, max_iter);
        finishChain(a, out[i]);
        finishChain(b, out[i + 1]);
    }
    if (i < count) newtonSchulz(in[i], delta, max_iter, out[i]);
}

// Outputs this large would only evict the caller's working set from the caches;
// non-temporal stores send them straight to memory.
constexpr std::size_t streaming_threshold_bytes = std::size_t{4} << 20;

// Inputs this large stream from memory: asking for them sixteen cache lines ahead, into all cache
// levels, keeps the loads ahead of the streaming stores (measured against none, 512 and 2,048
// bytes on a million points). Prefetching past the end is harmless: it never faults.
constexpr std::uintptr_t prefetch_distance_bytes = 1024;

[[gnu::always_inline]] inline void prefetchAhead(const HomVec4* in, std::size_t i) noexcept {
    // One request per 64-byte line, that is every second point.
    if (i % 2 == 0) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(in + i) + prefetch_distance_bytes;
        __builtin_prefetch(reinterpret_cast<const void*>(address), 0, 3);
    }
}

P3_PATH_TARGET void transformPoints(const PGL4& m, const HomVec4* in, HomVec4* out, std::size_t count) noexcept {
    const Columns a = loadColumns(m);
#if defined(__SSE2__)
    const auto address = reinterpret_cast<std::uintptr_t>(out);
    if (count * sizeof(HomVec4) >= streaming_threshold_bytes && address % 16 == 0) {
#if P3_PATH_AVX
        if (address % 32 == 0) {
            for (std::size_t i = 0; i < count; ++i) {
                prefetchAhead(in, i);
                _mm256_stream_pd(pointStorage(out[i]), mulPoint(a, in[i]));
            }
            _mm_sfence();
            return;
        }
#endif
        // Large blocks from malloc are 16 bytes off a page: two 128-bit halves per point.
        for (std::size_t i = 0; i < count; ++i) {
            prefetchAhead(in, i);
            const v4d r = mulPoint(a, in[i]);
            _mm_stream_pd(pointStorage(out[i]), __m128d{r[0], r[1]});
            _mm_stream_pd(pointStorage(out[i]) + 2, __m128d{r[2], r[3]});
        }
        _mm_sfence();
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        const v4d r = mulPoint(a, in[i]);
        std::memcpy(&out[i], &r, sizeof(HomVec4));
    }
}

P3_PATH_TARGET void normalizePoints(const HomVec4* in, HomVec4* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const v4d v = loadPoint(in[i]);
        const v4d squares = product(v, v);
        const double n = __builtin_sqrt(((squares[0] + squares[1]) + squares[2]) + squares[3]);
        if (n < 1e-15) {
            out[i] = {0.0, 0.0, 0.0, 1.0};
        } else {
            const v4d r = divide(v, n);  // a true division in every lane
            std::memcpy(&out[i], &r, sizeof(HomVec4));
        }
    }
}

}  // namespace

extern const KernelTable P3_PATH_TABLE;
const KernelTable P3_PATH_TABLE = {
    KernelPath::P3_PATH, mul, apply, newtonSchulz, newtonSchulzBatch, transformPoints, normalizePoints,
};

}  // namespace p3_kernel::detail::P3_PATH
