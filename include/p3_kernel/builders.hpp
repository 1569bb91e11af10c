#pragma once
// Builders of common projective transformations. They store their arguments
// unchanged, never normalise and never fail; only pglFromHomogeneous vets its
// matrix, and it does so while the program is built.

#include <array>
#include <limits>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Translation by (tx, ty, tz) in column 3: (x, y, z, w) goes to (x + tx·w, y + ty·w, z + tz·w, w), so points at
/// infinity stay put; storage 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1 with +0.0 zeros.
[[nodiscard]] constexpr PGL4 pglTranslate(double tx, double ty, double tz) noexcept {
    return PGL4::init({1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, tx, ty, tz, 1.0});
}

/// Scale of x, y, z by sx, sy, sz, w unchanged; storage sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1
/// with +0.0 zeros. A zero factor gives a singular matrix.
[[nodiscard]] constexpr PGL4 pglScale(double sx, double sy, double sz) noexcept {
    return PGL4::init({sx, 0.0, 0.0, 0.0, 0.0, sy, 0.0, 0.0, 0.0, 0.0, sz, 0.0, 0.0, 0.0, 0.0, 1.0});
}

/// Rotation by `angle` radians about the z axis, x turning towards y: with c = cos(angle) and s = sin(angle), each
/// computed once by the C library, storage c, s, 0, 0, −s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, where −s is s with its
/// sign bit flipped (an angle of 0 stores −0.0 at row 0, column 1). A NaN or infinite angle gives NaN in c and s.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglRotateZ(double angle) noexcept;

namespace detail {

/// Deliberately not constexpr and never defined: pglFromHomogeneous calls it only for a singular matrix, so the
/// compiler's error names it and the build stops.
void pglFromHomogeneous_matrix_is_singular() noexcept;

/// Whether DBL_MIN ≤ x ≤ DBL_MAX, a positive normal double with full precision; false for NaN, 0, subnormals, ∞.
[[nodiscard]] constexpr bool isPositiveNormal(double x) noexcept {
    return x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max();
}

/// The singularity test of pglFromHomogeneous (documented there): true when the matrix must be rejected.
[[nodiscard]] constexpr bool isNumericallySingular(const RowMajor4x4& m) noexcept {
    const double d = PGL4::fromRowMajor(m).det();
    // Infinite or NaN: an entry is not finite, or the expansion overflowed.
    if (!(constexprAbs(d) <= std::numeric_limits<double>::max())) return true;
    double bound = 1e-24;
    for (const std::array<double, 4>& row : m) {
        const double norm_sq = ((row[0] * row[0] + row[1] * row[1]) + row[2] * row[2]) + row[3] * row[3];
        // A square that overflowed, or underflowed into the subnormals or to zero, makes the bound meaningless,
        // and a bound that underflowed on its way and came back into range would be too small: reject.
        if (!isPositiveNormal(norm_sq)) return true;
        bound = bound * norm_sq;
        if (!isPositiveNormal(bound)) return true;
    }
    // Non-strict: a ratio exactly at the threshold is singular. A d·d that overflows compares correctly as
    // infinite: its exact value exceeds every finite bound.
    return d * d <= bound;
}

}  // namespace detail

/// PGL4::fromRowMajor(m) for a matrix known when the program is built; a numerically singular m stops the build
/// with an error naming detail::pglFromHomogeneous_matrix_is_singular, so the only run-time work is the copy.
/// Numerically singular: d = PGL4::fromRowMajor(m).det() is not finite, or d·d ≤ (((1e-24·q0)·q1)·q2)·q3 with
/// q_i = ((m[i][0]² + m[i][1]²) + m[i][2]²) + m[i][3]², that is |det| ≤ 1e-12·Π‖row_i‖, a fraction of Hadamard's
/// bound that ignores the scale of each row. A zero row is singular, and so are rows dependent only on paper
/// (decimal fractions whose rounding leaves a determinant near 1e-17). Every q_i and every partial product must be
/// a normal double, or the matrix is rejected, since beyond that range rounding could pass a singular matrix; for a
/// uniformly scaled diagonal matrix that allows entries from about 1e-35 to 1e41. A transformation is defined up to
/// a factor, so scaling the whole matrix brings a regular matrix rejected for its size into range.
[[nodiscard]] consteval PGL4 pglFromHomogeneous(const RowMajor4x4& m) noexcept {
    if (detail::isNumericallySingular(m)) detail::pglFromHomogeneous_matrix_is_singular();
    return PGL4::fromRowMajor(m);
}

}  // namespace p3_kernel
