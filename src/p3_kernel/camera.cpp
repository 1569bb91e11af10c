// The projections' focal lengths come from the kernel's own tan, the same bits
// wherever they run.

#include "p3_kernel/camera.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "p3_kernel/math.hpp"
#include "unit_vector.hpp"

namespace p3_kernel {

namespace {

using Vec4 = std::array<double, 4>;

// Below this length the forward or up direction left after Gram–Schmidt is rounding noise rather than data:
// unit inputs carry errors near 1e-16, so at 1e-12 the direction is still good to about 1e-4 radians.
constexpr double DEGENERATE_LENGTH = 1e-12;

constexpr double MAX_DOUBLE = std::numeric_limits<double>::max();

Vec4 toArray(const HomVec4& v) noexcept { return {v.x, v.y, v.z, v.w}; }

// As HomVec4::dot: ((a0·b0 + a1·b1) + a2·b2) + a3·b3.
double dot4(const Vec4& a, const Vec4& b) noexcept { return ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3]; }

// v less its part along the unit vector b: v_i − p·b_i with p = v·b.
Vec4 reject(const Vec4& v, const Vec4& b) noexcept {
    const double p = dot4(v, b);
    return {v[0] - p * b[0], v[1] - p * b[1], v[2] - p * b[2], v[3] - p * b[3]};
}

Vec4 divide(const Vec4& v, double n) noexcept { return {v[0] / n, v[1] / n, v[2] / n, v[3] / n}; }

// (f/aspect, f) with f = 1/tan(fov_y/2), or NaNs where no camera has them.
std::array<double, 2> focalLengths(double fov_y, double aspect) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(fov_y > 0.0 && fov_y <= std::numbers::pi && aspect > 0.0)) return {nan, nan};
    const double f = 1.0 / math::tan(fov_y / 2.0);
    const double fx = f / aspect;
    // A subnormal fov_y overflows f, an extreme aspect overflows or flushes f/aspect.
    if (!(f <= MAX_DOUBLE && fx > 0.0 && fx <= MAX_DOUBLE)) return {nan, nan};
    return {fx, f};
}

// Rows (fx, 0, 0, 0), (0, f, 0, 0), (0, 0, a, b), (0, 0, −1, 0).
PGL4 projection(const std::array<double, 2>& f, double a, double b) noexcept {
    return PGL4::fromRowMajor({{
        {f[0], 0.0, 0.0, 0.0},
        {0.0, f[1], 0.0, 0.0},
        {0.0, 0.0, a, b},
        {0.0, 0.0, -1.0, 0.0},
    }});
}

}  // namespace

PGL4 pglLookAt(const HomVec4& eye, const HomVec4& target, const HomVec4& up) noexcept {
    const Vec4 e = detail::unitVector<4>(toArray(eye));
    Vec4 t = detail::unitVector<4>(toArray(target));
    if (dot4(t, e) < 0.0) t = {-t[0], -t[1], -t[2], -t[3]};

    // A single pass leaves f off orthogonal by rounding/‖f‖, large when eye and target are close; a second pass
    // brings it back to rounding.
    const Vec4 f = reject(reject(t, e), e);
    const double f_len = std::sqrt(dot4(f, f));
    // Negated: a NaN length is degenerate too.
    if (!(f_len > DEGENERATE_LENGTH)) return detail::nanMatrix();
    const Vec4 forward = divide(f, f_len);

    Vec4 u = detail::unitVector<4>(toArray(up));
    u = reject(reject(u, e), forward);
    u = reject(reject(u, e), forward);
    const double u_len = std::sqrt(dot4(u, u));
    if (!(u_len > DEGENERATE_LENGTH)) return detail::nanMatrix();
    const Vec4 row1 = divide(u, u_len);

    const Vec4 row2 = {-forward[0], -forward[1], -forward[2], -forward[3]};
    const HomVec4 row0 = detail::nullVector(row1, row2, e);
    return PGL4::fromRowMajor({{toArray(row0), row1, row2, e}});
}

PGL4 pglPerspective(double fov_y, double aspect) noexcept {
    const std::array<double, 2> f = focalLengths(fov_y, aspect);
    if (std::isnan(f[0])) return detail::nanMatrix();
    return projection(f, 0.0, 1.0);
}

PGL4 pglPerspective(double fov_y, double aspect, double near, double far) noexcept {
    const std::array<double, 2> f = focalLengths(fov_y, aspect);
    if (std::isnan(f[0])) return detail::nanMatrix();
    if (!(near > 0.0 && near <= MAX_DOUBLE && far > 0.0 && far <= MAX_DOUBLE && near != far)) {
        return detail::nanMatrix();
    }
    const double d = near - far;
    const double a = far / d;
    const double b = (near * far) / d;
    if (!(std::isfinite(a) && std::isfinite(b) && b != 0.0)) return detail::nanMatrix();
    return projection(f, a, b);
}

HomVec4 detail::runEyePoint(const PGL4& m) noexcept { return eyePoint(m); }

}  // namespace p3_kernel
