#pragma once
// Rotations of R⁴, the isometries of elliptic space P³. Like the other builders
// they never fail: input they cannot build from gives a matrix of NaNs. Each
// takes math::cos and math::sin of its angle once.

#include "p3_kernel/pgl4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Rotation by `angle` radians about the axis (ax, ay, az) through the origin, right-handed (about +x, y turns
/// towards z), w unchanged. The axis is made unit first: each component divided by the largest |component|, then
/// by sqrt((u_x·u_x + u_y·u_y) + u_z·u_z) of the result, giving (x, y, z). With c = cos(angle), s = sin(angle) and
/// t = 1 − c, the 3×3 block is, row by row,
///   (x·x + c·(1 − x·x),  (t·x)·y − s·z,       (t·x)·z + s·y)
///   ((t·x)·y + s·z,      y·y + c·(1 − y·y),   (t·y)·z − s·x)
///   ((t·x)·z − s·y,      (t·y)·z + s·x,       z·z + c·(1 − z·z))
/// with each product (t·x)·y computed once for both places; row and column 3 are (0, 0, 0, 1). Along a
/// coordinate axis every entry is exact: about +z the result equals pglRotateZ(angle) (==, which takes −0 for
/// +0). A zero axis, or one with an infinite or NaN component, gives sixteen NaNs; a NaN or infinite angle, NaN
/// in the 3×3 block.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglRotate(double ax, double ay, double az, double angle) noexcept;

/// Rotation by `angle` radians in the plane of coordinate axes i and j (0..3 for x, y, z, w), e_i turning towards
/// e_j: with c = cos(angle) and s = sin(angle), the identity with (i, i) = (j, j) = c, (j, i) = s and (i, j) = −s,
/// where −s is s with its sign bit flipped. pglRotatePlane(0, 1, a) is pglRotateZ(a) bit for bit, and
/// pglRotatePlane(i, 3, a) moves the origin (0, 0, 0, 1) towards −e_i. i == j, or either outside 0..3: sixteen
/// NaNs.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglRotatePlane(int i, int j, double angle) noexcept;

/// The elliptic translation by `distance` radians along the direction (dx, dy, dz): the rotation in the plane of
/// d = (dx, dy, dz, 0)/|d| and (0, 0, 0, 1) that sends (0, 0, 0, 1) to (s·d, c), with s = sin(distance) and
/// c = cos(distance). It moves the origin along the geodesic in direction d by Fubini–Study distance `distance` (for
/// a distance in [0, π/2]) and fixes every point orthogonal to both. The direction is made unit as pglRotate makes
/// its axis, giving (d_0, d_1, d_2); with t = 1 − c, entry (k, l) of the 3×3 block is (1 − d_k·d_k) + c·(d_k·d_k) on
/// the diagonal and −((t·d_k)·d_l) off it (k < l in the product, one value for both places); column 3 is
/// (s·d_0, s·d_1, s·d_2, c) and row 3 is (−(s·d_0), −(s·d_1), −(s·d_2), c). Along +x it equals
/// pglRotatePlane(3, 0, distance). A zero direction, or one with an infinite or NaN component, gives sixteen NaNs.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 pglTranslateElliptic(double dx, double dy, double dz, double distance) noexcept;

}  // namespace p3_kernel
