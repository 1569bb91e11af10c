#pragma once
// Builders of common projective transformations. They store their arguments
// unchanged, never normalise and never fail; only pglFromHomogeneous vets its
// matrix, and it does so while the program is built.

#include <array>
#include <limits>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/math.hpp"
#include "p3_kernel/pgl4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Translation by (tx, ty, tz) in column 3: (x, y, z, w) goes to (x + tx·w, y + ty·w, z + tz·w, w), so points at
/// infinity stay put; storage 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1 with +0.0 zeros.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 pglTranslate(double tx, double ty, double tz) noexcept {
    return PGL4::init({1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, tx, ty, tz, 1.0});
}

/// Scale of x, y, z by sx, sy, sz, w unchanged; storage sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1
/// with +0.0 zeros. A zero factor gives a singular matrix.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 pglScale(double sx, double sy, double sz) noexcept {
    return PGL4::init({sx, 0.0, 0.0, 0.0, 0.0, sy, 0.0, 0.0, 0.0, 0.0, sz, 0.0, 0.0, 0.0, 0.0, 1.0});
}

/// Rotation by `angle` radians about the z axis, x turning towards y: with c = math::cos(angle) and
/// s = math::sin(angle), storage c, s, 0, 0, −s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, where −s is s with its sign bit
/// flipped (an angle of 0 stores −0.0 at row 0, column 1). A NaN or infinite angle gives NaN in c and s.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 pglRotateZ(double angle) noexcept {
    const double c = math::cos(angle);
    const double s = math::sin(angle);
    return PGL4::init({c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0});
}

namespace detail {

/// Deliberately not constexpr and never defined: pglFromHomogeneous calls one of them only to refuse a matrix, so
/// the compiler's error names the reason and the build stops.
void pglFromHomogeneous_entry_is_not_finite() noexcept;
void pglFromHomogeneous_matrix_is_singular() noexcept;

P3_KERNEL_DETAIL_BEGIN

/// Whether every entry is finite. Comparisons only: arithmetic on an infinity or a NaN is not a constant
/// expression for every compiler, and the refusal must name its reason.
[[nodiscard]] constexpr bool allEntriesFinite(const RowMajor4x4& m) noexcept {
    constexpr double max = std::numeric_limits<double>::max();
    for (const std::array<double, 4>& row : m) {
        for (const double e : row) {
            if (!(e >= -max && e <= max)) return false;
        }
    }
    return true;
}

/// `row` times the power of two that brings its largest |entry| into [1, 2); a zero row stays zero. Precondition:
/// finite entries. Each step multiplies by a power of two and is taken only when the result stays below 2, so
/// nothing overflows; scaling up is exact, and scaling down rounds only entries below 2^-1022 of the largest.
[[nodiscard]] constexpr std::array<double, 4> toUnitScale(std::array<double, 4> row) noexcept {
    double largest = 0.0;
    for (const double e : row) largest = constexprAbs(e) > largest ? constexprAbs(e) : largest;
    if (largest == 0.0) return row;
    const auto scale = [&](double factor) {
        largest *= factor;
        for (double& e : row) e *= factor;
    };
    // Powers 2^512, 2^256, ..., 2^1 and their inverses, all exact doubles.
    double ups[10] = {};
    double downs[10] = {};
    double p = 2.0;
    for (int k = 9; k >= 0; --k) {
        ups[k] = p;
        downs[k] = 1.0 / p;
        p = k > 0 ? p * p : p;
    }
    // Down: below 2^1024 before the step by 2^512, below 2^k after the step by 2^k.
    for (int k = 0; k < 10; ++k) {
        if (largest >= ups[k]) scale(downs[k]);
    }
    // Up: a subnormal may need 2^1074 in all, more than the ladder's one pass gives, so the top step repeats.
    while (largest * ups[0] < 2.0) scale(ups[0]);
    for (int k = 1; k < 10; ++k) {
        if (largest * ups[k] < 2.0) scale(ups[k]);
    }
    return row;
}

/// The singularity test of pglFromHomogeneous (documented there): true when the matrix must be rejected.
[[nodiscard]] constexpr bool isNumericallySingular(const RowMajor4x4& m) noexcept {
    if (!allEntriesFinite(m)) return true;
    // Each row scaled by a power of two multiplies det and that row's norm by the same exact factor, so the ratio
    // |det| / Π‖row_i‖ is unchanged, while every quantity below stays far from the ends of the doubles' range:
    // q_i below 16, the bound below 1e-19, |d| about 256 at most.
    RowMajor4x4 unit{};
    for (std::size_t i = 0; i < 4; ++i) unit[i] = toUnitScale(m[i]);
    const double d = PGL4::fromRowMajor(unit).det();
    double bound = 1e-24;
    for (const std::array<double, 4>& row : unit) {
        bound = bound * (((row[0] * row[0] + row[1] * row[1]) + row[2] * row[2]) + row[3] * row[3]);
    }
    // Non-strict: a ratio exactly at the threshold is singular, and so is a zero row (its bound term is 0).
    return d * d <= bound;
}

P3_KERNEL_DETAIL_END
}  // namespace detail

/// PGL4::fromRowMajor(m) for a matrix known when the program is built; the only run-time work is the copy. A
/// matrix with an infinite or NaN entry stops the build with an error naming
/// detail::pglFromHomogeneous_entry_is_not_finite, a numerically singular one with an error naming
/// detail::pglFromHomogeneous_matrix_is_singular.
/// Numerically singular: with each row m_i first multiplied by the power of two that brings its largest |entry|
/// into [1, 2) (giving u_i), d = PGL4::fromRowMajor(u).det() satisfies d·d ≤ (((1e-24·q0)·q1)·q2)·q3 with
/// q_i = ((u_i0² + u_i1²) + u_i2²) + u_i3², that is |det| ≤ 1e-12·Π‖row_i‖, a fraction of Hadamard's bound. The
/// scaling changes neither side of that ratio, so the test ignores the scale of each row and of the whole matrix:
/// every finite matrix of full rank is accepted, from subnormal entries to the largest doubles. A zero row is
/// singular, and so are rows dependent only on paper (decimal fractions whose rounding leaves a determinant near
/// 1e-17).
[[nodiscard]] consteval PGL4 pglFromHomogeneous(const RowMajor4x4& m) noexcept {
    if (!detail::allEntriesFinite(m)) detail::pglFromHomogeneous_entry_is_not_finite();
    if (detail::isNumericallySingular(m)) detail::pglFromHomogeneous_matrix_is_singular();
    return PGL4::fromRowMajor(m);
}

}  // namespace p3_kernel
