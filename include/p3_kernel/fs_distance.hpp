#pragma once
// The Fubini–Study distance between points of P³ and the conversions between a
// distance along the world sphere and the weight W = cos(s / 2R).

#include "p3_kernel/hom_vec4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Radius of the world sphere in kilometres; in metres it is R_VOLDAN_KM · 1000 = 5,838,400 exactly.
inline constexpr double R_VOLDAN_KM = 5838.4;

/// Fubini–Study angle in radians, in [0, π/2]: acos(min(|a.dot(b)| / (n1·n2), 1)) with n1 = a.norm(), n2 = b.norm(),
/// the product n1·n2 formed first; 0 when n1 < 1e-15 or n2 < 1e-15, and 0 when the quotient is NaN.
[[nodiscard]] P3_KERNEL_EXPORT double fsDistance(const HomVec4& a, const HomVec4& b) noexcept;

/// Weight of a distance along the sphere: cos(s_meters / (2·R_meters)), with 2·R_meters formed first.
[[nodiscard]] P3_KERNEL_EXPORT double wFromDistance(double s_meters, double R_meters) noexcept;

/// Distance in metres back from a weight: (2·R_meters) · acos(max(min(W, 1), −1)), 2·R_meters formed first;
/// in [0, 2π·R_meters] for a positive radius, and 0 for a NaN W.
[[nodiscard]] P3_KERNEL_EXPORT double sFromW(double W, double R_meters) noexcept;

}  // namespace p3_kernel
