#include "p3_kernel/pgl4.hpp"

#include <cmath>

#include "p3_kernel/math.hpp"

namespace p3_kernel {

PGL4 PGL4::normalizeDet() const noexcept {
    const double d = det();
    // Strict: a determinant of exactly 1e-15 is scaled; a NaN one falls through.
    if (std::fabs(d) < 1e-15) return *this;
    const double det_scale = math::pow(std::fabs(d), -0.25);
    PGL4 result = *this;
    for (double& e : result.data) e = e * det_scale;
    return result;
}

bool isSameTransform(const PGL4& a, const PGL4& b, double tol) noexcept {
    // Each matrix is scaled by its largest entry first: a transformation does not change with its scale, and
    // the sums of squares below must neither overflow nor underflow for any finite matrix.
    const auto largest = [](const PGL4& m) {
        double largest_abs = 0.0;
        for (const double e : m.data) {
            if (!std::isfinite(e)) return 0.0;
            largest_abs = std::fmax(largest_abs, std::fabs(e));
        }
        return largest_abs;
    };
    const double sa = largest(a);
    const double sb = largest(b);
    if (sa == 0.0 || sb == 0.0) return false;
    // In storage order, each product rounded before it is added.
    double aa = 0.0, bb = 0.0, ab = 0.0;
    for (std::size_t i = 0; i < 16; ++i) {
        const double ea = a.data[i] / sa;
        const double eb = b.data[i] / sb;
        aa += ea * ea;
        bb += eb * eb;
        ab += ea * eb;
    }
    return std::fabs(ab) / (std::sqrt(aa) * std::sqrt(bb)) > 1.0 - tol;
}

double detail::runDet(const PGL4& m) noexcept { return m.det(); }

}  // namespace p3_kernel
