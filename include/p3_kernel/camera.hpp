#pragma once
// The camera of P³: a view rotation of S³ that brings the eye to the origin,
// the projections that follow it, and the eye a combined matrix looks from.

#include <array>
#include <cstddef>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

namespace detail {
// eyePoint compiled by the library, for units whose flags could change inline arithmetic.
[[nodiscard]] P3_KERNEL_EXPORT HomVec4 runEyePoint(const PGL4& m) noexcept;

P3_KERNEL_DETAIL_BEGIN

/// The vector orthogonal to a, b and c: coordinate i is (−1)^i times minor3 of the rows a, b, c without column i,
/// the other columns in ascending order; the sign flip is exact. On paper det(v; a; b; c) for any v is v·result.
[[nodiscard]] constexpr HomVec4 nullVector(const std::array<double, 4>& a, const std::array<double, 4>& b,
                                           const std::array<double, 4>& c) noexcept {
    const double m0 = minor3(a[1], a[2], a[3], b[1], b[2], b[3], c[1], c[2], c[3]);
    const double m1 = minor3(a[0], a[2], a[3], b[0], b[2], b[3], c[0], c[2], c[3]);
    const double m2 = minor3(a[0], a[1], a[3], b[0], b[1], b[3], c[0], c[1], c[3]);
    const double m3 = minor3(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
    return {m0, -m1, m2, -m3};
}

[[nodiscard]] constexpr HomVec4 eyePointPlain(const PGL4& m) noexcept {
    const auto row = [&m](std::size_t r) {
        return std::array<double, 4>{m.data[r], m.data[4 + r], m.data[8 + r], m.data[12 + r]};
    };
    return nullVector(row(0), row(1), row(3));
}

P3_KERNEL_DETAIL_END
}  // namespace detail

/// The view rotation: an orthogonal matrix with determinant +1 (a rotation of S³) that sends `eye` to (0, 0, 0, λ)
/// with λ > 0, `target` ahead, to (0, 0, −a, b) with a > 0 (the view looks down −z), and `up` to (0, y, z, w) with
/// y > 0. `target` is taken with the sign that makes target·eye ≥ 0, the nearer of its two antipodes, so b ≥ 0.
/// `up` is any vector of R⁴, such as (0, 1, 0, 0), the point at infinity in the y direction.
/// Gram–Schmidt on unit representatives, in this order (dot products as HomVec4::dot, v − p·b component-wise with
/// each product rounded, every projection removed twice so that the rows stay orthogonal when eye and target are
/// close):
///   ê = unit(eye), t̂ = unit(target), negated when t̂·ê < 0;
///   f = t̂ less its ê part, twice; forward f̂ = f/‖f‖; row 2 = −f̂;
///   u = unit(up) less its ê part and then its f̂ part, twice; row 1 = u/‖u‖;
///   row 3 = ê; row 0 = detail::nullVector(row 1, row 2, row 3), which makes the determinant ‖row 0‖² = 1.
/// unit(v) divides by the largest |coordinate|, then by sqrt(((x·x + y·y) + z·z) + w·w) of the result. Eye, target
/// and up at the identity's places (eye (0, 0, 0, 1), target (0, 0, −1, 1), up (0, 1, 0, 0)) give the identity.
/// Degenerate input gives sixteen NaNs: a zero, infinite or NaN coordinate in any vector, ‖f‖ ≤ 1e-12 (target
/// equal or antipodal to eye, as points of P³: closer than 1e-12 radians in Fubini–Study distance), or
/// ‖u‖ ≤ 1e-12 (up in the span of eye and target).
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglLookAt(const HomVec4& eye, const HomVec4& target, const HomVec4& up) noexcept;

/// The projective camera for P³, with f = 1/tan(fov_y/2) (math::tan, once) and rows (f/aspect, 0, 0, 0),
/// (0, f, 0, 0), (0, 0, 0, 1), (0, 0, −1, 0): clip w = −z and clip z = w, a reversed depth with no far plane
/// (z/w = w/(−z) falls with distance; the P³ pipeline takes its depth from the Fubini–Study distance instead).
/// Invertible, determinant f²/aspect. The image's y axis points up: no flip. fov_y outside (0, π] (the double
/// nearest π is below π), aspect not positive, or f or f/aspect not a finite positive double: sixteen NaNs.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglPerspective(double fov_y, double aspect) noexcept;

/// The ordinary Vulkan perspective for points with w = 1: rows (f/aspect, 0, 0, 0), (0, f, 0, 0), (0, 0, A, B),
/// (0, 0, −1, 0) with f as in pglPerspective(fov_y, aspect), d = near − far, A = far/d and B = (near·far)/d, so
/// that z/w is 0 at z = −near and 1 at z = −far (near > far gives the reversed range). Sixteen NaNs where
/// pglPerspective(fov_y, aspect) gives them, and when near or far is not a positive finite double, near == far,
/// or A or B is not finite or B is zero (near·far out of the doubles' range).
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglPerspective(double fov_y, double aspect, double near, double far) noexcept;

/// The point that m sends to the centre of projection (clip x = y = w = 0): the null vector of rows 0, 1 and 3 of
/// m, coordinate i being (−1)^i times the 3×3 minor of those rows without column i, each minor evaluated as
/// (r0[k0]·(r1[k1]·r2[k2] − r1[k2]·r2[k1]) − r0[k1]·(r1[k0]·r2[k2] − r1[k2]·r2[k0])) + r0[k2]·(r1[k0]·r2[k1] −
/// r1[k1]·r2[k0]), with k0 < k1 < k2 the columns other than i and r0, r1, r2 rows 0, 1, 3; the GPU computes it in
/// this order too. Not normalised; zero when those rows are dependent. For pglPerspective(...)·pglLookAt(eye, ...)
/// it is a multiple of eye.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr HomVec4 eyePoint(const PGL4& m) noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runEyePoint(m);
#endif
    return detail::eyePointPlain(m);
}

}  // namespace p3_kernel
