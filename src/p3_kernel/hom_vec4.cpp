// Out of line so that the library's own floating-point flags (no contraction
// into fused multiply-adds) govern every operation that takes a square root.

#include "p3_kernel/hom_vec4.hpp"

#include "kernel_table.hpp"

#include <cmath>

namespace p3_kernel {

double HomVec4::norm() const noexcept {
    // Plain sum of squares, left to right; std::hypot would rescale and change the last bit.
    return std::sqrt(((x * x + y * y) + z * z) + w * w);
}

HomVec4 detail::runNormalize(const HomVec4& v) noexcept {
    HomVec4 result;
    kernels().normalize_points(&v, &result, 1);
    return result;
}

HomVec4 detail::normalizePlain(const HomVec4& v) noexcept {
    const double x = v.x, y = v.y, z = v.z, w = v.w;
    const double n = v.norm();
    // Strict: a norm of exactly 1e-15 still divides; a NaN norm falls through and propagates.
    if (n < 1e-15) return {0.0, 0.0, 0.0, 1.0};
    // True division: multiplying by 1/n differs in the last bit (3/5 is not 3·(1/5)).
    return {x / n, y / n, z / n, w / n};
}

std::array<double, 3> HomVec4::cartesian3() const noexcept {
    // Strict: |w| of exactly W_EPS, and a NaN w, dehomogenise as ordinary points.
    if (std::fabs(w) < W_EPS) {
        // The direction is scaled by the norm of all four coordinates, w included.
        const double n = norm();
        if (n < 1e-15) return {0.0, 0.0, 0.0};
        return {x / n, y / n, z / n};
    }
    return {x / w, y / w, z / w};
}

bool HomVec4::isSamePoint(const HomVec4& b, double tol) const noexcept {
    const double n1 = norm();
    const double n2 = b.norm();
    if (n1 < tol || n2 < tol) return false;
    const double d = dot(b);
    // The product of the norms is rounded once, then divides |d|; dividing by n1 and n2 in turn
    // rounds twice and can cross 1 − tol.
    const double n1n2 = n1 * n2;
    return std::fabs(d) / n1n2 > 1.0 - tol;
}

double detail::runDot(const HomVec4& a, const HomVec4& b) noexcept { return a.dot(b); }

AffineCard detail::runPickBestCard(const HomVec4& v) noexcept { return v.pickBestCard(); }

bool HomVec4::isAntipodalTo(const HomVec4& b, double tol) const noexcept {
    return isSamePoint({-b.x, -b.y, -b.z, -b.w}, tol);
}

}  // namespace p3_kernel
