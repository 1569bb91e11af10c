#pragma once
// Projective transformations of P³: 4×4 matrices taken up to a non-zero factor,
// stored column-major. Every sum runs in a fixed order and every product is
// rounded before it is added, so results are reproducible bit for bit, whatever
// flags the including code is compiled with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_base/detail/precondition.hpp"
#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/export.hpp"
#include "p3_kernel/hom_vec4.hpp"

namespace p3_kernel {

/// A 4×4 matrix written the way it is read on paper: m[row][col].
using RowMajor4x4 = std::array<std::array<double, 4>, 4>;

struct InverseReport;

/// Projective transformation of P³; element (row, col) is data[col·4 + row].
/// Any sixteen doubles are a valid value. Acts on column vectors from the left.
struct PGL4 {
    std::array<double, 16> data;

    /// 1.0 at flat indices 0, 5, 10, 15 and +0.0 elsewhere.
    [[nodiscard]] P3_KERNEL_UNIT_ABI static constexpr PGL4 identity() noexcept {
        return {{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}};
    }

    /// The matrix whose storage is `data` (column-major), unchanged.
    [[nodiscard]] P3_KERNEL_UNIT_ABI static constexpr PGL4 init(const std::array<double, 16>& data) noexcept {
        return {data};
    }

    /// The matrix with element (r, c) = m[r][c].
    [[nodiscard]] P3_KERNEL_UNIT_ABI static constexpr PGL4 fromRowMajor(const RowMajor4x4& m) noexcept {
        PGL4 result{};
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t r = 0; r < 4; ++r) result.data[c * 4 + r] = m[r][c];
        }
        return result;
    }

    /// Element (row, col), data[col·4 + row]. Precondition: row, col < 4.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double get(std::size_t row, std::size_t col) const noexcept {
        p3_base::detail::require(row < 4 && col < 4, "PGL4::get: row and column must be below 4");
        return data[col * 4 + row];
    }

    /// Stores `val` as element (row, col). Precondition: row, col < 4.
    P3_KERNEL_UNIT_ABI constexpr void set(std::size_t row, std::size_t col, double val) noexcept {
        p3_base::detail::require(row < 4 && col < 4, "PGL4::set: row and column must be below 4");
        data[col * 4 + row] = val;
    }

    /// M·v: for each row, 0.0 + M(r,0)·x + M(r,1)·y + M(r,2)·z + M(r,3)·w, left to right.
    /// Not normalised, not dehomogenised.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr HomVec4 apply(const HomVec4& v) const noexcept;

    /// result(r, c) = self(c, r).
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 transpose() const noexcept;

    /// Laplace expansion along row 0: ((a0·m0 − a1·m1) + a2·m2) − a3·m3 with a_j = self(0, j)
    /// and m_j its 3×3 minor. No pivoting and no shortcuts: every input takes the same operations.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double det() const noexcept;

    /// Each entry times |det|^(−1/4) (std::pow), giving determinant ±1 with the sign kept;
    /// unchanged when |det| < 1e-15. A NaN determinant scales every entry to NaN.
    [[nodiscard]] P3_KERNEL_EXPORT PGL4 normalizeDet() const noexcept;

    /// Newton–Schulz approximation of (M + δ·I)⁻¹: starts from M_δᵀ/‖M_δ‖²_F and iterates
    /// X ← X·(2I − M_δ·X) until max |M_δ·X − I| < 1e-12 (NaN entries ignored) or `max_iter`
    /// iterations have run. Never fails; the caller bounds the cost through `max_iter`.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 inverse(double delta, std::uint32_t max_iter) const noexcept;

    /// inverse(delta, max_iter), with how many iterations ran and whether the residual fell below 1e-12.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr InverseReport inverseWithReport(double delta,
                                                                               std::uint32_t max_iter) const noexcept;

    /// Exact IEEE equality of all sixteen entries (0 == −0, NaN != NaN); isSameTransform is the projective test.
    /// Entry by entry rather than defaulted: std::array's comparison is the standard library's inline code,
    /// which cannot carry the unit's tag.
    [[nodiscard]] P3_KERNEL_UNIT_ABI friend constexpr bool operator==(const PGL4& a, const PGL4& b) noexcept {
        for (std::size_t i = 0; i < 16; ++i) {
            if (!(a.data[i] == b.data[i])) return false;
        }
        return true;
    }
};

// The GPU format pgl4_f64 stores PGL4 values byte for byte.
static_assert(sizeof(PGL4) == 128 && alignof(PGL4) == 8);
static_assert(std::is_trivially_copyable_v<PGL4> && std::is_standard_layout_v<PGL4> && std::is_aggregate_v<PGL4>);
static_assert(offsetof(PGL4, data) == 0);

/// What PGL4::inverseWithReport found.
struct InverseReport {
    PGL4 inverse;              ///< the iterate, bit for bit PGL4::inverse
    std::uint32_t iterations;  ///< iterations run, at most max_iter
    bool converged;            ///< whether the loop stopped because max |M_δ·X − I| fell below 1e-12

    P3_KERNEL_UNIT_ABI friend constexpr bool operator==(const InverseReport&, const InverseReport&) = default;
};

/// A·B: result(r, c) = 0.0 + a(r,0)·b(0,c) + a(r,1)·b(1,c) + a(r,2)·b(2,c) + a(r,3)·b(3,c),
/// left to right. In mul(a, b).apply(v), b acts first.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 mul(const PGL4& a, const PGL4& b) noexcept;

/// m.transpose().
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 transpose(const PGL4& m) noexcept { return m.transpose(); }

/// m.det().
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double det(const PGL4& m) noexcept { return m.det(); }

/// mul(a, b): A·B, so (a * b) * v applies b first.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 operator*(const PGL4& a, const PGL4& b) noexcept { return mul(a, b); }

/// m.apply(v): M·v.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr HomVec4 operator*(const PGL4& m, const HomVec4& v) noexcept {
    return m.apply(v);
}

/// Every entry with its sign bit flipped: the same transformation of P³.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 operator-(const PGL4& m) noexcept {
    PGL4 result{};
    for (std::size_t i = 0; i < 16; ++i) result.data[i] = -m.data[i];
    return result;
}

/// Whether a and b are one transformation of P³ up to a non-zero factor, negative ones included: the sixteen
/// entries taken as one vector in storage order, each matrix first divided by its largest |entry|,
/// |⟨a, b⟩| / (‖a‖·‖b‖) > 1 − tol (the test isSamePoint makes of points, at any scale). False when either
/// matrix is zero or has a NaN or infinite entry.
[[nodiscard]] P3_KERNEL_EXPORT bool isSameTransform(const PGL4& a, const PGL4& b, double tol) noexcept;

}  // namespace p3_kernel

#include "p3_kernel/detail/pgl4_inline.hpp"
