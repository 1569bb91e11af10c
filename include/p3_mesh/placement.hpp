#pragma once
// Where a model, measured in metres, goes in P³.
//
// The affine chart w = 1 maps straight lines to geodesics of the world sphere: a
// model point x = (x, y, z) becomes p = isometry · (x/R, y/R, z/R, 1), and a model
// normal n at x becomes the tangent plane's dual vector
// π = isometry · (n_x, n_y, n_z, −(((n_x·x + n_y·y) + n_z·z) / R)), so π·p = 0 up
// to rounding. The isometry is orthogonal, so dual vectors transform like points.

#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_mesh/export.hpp"

namespace p3_mesh {

/// The isometry of P³ applied after the chart, and the radius R of the world sphere in metres.
struct Placement {
    /// Orthogonal 4×4 matrix; the identity leaves the model's origin at (0, 0, 0, 1).
    p3_kernel::PGL4 isometry = p3_kernel::PGL4::identity();
    /// R_VOLDAN_KM in metres, 5,838,400.
    double radius_m = p3_kernel::R_VOLDAN_KM * 1000.0;
};

/// isometry.apply((x / R, y / R, z / R, 1)): each coordinate a true division by radius_m, then PGL4::apply.
[[nodiscard]] P3_MESH_EXPORT p3_kernel::HomVec4 placePoint(const Placement& placement, double x, double y,
                                                           double z) noexcept;

/// isometry.apply((nx, ny, nz, −(d / R))) with d = ((nx·x + ny·y) + nz·z), each product rounded before it is
/// added. The normal need not have unit length; the plane is the same at any scale.
[[nodiscard]] P3_MESH_EXPORT p3_kernel::HomVec4 placePlane(const Placement& placement, double nx, double ny, double nz,
                                                           double x, double y, double z) noexcept;

}  // namespace p3_mesh
