// The rotations' cosines and sines are the kernel's own, the same bits
// wherever they run.

#include "p3_kernel/isometries.hpp"

#include <array>
#include <cstddef>

#include "p3_kernel/math.hpp"
#include "unit_vector.hpp"

namespace p3_kernel {

PGL4 pglRotate(double ax, double ay, double az, double angle) noexcept {
    const std::array<double, 3> n = detail::unitVector<3>({ax, ay, az});
    if (detail::anyNaN(n)) return detail::nanMatrix();
    const double x = n[0];
    const double y = n[1];
    const double z = n[2];
    const double c = math::cos(angle);
    const double s = math::sin(angle);
    const double t = 1.0 - c;
    // The diagonal keeps the axis component and scales the rest by c, so that an axis along a coordinate gives
    // exactly 1 and c; t·(...) would round 1 − c + c.
    const double xx = x * x;
    const double yy = y * y;
    const double zz = z * z;
    const double txy = (t * x) * y;
    const double txz = (t * x) * z;
    const double tyz = (t * y) * z;
    const double sx = s * x;
    const double sy = s * y;
    const double sz = s * z;
    return PGL4::fromRowMajor({{
        {xx + c * (1.0 - xx), txy - sz, txz + sy, 0.0},
        {txy + sz, yy + c * (1.0 - yy), tyz - sx, 0.0},
        {txz - sy, tyz + sx, zz + c * (1.0 - zz), 0.0},
        {0.0, 0.0, 0.0, 1.0},
    }});
}

PGL4 pglRotatePlane(int i, int j, double angle) noexcept {
    if (i < 0 || i > 3 || j < 0 || j > 3 || i == j) return detail::nanMatrix();
    const auto ui = static_cast<std::size_t>(i);
    const auto uj = static_cast<std::size_t>(j);
    const double c = math::cos(angle);
    const double s = math::sin(angle);
    PGL4 r = PGL4::identity();
    r.data[ui * 4 + ui] = c;
    r.data[uj * 4 + uj] = c;
    r.data[ui * 4 + uj] = s;  // row j, column i
    // Unary minus flips the sign bit only, as in pglRotateZ.
    r.data[uj * 4 + ui] = -s;  // row i, column j
    return r;
}

PGL4 pglTranslateElliptic(double dx, double dy, double dz, double distance) noexcept {
    const std::array<double, 3> d = detail::unitVector<3>({dx, dy, dz});
    if (detail::anyNaN(d)) return detail::nanMatrix();
    const double c = math::cos(distance);
    const double s = math::sin(distance);
    const double t = 1.0 - c;
    RowMajor4x4 m{};
    for (std::size_t k = 0; k < 3; ++k) {
        // The part orthogonal to d stays, the part along d is scaled by c: exact 1 and c along an axis.
        const double q = d[k] * d[k];
        m[k][k] = (1.0 - q) + c * q;
        for (std::size_t l = k + 1; l < 3; ++l) {
            const double off = -((t * d[k]) * d[l]);
            m[k][l] = off;
            m[l][k] = off;
        }
        const double sd = s * d[k];
        m[k][3] = sd;
        m[3][k] = -sd;
    }
    m[3][3] = c;
    return PGL4::fromRowMajor(m);
}

}  // namespace p3_kernel
