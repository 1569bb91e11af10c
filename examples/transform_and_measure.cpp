// Transform points of P³ and measure how far apart they are.
//
// Points are homogeneous 4-vectors; a transformation is a 4×4 matrix acting on
// them from the left. Distances are Fubini–Study angles: scale and sign of the
// vectors do not matter, and no two points are more than π/2 apart.

#include <p3_kernel/batch.hpp>
#include <p3_kernel/builders.hpp>
#include <p3_kernel/fs_distance.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/pgl4.hpp>

#include <array>
#include <cstdio>

int main() {
    using namespace p3_kernel;

    // Rotate a quarter turn about z, then move 10 along x: b acts first in mul(a, b).
    const PGL4 move = mul(pglTranslate(10.0, 0.0, 0.0), pglRotateZ(1.5707963267948966));

    const std::array<HomVec4, 3> points = {
        HomVec4::fromCartesian(1.0, 0.0, 0.0),  // an ordinary point
        HomVec4::fromCartesian(0.0, 2.0, 0.0),
        HomVec4::init(1.0, 0.0, 0.0, 0.0),  // a point at infinity: a direction, translations leave it
    };
    std::array<HomVec4, 3> moved{};
    transformPoints(move, points, moved);

    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto c = moved[i].cartesian3();
        std::printf("point %zu -> (%.3f, %.3f, %.3f)%s\n", i, c[0], c[1], c[2],
                    moved[i].w == 0.0 ? " (at infinity: a direction)" : "");
    }

    // The same point written twice, once scaled and negated, is at distance 0.
    const HomVec4 p = HomVec4::init(1.0, 2.0, 3.0, 4.0);
    const HomVec4 q = HomVec4::init(-2.0, -4.0, -6.0, -8.0);
    std::printf("same point: %s, distance %.3g rad\n", p.isSamePoint(q, 1e-12) ? "yes" : "no", fsDistance(p, q));
    std::printf("x axis to y axis: %.6f rad (pi/2)\n",
                fsDistance(HomVec4::init(1, 0, 0, 0), HomVec4::init(0, 1, 0, 0)));

    // On the world sphere, 1 km along the surface is a weight just below 1.
    const double radius_m = R_VOLDAN_KM * 1000.0;
    const double w = wFromDistance(1000.0, radius_m);
    std::printf("1000 m on the world sphere: W = %.10f, back to %.4f m\n", w, sFromW(w, radius_m));
    return 0;
}
