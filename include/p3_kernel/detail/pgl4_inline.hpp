#pragma once
// Inline definitions of pgl4.hpp, which includes this file at its end. Not part
// of the API.
//
// The plain definitions below are what constant evaluation computes, the scalar
// path of the library, and the reference every faster path is tested against
// bit for bit. At run time the products and the inverse go to the library's
// instruction-set paths, out of line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/export.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_kernel::detail {

// The library's run-time paths (the widest this processor runs, see kernel_paths.hpp).
P3_KERNEL_EXPORT void runMul(const PGL4& a, const PGL4& b, PGL4& out) noexcept;
P3_KERNEL_EXPORT void runApply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept;
P3_KERNEL_EXPORT void runNewtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter, InverseReport& out) noexcept;
#if defined(__x86_64__)
// Whether the AVX2 path is the active one, and its products: a baseline unit calls them directly behind a
// branch that always goes the same way, cheaper than the path table's indirect jump.
P3_KERNEL_EXPORT extern std::atomic<bool> avx2_active;
namespace avx2 {
P3_KERNEL_EXPORT void runMul(const PGL4& a, const PGL4& b, PGL4& out) noexcept;
P3_KERNEL_EXPORT void runApply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept;
}  // namespace avx2
#endif
// PGL4::det compiled by the library, for units whose flags could change inline arithmetic.
[[nodiscard]] P3_KERNEL_EXPORT double runDet(const PGL4& m) noexcept;

P3_KERNEL_DETAIL_BEGIN

[[nodiscard]] constexpr HomVec4 applyPlain(const PGL4& m, const HomVec4& v) noexcept {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double out[4] = {};
#pragma GCC unroll 4
    for (std::size_t r = 0; r < 4; ++r) {
        double sum = 0.0;  // +0.0 start: a −0.0 coordinate comes back as +0.0
        for (std::size_t c = 0; c < 4; ++c) sum += rounded(m.data[c * 4 + r] * in[c]);
        out[r] = sum;
    }
    return {out[0], out[1], out[2], out[3]};
}

[[nodiscard]] constexpr PGL4 mulPlain(const PGL4& a, const PGL4& b) noexcept {
    PGL4 result{};
#pragma GCC unroll 4
    for (std::size_t c = 0; c < 4; ++c) {
#pragma GCC unroll 4
        for (std::size_t r = 0; r < 4; ++r) {
            double sum = 0.0;
            for (std::size_t k = 0; k < 4; ++k) sum += rounded(a.data[k * 4 + r] * b.data[c * 4 + k]);
            result.data[c * 4 + r] = sum;
        }
    }
    return result;
}

[[nodiscard]] constexpr PGL4 transposePlain(const PGL4& m) noexcept {
    const auto& d = m.data;
    // Written out: loops here leave compilers guessing at shuffles.
    return {{d[0], d[4], d[8], d[12], d[1], d[5], d[9], d[13], d[2], d[6], d[10], d[14], d[3], d[7], d[11], d[15]}};
}

/// transposePlain with 128-bit moves: each 2×2 block is two loads, two lane shuffles and two stores, half the
/// loads and stores of sixteen element moves. Moves only, so every bit is kept. `out` must not overlap `m`.
[[gnu::always_inline]] inline void transposeVector(const PGL4& m, PGL4& out) noexcept {
    using v2d = double __attribute__((vector_size(16)));
    for (std::size_t bi = 0; bi < 4; bi += 2) {
        for (std::size_t bj = 0; bj < 4; bj += 2) {
            v2d a;  // rows bi, bi + 1 of column bj
            v2d b;  // the same rows of column bj + 1
            __builtin_memcpy(&a, &m.data[bj * 4 + bi], sizeof a);
            __builtin_memcpy(&b, &m.data[(bj + 1) * 4 + bi], sizeof b);
#if defined(__GNUC__) && !defined(__clang__)
            using v2i = long long __attribute__((vector_size(16)));
            const v2d lo = __builtin_shuffle(a, b, v2i{0, 2});  // rows bj, bj + 1 of column bi of the transpose
            const v2d hi = __builtin_shuffle(a, b, v2i{1, 3});  // and of column bi + 1
#else
            const v2d lo = __builtin_shufflevector(a, b, 0, 2);
            const v2d hi = __builtin_shufflevector(a, b, 1, 3);
#endif
            __builtin_memcpy(&out.data[bi * 4 + bj], &lo, sizeof lo);
            __builtin_memcpy(&out.data[(bi + 1) * 4 + bj], &hi, sizeof hi);
        }
    }
}

/// The 3×3 determinant of rows (s00, s01, s02), (s10, s11, s12), (s20, s21, s22), expanded along its first
/// row in exactly this grouping: (s00·(s11·s22 − s12·s21) − s01·(s10·s22 − s12·s20)) + s02·(s10·s21 − s11·s20).
[[nodiscard]] constexpr double minor3(double s00, double s01, double s02, double s10, double s11, double s12,
                                      double s20, double s21, double s22) noexcept {
    const double c0 = rounded(s11 * s22) - rounded(s12 * s21);
    const double c1 = rounded(s10 * s22) - rounded(s12 * s20);
    const double c2 = rounded(s10 * s21) - rounded(s11 * s20);
    return (rounded(s00 * c0) - rounded(s01 * c1)) + rounded(s02 * c2);
}

/// Laplace expansion along row 0: ((a0·m0 − a1·m1) + a2·m2) − a3·m3, where m_j is the minor without row 0
/// and column j, its rows and columns kept in ascending order. Written out element by element, so that no
/// optimisation level is left with index loops to unroll.
[[nodiscard]] constexpr double detPlain(const PGL4& m) noexcept {
    const auto& d = m.data;  // element (r, c) is d[c * 4 + r]
    const double m0 = minor3(d[5], d[9], d[13], d[6], d[10], d[14], d[7], d[11], d[15]);
    const double m1 = minor3(d[1], d[9], d[13], d[2], d[10], d[14], d[3], d[11], d[15]);
    const double m2 = minor3(d[1], d[5], d[13], d[2], d[6], d[14], d[3], d[7], d[15]);
    const double m3 = minor3(d[1], d[5], d[9], d[2], d[6], d[10], d[3], d[7], d[11]);
    return ((rounded(d[0] * m0) - rounded(d[4] * m1)) + rounded(d[8] * m2)) - rounded(d[12] * m3);
}

/// The inverse's iteration exactly as defined, three products per iteration.
[[nodiscard]] constexpr InverseReport newtonSchulzPlain(const PGL4& m, double delta, std::uint32_t max_iter) noexcept {
    const PGL4 i4 = PGL4::identity();
    PGL4 m_reg = m;
    for (std::size_t i = 0; i < 4; ++i) m_reg.data[i * 4 + i] = m_reg.data[i * 4 + i] + delta;
    const PGL4 mt = transposePlain(m_reg);

    double norm_sq = 0.0;
    for (const double e : m_reg.data) norm_sq += rounded(e * e);
    PGL4 x{};
    // True division of each entry: multiplying by 1/‖M_δ‖²_F rounds differently.
    for (std::size_t i = 0; i < 16; ++i) x.data[i] = mt.data[i] / norm_sq;

    std::uint32_t iterations = 0;
    bool converged = false;
    while (iterations < max_iter) {
        ++iterations;
        const PGL4 mx = mulPlain(m_reg, x);
        PGL4 two_i_minus_mx{};
        for (std::size_t i = 0; i < 16; ++i) two_i_minus_mx.data[i] = rounded(2.0 * i4.data[i]) - mx.data[i];
        x = mulPlain(x, two_i_minus_mx);

        const PGL4 residual_check = mulPlain(m_reg, x);
        double residual = 0.0;
        for (std::size_t i = 0; i < 16; ++i) {
            const double d = constexprAbs(residual_check.data[i] - i4.data[i]);
            // maxNum: a NaN d fails the comparison and is ignored, so residual is never NaN.
            if (d > residual) residual = d;
        }
        if (residual < 1e-12) {
            converged = true;
            break;
        }
    }
    return {x, iterations, converged};
}

#if P3_KERNEL_INLINE_AVX
// mul and apply in the including unit's 256-bit registers: lane r of a column accumulates exactly the plain
// definition's sum for row r, and rounded() keeps every product apart from the sum it goes into.
using Avx4d = double __attribute__((vector_size(32)));

[[nodiscard, gnu::always_inline]] inline Avx4d avxLoad(const double* p) noexcept {
    Avx4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[nodiscard, gnu::always_inline]] inline Avx4d avxColumnTimes(const Avx4d (&a)[4], const double* v) noexcept {
    Avx4d sum = Avx4d{0.0, 0.0, 0.0, 0.0} + rounded(a[0] * Avx4d{v[0], v[0], v[0], v[0]});
    sum = sum + rounded(a[1] * Avx4d{v[1], v[1], v[1], v[1]});
    sum = sum + rounded(a[2] * Avx4d{v[2], v[2], v[2], v[2]});
    return sum + rounded(a[3] * Avx4d{v[3], v[3], v[3], v[3]});
}

// `out` must not overlap `a` or `b`.
[[gnu::always_inline]] inline void mulAvx(const PGL4& a, const PGL4& b, PGL4& out) noexcept {
    const Avx4d columns[4] = {avxLoad(&a.data[0]), avxLoad(&a.data[4]), avxLoad(&a.data[8]), avxLoad(&a.data[12])};
    for (std::size_t c = 0; c < 4; ++c) {
        const Avx4d r = avxColumnTimes(columns, &b.data[c * 4]);
        __builtin_memcpy(&out.data[c * 4], &r, sizeof r);
    }
}

[[gnu::always_inline]] inline void applyAvx(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept {
    const Avx4d columns[4] = {avxLoad(&m.data[0]), avxLoad(&m.data[4]), avxLoad(&m.data[8]), avxLoad(&m.data[12])};
    const double in[4] = {v.x, v.y, v.z, v.w};
    const Avx4d r = avxColumnTimes(columns, in);
    __builtin_memcpy(&out, &r, sizeof r);
}
#endif

// mul and apply at run time: inline in an AVX unit, else the AVX2 path called directly where it is the
// active one, else the active path through the table. `out` is a fresh object.
[[gnu::always_inline]] inline void mulAtRunTime(const PGL4& a, const PGL4& b, PGL4& out) noexcept {
#if P3_KERNEL_INLINE_AVX
    mulAvx(a, b, out);
#elif defined(__x86_64__)
    if (avx2_active.load(std::memory_order_relaxed)) [[likely]] {
        avx2::runMul(a, b, out);
    } else {
        runMul(a, b, out);
    }
#else
    runMul(a, b, out);
#endif
}

[[gnu::always_inline]] inline void applyAtRunTime(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept {
#if P3_KERNEL_INLINE_AVX
    applyAvx(m, v, out);
#elif defined(__x86_64__)
    if (avx2_active.load(std::memory_order_relaxed)) [[likely]] {
        avx2::runApply(m, v, out);
    } else {
        runApply(m, v, out);
    }
#else
    runApply(m, v, out);
#endif
}

/// PGL4::inverseWithReport: the plain iteration when constant-evaluated, the library's path at run time.
[[nodiscard]] constexpr InverseReport newtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter) noexcept {
    if (std::is_constant_evaluated()) return newtonSchulzPlain(m, delta, max_iter);
    InverseReport result{};
    runNewtonSchulz(m, delta, max_iter, result);
    return result;
}

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail

namespace p3_kernel {

// Each returns one object written on every path, so that a caller's copy of the result is elided (a
// constexpr function may leave it uninitialised until then).
constexpr PGL4 mul(const PGL4& a, const PGL4& b) noexcept {
    PGL4 result;
    if (std::is_constant_evaluated()) {
        result = detail::mulPlain(a, b);
    } else {
        detail::mulAtRunTime(a, b, result);
    }
    return result;
}

constexpr HomVec4 PGL4::apply(const HomVec4& v) const noexcept {
    HomVec4 result;
    if (std::is_constant_evaluated()) {
        result = detail::applyPlain(*this, v);
    } else {
        detail::applyAtRunTime(*this, v, result);
    }
    return result;
}

// Moves only: inline, a transpose beats any call.
constexpr PGL4 PGL4::transpose() const noexcept {
    PGL4 result;
    if (std::is_constant_evaluated()) {
        result = detail::transposePlain(*this);
    } else {
        detail::transposeVector(*this, result);
    }
    return result;
}

constexpr double PGL4::det() const noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runDet(*this);
#endif
    return detail::detPlain(*this);
}

constexpr PGL4 PGL4::inverse(double delta, std::uint32_t max_iter) const noexcept {
    return detail::newtonSchulz(*this, delta, max_iter).inverse;
}

constexpr InverseReport PGL4::inverseWithReport(double delta, std::uint32_t max_iter) const noexcept {
    return detail::newtonSchulz(*this, delta, max_iter);
}

}  // namespace p3_kernel
