#include "p3_mesh/placement.hpp"

namespace p3_mesh {

p3_kernel::HomVec4 placePoint(const Placement& placement, double x, double y, double z) noexcept {
    const double r = placement.radius_m;
    return placement.isometry.apply(p3_kernel::HomVec4::init(x / r, y / r, z / r, 1.0));
}

p3_kernel::HomVec4 placePlane(const Placement& placement, double nx, double ny, double nz, double x, double y,
                              double z) noexcept {
    // Written out so that the order of the sum is the documented one whatever the compiler does.
    const double px = nx * x;
    const double py = ny * y;
    const double pz = nz * z;
    const double d = (px + py) + pz;
    return placement.isometry.apply(p3_kernel::HomVec4::init(nx, ny, nz, -(d / placement.radius_m)));
}

}  // namespace p3_mesh
