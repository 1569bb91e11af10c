#include "p3_kernel/pgl4.hpp"

#include <cmath>

namespace p3_kernel {

PGL4 PGL4::normalizeDet() const noexcept {
    const double d = det();
    // Strict: a determinant of exactly 1e-15 is scaled; a NaN one falls through.
    if (std::fabs(d) < 1e-15) return *this;
    const double det_scale = std::pow(std::fabs(d), -0.25);
    PGL4 result = *this;
    for (double& e : result.data) e = e * det_scale;
    return result;
}

}  // namespace p3_kernel
