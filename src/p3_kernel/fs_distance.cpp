// Out of line: the distances are the kernel's own acos and cos of the stated
// quotients, the same bits wherever they run.

#include "p3_kernel/fs_distance.hpp"

#include <cmath>

#include "p3_kernel/math.hpp"

namespace p3_kernel {

double fsDistance(const HomVec4& a, const HomVec4& b) noexcept {
    const double n1 = a.norm();
    const double n2 = b.norm();
    // Strict: a norm of exactly 1e-15 is measured; a NaN norm falls through to the NaN quotient below.
    if (n1 < 1e-15 || n2 < 1e-15) return 0.0;
    const double d = a.dot(b);
    // One rounded product, then one division: dividing by n1 and n2 in turn rounds differently.
    const double n1n2 = n1 * n2;
    double cos_theta = std::fabs(d) / n1n2;
    // Nearly parallel vectors can round a few units above 1, where acos is NaN; a NaN quotient fails the
    // comparison and becomes 1 as well.
    cos_theta = cos_theta < 1.0 ? cos_theta : 1.0;
    return math::acos(cos_theta);
}

double wFromDistance(double s_meters, double R_meters) noexcept {
    const double two_r = 2.0 * R_meters;
    return math::cos(s_meters / two_r);
}

double sFromW(double W, double R_meters) noexcept {
    // A NaN W fails the first comparison and becomes 1, so it yields distance 0.
    double w_clamped = W < 1.0 ? W : 1.0;
    w_clamped = w_clamped > -1.0 ? w_clamped : -1.0;
    const double two_r = 2.0 * R_meters;
    return two_r * math::acos(w_clamped);
}

}  // namespace p3_kernel
