// Out of line, and built without the compiler's own cos and sin, so that the
// rotation entries are the C library's values whether or not the angle is
// known when the caller is compiled.

#include "p3_kernel/builders.hpp"

#include <cmath>

namespace p3_kernel {

PGL4 pglRotateZ(double angle) noexcept {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Unary minus flips the sign bit only: 0.0 − s would store +0.0 for an angle of 0.
    return PGL4::init({c, s, 0.0, 0.0, -s, c, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0});
}

}  // namespace p3_kernel
