#pragma once
// Projective transformations of P³: 4×4 matrices taken up to a non-zero factor,
// stored column-major. Every sum runs in a fixed order and every product is
// rounded before it is added, so results are reproducible bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/precondition.hpp"

namespace p3_kernel {

/// A 4×4 matrix written the way it is read on paper: m[row][col].
using RowMajor4x4 = std::array<std::array<double, 4>, 4>;

/// Projective transformation of P³; element (row, col) is data[col·4 + row].
/// Any sixteen doubles are a valid value. Acts on column vectors from the left.
struct PGL4 {
    std::array<double, 16> data;

    /// 1.0 at flat indices 0, 5, 10, 15 and +0.0 elsewhere.
    [[nodiscard]] static constexpr PGL4 identity() noexcept {
        return {{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
    }

    /// The matrix whose storage is `data` (column-major), unchanged.
    [[nodiscard]] static constexpr PGL4 init(const std::array<double, 16>& data) noexcept { return {data}; }

    /// The matrix with element (r, c) = m[r][c].
    [[nodiscard]] static constexpr PGL4 fromRowMajor(const RowMajor4x4& m) noexcept {
        PGL4 result{};
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t r = 0; r < 4; ++r) result.data[c * 4 + r] = m[r][c];
        }
        return result;
    }

    /// Element (row, col), data[col·4 + row]. Precondition: row, col < 4.
    [[nodiscard]] constexpr double get(std::size_t row, std::size_t col) const noexcept {
        detail::require(row < 4 && col < 4, "PGL4::get: row and column must be below 4");
        return data[col * 4 + row];
    }

    /// Stores `val` as element (row, col). Precondition: row, col < 4.
    constexpr void set(std::size_t row, std::size_t col, double val) noexcept {
        detail::require(row < 4 && col < 4, "PGL4::set: row and column must be below 4");
        data[col * 4 + row] = val;
    }

    /// M·v: for each row, 0.0 + M(r,0)·x + M(r,1)·y + M(r,2)·z + M(r,3)·w, left to right.
    /// Not normalised, not dehomogenised.
    [[nodiscard]] constexpr HomVec4 apply(const HomVec4& v) const noexcept;

    /// result(r, c) = self(c, r).
    [[nodiscard]] constexpr PGL4 transpose() const noexcept;

    /// Laplace expansion along row 0: ((a0·m0 − a1·m1) + a2·m2) − a3·m3 with a_j = self(0, j)
    /// and m_j its 3×3 minor. No pivoting and no shortcuts: every input takes the same operations.
    [[nodiscard]] constexpr double det() const noexcept;

    /// Each entry times |det|^(−1/4) (std::pow), giving determinant ±1 with the sign kept;
    /// unchanged when |det| < 1e-15. A NaN determinant scales every entry to NaN.
    [[nodiscard]] PGL4 normalizeDet() const noexcept;

    /// Newton–Schulz approximation of (M + δ·I)⁻¹: starts from M_δᵀ/‖M_δ‖²_F and iterates
    /// X ← X·(2I − M_δ·X) until max |M_δ·X − I| < 1e-12 (NaN entries ignored) or `max_iter`
    /// iterations have run. Never fails; the caller bounds the cost through `max_iter`.
    [[nodiscard]] constexpr PGL4 inverse(double delta, std::uint32_t max_iter) const noexcept;

    /// Exact IEEE equality of all sixteen entries (0 == −0, NaN != NaN).
    friend constexpr bool operator==(const PGL4&, const PGL4&) = default;
};

// The GPU format pgl4_f64 stores PGL4 values byte for byte.
static_assert(sizeof(PGL4) == 128 && alignof(PGL4) == 8);
static_assert(std::is_trivially_copyable_v<PGL4> && std::is_standard_layout_v<PGL4> && std::is_aggregate_v<PGL4>);
static_assert(offsetof(PGL4, data) == 0);

/// m.transpose().
[[nodiscard]] constexpr PGL4 transpose(const PGL4& m) noexcept { return m.transpose(); }

/// m.det().
[[nodiscard]] constexpr double det(const PGL4& m) noexcept { return m.det(); }

namespace detail {

// The plain definitions. They are what constant evaluation uses, the scalar
// path, and the reference every faster path is tested against bit for bit.

[[nodiscard]] constexpr HomVec4 applyPlain(const PGL4& m, const HomVec4& v) noexcept {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double out[4] = {};
#pragma GCC unroll 4
    for (std::size_t r = 0; r < 4; ++r) {
        double sum = 0.0;  // +0.0 start: a −0.0 coordinate comes back as +0.0
        for (std::size_t c = 0; c < 4; ++c) sum += m.data[c * 4 + r] * in[c];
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
            for (std::size_t k = 0; k < 4; ++k) sum += a.data[k * 4 + r] * b.data[c * 4 + k];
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

/// The 3×3 determinant of rows (s00, s01, s02), (s10, s11, s12), (s20, s21, s22), expanded along its first
/// row in exactly this grouping: (s00·(s11·s22 − s12·s21) − s01·(s10·s22 − s12·s20)) + s02·(s10·s21 − s11·s20).
[[nodiscard]] constexpr double minor3(double s00, double s01, double s02, double s10, double s11, double s12,
                                      double s20, double s21, double s22) noexcept {
    return (s00 * (s11 * s22 - s12 * s21) - s01 * (s10 * s22 - s12 * s20)) + s02 * (s10 * s21 - s11 * s20);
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
    return ((d[0] * m0 - d[4] * m1) + d[8] * m2) - d[12] * m3;
}

/// The Newton–Schulz iterate and how many iterations produced it.
struct NewtonSchulzResult {
    PGL4 inverse;
    std::uint32_t iterations;
};

/// The inverse's iteration exactly as defined, three products per iteration.
[[nodiscard]] constexpr NewtonSchulzResult newtonSchulzPlain(const PGL4& m, double delta,
                                                             std::uint32_t max_iter) noexcept {
    const PGL4 i4 = PGL4::identity();
    PGL4 m_reg = m;
    for (std::size_t i = 0; i < 4; ++i) m_reg.data[i * 4 + i] = m_reg.data[i * 4 + i] + delta;
    const PGL4 mt = transposePlain(m_reg);

    double norm_sq = 0.0;
    for (const double e : m_reg.data) norm_sq += e * e;
    PGL4 x{};
    // True division of each entry: multiplying by 1/‖M_δ‖²_F rounds differently.
    for (std::size_t i = 0; i < 16; ++i) x.data[i] = mt.data[i] / norm_sq;

    std::uint32_t iterations = 0;
    while (iterations < max_iter) {
        ++iterations;
        const PGL4 mx = mulPlain(m_reg, x);
        PGL4 two_i_minus_mx{};
        for (std::size_t i = 0; i < 16; ++i) two_i_minus_mx.data[i] = 2.0 * i4.data[i] - mx.data[i];
        x = mulPlain(x, two_i_minus_mx);

        const PGL4 residual_check = mulPlain(m_reg, x);
        double residual = 0.0;
        for (std::size_t i = 0; i < 16; ++i) {
            const double d = constexprAbs(residual_check.data[i] - i4.data[i]);
            // maxNum: a NaN d fails the comparison and is ignored, so residual is never NaN.
            if (d > residual) residual = d;
        }
        if (residual < 1e-12) break;
    }
    return {x, iterations};
}

/// PGL4::inverse, also telling how many iterations ran (for tests and diagnostics).
[[nodiscard]] constexpr NewtonSchulzResult newtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter) noexcept {
    if (std::is_constant_evaluated()) return newtonSchulzPlain(m, delta, max_iter);
    NewtonSchulzResult result;
    kernels().newton_schulz(m, delta, max_iter, result);
    return result;
}

}  // namespace detail

/// A·B: result(r, c) = 0.0 + a(r,0)·b(0,c) + a(r,1)·b(1,c) + a(r,2)·b(2,c) + a(r,3)·b(3,c),
/// left to right. In mul(a, b).apply(v), b acts first.
[[nodiscard]] constexpr PGL4 mul(const PGL4& a, const PGL4& b) noexcept {
    if (std::is_constant_evaluated()) return detail::mulPlain(a, b);
    PGL4 result;
    detail::kernels().mul(a, b, result);
    return result;
}

constexpr HomVec4 PGL4::apply(const HomVec4& v) const noexcept {
    if (std::is_constant_evaluated()) return detail::applyPlain(*this, v);
    HomVec4 result;
    detail::kernels().apply(*this, v, result);
    return result;
}

// Sixteen moves: inline, a transpose beats any call through the path table.
constexpr PGL4 PGL4::transpose() const noexcept { return detail::transposePlain(*this); }

constexpr double PGL4::det() const noexcept { return detail::detPlain(*this); }

constexpr PGL4 PGL4::inverse(double delta, std::uint32_t max_iter) const noexcept {
    return detail::newtonSchulz(*this, delta, max_iter).inverse;
}

}  // namespace p3_kernel
