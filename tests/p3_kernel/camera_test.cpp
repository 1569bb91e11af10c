/*
 * Tests the kernel's camera and isometry builders: rotations about an axis or in a coordinate
 * plane, elliptic translations, look-at views, perspective projections and eyePoint. rotationError
 * measures how far a matrix is from a rotation, sameBits compares raw bit patterns, and length
 * rescales before taking a norm. The shared VIEWS table feeds the orthogonality, look-at and
 * eye-point tests. Reference cos, sin and tan come from p3_kernel::math on laundered arguments, so
 * exact-equality checks see the same bits the builders produce. The last test requires degenerate
 * input to give a matrix of sixteen NaNs.
 */
#include "p3_kernel/camera.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "p3_kernel/builders.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_kernel/math.hpp"

namespace {

using p3_kernel::eyePoint;
using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_kernel::pglLookAt;
using p3_kernel::pglPerspective;
using p3_kernel::pglRotate;
using p3_kernel::pglRotatePlane;
using p3_kernel::pglRotateZ;
using p3_kernel::pglTranslateElliptic;

constexpr double PI = std::numbers::pi;
// Used as one ulp of 1: tolerances such as 4 * EPS are about 8.9e-16, and 12 * EPS is about
// 2.7e-15.
constexpr double EPS = std::numeric_limits<double>::epsilon();
constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Hides a value from the optimiser, so that a standard function applied to it runs in the C library.
double launder(double v) {
    volatile double hidden = v;
    return hidden;
}

// Raw bit comparison: +0 and -0 differ, and a NaN matches only a NaN with the same pattern.
testing::AssertionResult sameBits(const PGL4& actual, const PGL4& expected) {
    for (std::size_t i = 0; i < 16; ++i) {
        if (std::bit_cast<std::uint64_t>(actual.data[i]) != std::bit_cast<std::uint64_t>(expected.data[i])) {
            return testing::AssertionFailure()
                   << "data[" << i << "]: " << std::hexfloat << actual.data[i] << " is not " << expected.data[i];
        }
    }
    return testing::AssertionSuccess();
}

// Largest |(MᵀM − I)(r, c)| and |det − 1|: how far m is from a rotation.
double rotationError(const PGL4& m) {
    // For an orthogonal matrix, MᵀM is the identity. err starts from |det - 1|, so a reflection
    // such as a scale of (-1, 1, 1, 1) passes the MᵀM check but still scores 2.
    const PGL4 mtm = p3_kernel::mul(p3_kernel::transpose(m), m);
    double err = std::fabs(m.det() - 1.0);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) err = std::fmax(err, std::fabs(mtm.get(r, c) - (r == c ? 1.0 : 0.0)));
    }
    return err;
}

// True only if every one of the sixteen entries is NaN; a single finite entry makes it false.
bool allNaN(const PGL4& m) {
    for (const double e : m.data) {
        if (!std::isnan(e)) return false;
    }
    return true;
}

// Scaling every coordinate by k leaves the homogeneous point unchanged; the tests use it to
// normalise and to build multiples of the eye.
HomVec4 scaled(const HomVec4& v, double k) { return {v.x * k, v.y * k, v.z * k, v.w * k}; }

// v's norm without overflow or underflow, for the tolerances below.
double length(const HomVec4& v) {
    // Dividing by the largest magnitude puts every coordinate in [-1, 1]. For the eye {1e300, 0,
    // 0, 1e300}, the scaled vector {1, 0, 0, 1} has norm √2, and the result is √2·1e300 with no
    // overflow.
    const double largest =
        std::fmax(std::fmax(std::fabs(v.x), std::fabs(v.y)), std::fmax(std::fabs(v.z), std::fabs(v.w)));
    return scaled(v, 1 / largest).norm() * largest;
}

// One pglLookAt input set. The name is passed to SCOPED_TRACE so a failure shows which view broke.
struct View {
    const char* name;
    HomVec4 eye, target, up;
};

// Eyes at every kind of place, targets on both sides of the eye's antipode, ups that are not orthogonal to
// anything.
const View VIEWS[] = {
    {"identity", {0, 0, 0, 1}, {0, 0, -1, 1}, {0, 1, 0, 0}},
    {"ordinary points", {1, 2, 3, 1}, {-4, 0.5, 2, 1}, {0, 1, 0, 0}},
    {"eye at infinity", {1, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 0}},
    {"target on the far side", {0.3, -0.2, 0.1, 1}, {-2, 1, -3, -1}, {0, 0, 1, 0}},
    {"eye with negative w", {0, 0, 0, -2}, {1, 1, -1, 1}, {0, 1, 0, 0}},
    {"general up", {2, -1, 0.5, 1}, {0, 0, 0, 1}, {0.3, 1, -0.2, 0.5}},
    {"far from the origin, target 1 away", {1e6, 2e6, -3e6, 1}, {1e6 + 1, 2e6, -3e6, 1}, {0, 1, 0, 0}},
    {"target 1.4e-9 radians away", {0, 0, 0, 1}, {1e-9, 0, -1e-9, 1}, {0, 1, 0, 0}},
    {"huge and tiny scales", {1e300, 0, 0, 1e300}, {0, 1e-300, 0, 1e-300}, {0, 0, 1e-200, 0}},
};

// ---- Every builder gives a rotation of R⁴ ---------------------------------------------------------------------

// Measured: at most 9 ulps of 1 for pglRotate, 8 for pglTranslateElliptic and 5 for pglLookAt over 200,000 random
// inputs; the bound leaves room for a C library whose cos and sin differ in the last bit.
TEST(Isometries, areOrthogonalWithDeterminantOneWithin12Ulps) {
    struct Case {
        std::string name;
        PGL4 m;
    };
    // Axes at 1e-300 and 1e300 would underflow or overflow if squared directly; the angle 1e6 and
    // the distance 40 are far outside [-pi, pi].
    std::vector<Case> cases = {
        {"rotate x", pglRotate(1, 0, 0, 0.7)},
        {"rotate (1, 2, -2)", pglRotate(1, 2, -2, 2.5)},
        {"rotate (1e-300, -3e-300, 2e-300)", pglRotate(1e-300, -3e-300, 2e-300, -1.1)},
        {"rotate (1e300, 1e300, 1e300)", pglRotate(1e300, 1e300, 1e300, 1e6)},
        {"rotate tiny angle", pglRotate(0.2, -0.9, 0.4, 1e-9)},
        {"translate x", pglTranslateElliptic(1, 0, 0, 0.3)},
        {"translate (3, -4, 12)", pglTranslateElliptic(3, -4, 12, 1.9)},
        {"translate subnormal direction", pglTranslateElliptic(0, 5e-324, 1e-323, PI / 2)},
        {"translate far", pglTranslateElliptic(-1, 1, 1, 40.0)},
    };
    // All twelve ordered pairs with i ≠ j. (i, j) and (j, i) turn in opposite directions, so both
    // orders are covered.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (i != j) cases.push_back({"plane " + std::to_string(i) + std::to_string(j), pglRotatePlane(i, j, 1.3)});
        }
    }
    for (const View& v : VIEWS) cases.push_back({std::string("lookAt ") + v.name, pglLookAt(v.eye, v.target, v.up)});
    // And a fixed pseudo-random sweep, numbers in [-1, 1).
    std::uint32_t state = 1;
    // A fixed-seed linear congruential step, so the sweep is the same on every run. state >> 8
    // keeps 24 bits, 0 to 2^24 - 1; dividing by 2^23 gives [0, 2), and subtracting 1 gives [-1,
    // 1).
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    };
    for (int k = 0; k < 1000; ++k) {
        const std::string n = std::to_string(k);
        // Separate declarators are sequenced in order, so a, b, c and angle take successive
        // values. The angle lies in [-10, 10).
        const double a = next(), b = next(), c = next(), angle = 10 * next();
        cases.push_back({"random rotate " + n, pglRotate(a, b, c, angle)});
        cases.push_back({"random translate " + n, pglTranslateElliptic(a, b, c, angle)});
        // One statement each: the order in which a call's arguments are evaluated is unspecified.
        const HomVec4 eye{next(), next(), next(), next()};
        const HomVec4 target{next(), next(), next(), next()};
        const HomVec4 up{next(), next(), next(), next()};
        cases.push_back({"random lookAt " + n, pglLookAt(eye, target, up)});
    }
    // 2,000 random rotations and translations, 1,000 random views, plus the fixed cases, all held
    // to the same bound.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(rotationError(c.m), 12 * EPS);
    }
}

// ---- Rotations about an axis and in coordinate planes ---------------------------------------------------------

TEST(PglRotatePlane, turnsEiTowardsEjAndFixesTheOtherAxes) {
    // Expected entries come from the kernel's own cos and sin, so the comparison below can be
    // exact equality.
    const double angle = 0.4;
    const double c = p3_kernel::math::cos(launder(angle));
    const double s = p3_kernel::math::sin(launder(angle));
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            if (i == j) continue;
            SCOPED_TRACE(testing::Message() << "plane " << i << ", " << j);
            const PGL4 r = pglRotatePlane(static_cast<int>(i), static_cast<int>(j), angle);
            // Column k of the identity, except in the i, j plane. Column i gets c in row i and s
            // in row j, so e_i goes to c·e_i + s·e_j. Column j gets -s in row i and c in row j.
            for (std::size_t k = 0; k < 4; ++k) {
                for (std::size_t row = 0; row < 4; ++row) {
                    double expected = row == k ? 1.0 : 0.0;
                    if (k == i && row == i) expected = c;
                    if (k == i && row == j) expected = s;
                    if (k == j && row == j) expected = c;
                    if (k == j && row == i) expected = -s;
                    EXPECT_EQ(r.get(row, k), expected) << "row " << row << ", column " << k;
                }
            }
        }
    }
}

TEST(PglRotate, alongCoordinateAxesEqualsThePlaneRotations) {
    struct Case {
        double ax, ay, az;
        int i, j;  // the plane rotation it must equal
    };
    // Sign and length of the axis both matter. {0, 0, -1} reverses the turn about z and so equals
    // plane (1, 0). {0, 1e-310, 0} is a subnormal y axis that must still normalise to plane (2,
    // 0).
    const Case cases[] = {
        {0, 0, 1, 0, 1}, {0, 0, 7, 0, 1}, {0, 0, -1, 1, 0}, {1, 0, 0, 1, 2}, {0, 1e-310, 0, 2, 0}, {0, -2, 0, 0, 2},
    };
    // The angle 100 lies far outside [-pi, pi], and the results must still match to the bit.
    for (const double angle : {0.3, -2.0, PI / 2, 100.0}) {
        // About +z it is pglRotateZ, and pglRotatePlane(0, 1) is pglRotateZ to the bit.
        EXPECT_EQ(pglRotate(0, 0, 1, angle), pglRotateZ(angle)) << angle;
        EXPECT_TRUE(sameBits(pglRotatePlane(0, 1, angle), pglRotateZ(angle))) << angle;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "axis (" << c.ax << ", " << c.ay << ", " << c.az << "), " << angle);
            EXPECT_EQ(pglRotate(c.ax, c.ay, c.az, angle), pglRotatePlane(c.i, c.j, angle));
        }
    }
}

TEST(PglRotate, fixesItsAxisAndTurnsRightHandedAboutIt) {
    // None of these axes is unit length; the builder must normalise them, and the test normalises
    // its own copy to compare.
    const std::array<double, 3> axes[] = {{1, 2, -2}, {-0.3, 0.1, 0.9}, {5, 5, 5}};
    const double angle = 0.8;
    for (const auto& a : axes) {
        SCOPED_TRACE(testing::Message() << "axis (" << a[0] << ", " << a[1] << ", " << a[2] << ")");
        const PGL4 r = pglRotate(a[0], a[1], a[2], angle);
        const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const HomVec4 axis{a[0] / n, a[1] / n, a[2] / n, 0};
        const HomVec4 fixed = r.apply(axis);
        EXPECT_NEAR(fixed.x, axis.x, 4 * EPS);
        EXPECT_NEAR(fixed.y, axis.y, 4 * EPS);
        EXPECT_NEAR(fixed.z, axis.z, 4 * EPS);
        // v ⊥ axis goes to cos·v + sin·(axis × v).
        HomVec4 v{axis.y, -axis.x, 0, 0};
        v = scaled(v, 1 / v.norm());
        const HomVec4 cross{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x, 0};
        const HomVec4 turned = r.apply(v);
        EXPECT_NEAR(turned.x, std::cos(angle) * v.x + std::sin(angle) * cross.x, 4 * EPS);
        EXPECT_NEAR(turned.y, std::cos(angle) * v.y + std::sin(angle) * cross.y, 4 * EPS);
        EXPECT_NEAR(turned.z, std::cos(angle) * v.z + std::sin(angle) * cross.z, 4 * EPS);
        // The rotation acts only on x, y and z: w is untouched and the origin (0, 0, 0, 3) stays
        // put exactly.
        EXPECT_EQ(turned.w, 0.0);
        EXPECT_EQ(r.apply({0, 0, 0, 3}), (HomVec4{0, 0, 0, 3}));
    }
}

// ---- Elliptic translation ---------------------------------------------------------------------------------------

TEST(PglTranslateElliptic, movesTheOriginByItsDistanceAlongTheDirection) {
    struct Case {
        double dx, dy, dz, distance;
    };
    // Directions of different lengths; {1e-200, 2e-200, 0} would underflow to 0 if squared
    // directly.
    const Case cases[] = {
        {1, 0, 0, 0.5}, {0, -3, 0, 1e-3}, {3, -4, 12, 1.2}, {-1, 1, 1, PI / 2}, {1e-200, 2e-200, 0, 0.9},
    };
    const HomVec4 origin{0, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.dx << ", " << c.dy << ", " << c.dz << ") by " << c.distance);
        const PGL4 m = pglTranslateElliptic(c.dx, c.dy, c.dz, c.distance);
        const HomVec4 moved = m.apply(origin);
        EXPECT_NEAR(p3_kernel::fsDistance(origin, moved), c.distance, 1e-12);
        // Along d itself, not -d: (sin·d, cos).
        const double n = std::hypot(c.dx / 1e-200, c.dy / 1e-200, c.dz / 1e-200) * 1e-200;
        const double s = std::sin(c.distance);
        EXPECT_NEAR(moved.x, s * (c.dx / n), 4 * EPS);
        EXPECT_NEAR(moved.y, s * (c.dy / n), 4 * EPS);
        EXPECT_NEAR(moved.z, s * (c.dz / n), 4 * EPS);
        // The moved origin's w must equal the kernel's cos of the distance exactly, not merely
        // within a tolerance.
        EXPECT_EQ(moved.w, p3_kernel::math::cos(launder(c.distance)));
        // A point orthogonal to d and to the origin stays.
        const HomVec4 aside{c.dy, -c.dx, 0, 0};
        const HomVec4 kept = m.apply(aside);
        EXPECT_NEAR(kept.x, aside.x, 4 * EPS * std::fabs(aside.x));
        EXPECT_NEAR(kept.y, aside.y, 4 * EPS * std::fabs(aside.y));
        EXPECT_NEAR(kept.z, 0.0, 4 * EPS * std::fabs(aside.x));
        EXPECT_NEAR(kept.w, 0.0, 4 * EPS * std::fabs(aside.x));
    }
}

TEST(PglTranslateElliptic, alongAnAxisIsTheRotationOfThatAxisWithW) {
    for (const double distance : {0.25, -1.0, 2.0}) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "axis " << k << ", " << distance);
            std::array<double, 3> d{};
            // Length 2 on axis k: the direction is normalised, so the result must equal the
            // unit-axis plane rotation bit for bit.
            d[static_cast<std::size_t>(k)] = 2.0;
            // w turns towards +e_k: the origin goes to (sin·e_k, cos).
            EXPECT_EQ(pglTranslateElliptic(d[0], d[1], d[2], distance), pglRotatePlane(3, k, distance));
            // Negating the direction reverses the turn, which is the plane rotation with its
            // indices swapped.
            EXPECT_EQ(pglTranslateElliptic(-d[0], -d[1], -d[2], distance), pglRotatePlane(k, 3, distance));
        }
    }
}

// ---- The view -------------------------------------------------------------------------------------------------

TEST(PglLookAt, sendsEyeToTheOriginTargetAheadAndUpUp) {
    for (const View& v : VIEWS) {
        SCOPED_TRACE(v.name);
        const PGL4 m = pglLookAt(v.eye, v.target, v.up);
        // Each image compared with its own norm: the matrix is orthogonal, so the norm is kept.
        const HomVec4 e = m.apply(v.eye);
        const double en = length(v.eye);
        EXPECT_NEAR(e.x, 0.0, 4 * EPS * en);
        EXPECT_NEAR(e.y, 0.0, 4 * EPS * en);
        EXPECT_NEAR(e.z, 0.0, 4 * EPS * en);
        EXPECT_GT(e.w, 0.0);

        // A target on the far side is replaced by its antipode. For "target on the far side",
        // target·eye is -0.6 - 0.2 - 0.3 - 1 = -2.1, so (2, -1, 3, 1) is the target that must end
        // up ahead.
        const HomVec4 target = v.target.dot(v.eye) < 0 ? -v.target : v.target;
        const HomVec4 t = m.apply(target);
        const double tn = length(v.target);
        EXPECT_NEAR(t.x, 0.0, 4 * EPS * tn);
        EXPECT_NEAR(t.y, 0.0, 4 * EPS * tn);
        // "Ahead" means negative z, as in the identity view, which looks along -z.
        EXPECT_LT(t.z, 0.0);
        EXPECT_GE(t.w, 0.0);

        // up must land in the y half-plane: zero x and positive y.
        const HomVec4 u = m.apply(v.up);
        EXPECT_NEAR(u.x, 0.0, 4 * EPS * length(v.up));
        EXPECT_GT(u.y, 0.0);
    }
}

TEST(PglLookAt, isRightHanded) {
    // Looking from the origin along -z with y up is the identity; looking along +x, +z is to the right.
    const PGL4 ahead = pglLookAt({0, 0, 0, 1}, {0, 0, -1, 1}, {0, 1, 0, 0});
    const PGL4 along_x = pglLookAt({0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 0});
    // Looking along -z with y up must reproduce the identity within 1e-15.
    EXPECT_TRUE(p3_kernel::isSameTransform(ahead, PGL4::identity(), 1e-15));
    const HomVec4 right = along_x.apply({0, 0, 1, 0});
    EXPECT_NEAR(right.x, 1.0, 4 * EPS);
    EXPECT_NEAR(along_x.apply({1, 0, 0, 0}).z, -1.0, 4 * EPS);
}

// ---- Projections ------------------------------------------------------------------------------------------------

TEST(PglPerspective, storesTheLibraryFocalLengthAndKeepsTheImageUpright) {
    for (const double fov : {PI / 3, 1.0, 3.0}) {
        for (const double aspect : {1.0, 16.0 / 9.0}) {
            SCOPED_TRACE(testing::Message() << fov << ", " << aspect);
            // f comes from the kernel's tan on a laundered angle, so the expected entries have the
            // same bits as the builder's.
            const double f = 1.0 / p3_kernel::math::tan(launder(fov) / 2);
            const PGL4 p = pglPerspective(fov, aspect);
            EXPECT_TRUE(
                sameBits(p, PGL4::fromRowMajor({{{f / aspect, 0, 0, 0}, {0, f, 0, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}})));
            EXPECT_NEAR(p.det(), f * f / aspect, 4 * EPS * (f * f / aspect));
            // Straight ahead goes to the centre; the top right corner of the frustum to (1, 1), y up.
            EXPECT_EQ(p.apply({0, 0, -1, 1}), (HomVec4{0, 0, 1, 1}));
            const double h = std::tan(fov / 2);
            // At depth 5, x = aspect·h·5 maps to (f / aspect)·aspect·h·5 = 5, since f = 1/h, and w
            // = 5, giving 1.
            const HomVec4 corner = p.apply({aspect * h * 5, h * 5, -5, 1});
            EXPECT_NEAR(corner.x / corner.w, 1.0, 4 * EPS);
            EXPECT_NEAR(corner.y / corner.w, 1.0, 4 * EPS);
            // Reversed depth without a far plane: z/w falls with distance and stays positive.
            const HomVec4 near_point = p.apply({0, 0, -2, 1});
            const HomVec4 far_point = p.apply({0, 0, -2e6, 1});
            EXPECT_GT(near_point.z / near_point.w, far_point.z / far_point.w);
            EXPECT_GT(far_point.z / far_point.w, 0.0);
        }
    }
}

TEST(PglPerspective, withPlanesMapsNearToZeroAndFarToOne) {
    // The planes {10, 0.5}, with near beyond far, must still build.
    const std::array<double, 2> planes[] = {{0.1, 100}, {1, 2}, {1e-3, 1e9}, {10, 0.5}};
    for (const auto& [near, far] : planes) {
        SCOPED_TRACE(testing::Message() << near << ", " << far);
        const PGL4 p = pglPerspective(1.2, 1.5, near, far);
        const PGL4 infinite = pglPerspective(1.2, 1.5);
        EXPECT_EQ(p.get(0, 0), infinite.get(0, 0));
        EXPECT_EQ(p.get(1, 1), infinite.get(1, 1));
        const HomVec4 at_near = p.apply({0, 0, -near, 1});
        const HomVec4 at_far = p.apply({0, 0, -far, 1});
        // Depth at the near plane is 0 and depth at the far plane is 1, each within 4 ulps.
        EXPECT_NEAR(at_near.z / at_near.w, 0.0, 4 * EPS);
        EXPECT_NEAR(at_far.z / at_far.w, 1.0, 4 * EPS);
        // w_out is -z, so a point at depth far must give w exactly equal to far.
        EXPECT_EQ(at_far.w, far);
    }
}

// ---- The eye of a camera ----------------------------------------------------------------------------------------

static_assert(eyePoint(PGL4::identity()) == HomVec4{0, 0, 1, 0});

TEST(EyePoint, evaluatesTheMinorsInTheirDocumentedOrder) {
    // Entries whose products round, so that another grouping would show in the last bits.
    const PGL4 m = PGL4::fromRowMajor(
        {{{0.1, -0.7, 1.3, 0.37}, {2.9, 0.11, -0.53, 1.7}, {5.0, 6.0, 7.0, 8.0}, {-0.23, 1.9, 0.61, -3.1}}});
    // r2 holds the matrix's row 3: the eye is built from rows 0, 1 and 3 only.
    const std::array<double, 4> r0 = {0.1, -0.7, 1.3, 0.37};
    const std::array<double, 4> r1 = {2.9, 0.11, -0.53, 1.7};
    const std::array<double, 4> r2 = {-0.23, 1.9, 0.61, -3.1};
    double expected[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        // The three columns other than i, in ascending order; for i = 1 these are {0, 2, 3}.
        std::size_t k[3] = {};
        std::size_t n = 0;
        for (std::size_t col = 0; col < 4; ++col) {
            if (col != i) k[n++] = col;
        }
        // Grouping fixed as (a - b) + c. A different association would change the last bits for
        // these rounding entries.
        const double minor = (r0[k[0]] * (r1[k[1]] * r2[k[2]] - r1[k[2]] * r2[k[1]]) -
                              r0[k[1]] * (r1[k[0]] * r2[k[2]] - r1[k[2]] * r2[k[0]])) +
                             r0[k[2]] * (r1[k[0]] * r2[k[1]] - r1[k[1]] * r2[k[0]]);
        // Cofactor signs alternate +, -, +, - across the four columns.
        expected[i] = i % 2 == 0 ? minor : -minor;
    }
    const HomVec4 eye = eyePoint(m);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(eye.x), std::bit_cast<std::uint64_t>(expected[0]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(eye.y), std::bit_cast<std::uint64_t>(expected[1]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(eye.z), std::bit_cast<std::uint64_t>(expected[2]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(eye.w), std::bit_cast<std::uint64_t>(expected[3]));
    // It is what the matrix sends to the centre of projection.
    const HomVec4 centre = m.apply(eye);
    EXPECT_NEAR(centre.x, 0.0, 1e-14);
    EXPECT_NEAR(centre.y, 0.0, 1e-14);
    EXPECT_NEAR(centre.w, 0.0, 1e-14);
    EXPECT_GT(std::fabs(centre.z), 1.0);
}

TEST(EyePoint, ofACameraIsItsEye) {
    for (const View& v : VIEWS) {
        SCOPED_TRACE(v.name);
        const PGL4 view = pglLookAt(v.eye, v.target, v.up);
        // eyePoint's result is compared as a point with the unit-norm eye, so its scale does not
        // matter.
        const HomVec4 eye = scaled(v.eye, 1 / length(v.eye));
        // Both the infinite-far projection and the one with near and far planes must leave the eye
        // recoverable.
        EXPECT_TRUE(eyePoint(pglPerspective(1.0, 1.25) * view).isSamePoint(eye, 1e-15));
        EXPECT_TRUE(eyePoint(pglPerspective(0.5, 0.8, 0.01, 1000) * view).isSamePoint(eye, 1e-15));
    }
}

// ---- Input nothing can be built from ----------------------------------------------------------------------------

TEST(CameraBuilders, giveSixteenNaNsForDegenerateInput) {
    // A valid base configuration: each case below breaks exactly one input.
    const HomVec4 eye{1, 2, 3, 1};
    const HomVec4 target{-1, 0, 2, 1};
    const HomVec4 up{0, 1, 0, 0};
    const struct {
        const char* name;
        PGL4 m;
    } cases[] = {
        {"rotate about a zero axis", pglRotate(0, 0, 0, 1)},
        {"rotate about a NaN axis", pglRotate(QNAN, 1, 0, 1)},
        {"rotate about an infinite axis", pglRotate(INF, 0, 0, 1)},
        {"plane i == j", pglRotatePlane(2, 2, 1)},
        {"plane i below 0", pglRotatePlane(-1, 2, 1)},
        {"plane j above 3", pglRotatePlane(0, 4, 1)},
        {"translate along zero", pglTranslateElliptic(0, 0, 0, 1)},
        {"translate along NaN", pglTranslateElliptic(0, QNAN, 0, 1)},
        {"eye zero", pglLookAt({0, 0, 0, 0}, target, up)},
        {"eye NaN", pglLookAt({QNAN, 0, 0, 1}, target, up)},
        {"eye infinite", pglLookAt({INF, 0, 0, 1}, target, up)},
        {"target zero", pglLookAt(eye, {0, 0, 0, 0}, up)},
        {"target is eye", pglLookAt(eye, eye, up)},
        {"target is 3 eye", pglLookAt(eye, scaled(eye, 3), up)},
        {"target is -eye", pglLookAt(eye, -eye, up)},
        {"target 1e-13 radians from eye", pglLookAt({0, 0, 0, 1}, {1e-13, 0, 0, 1}, up)},
        {"up zero", pglLookAt(eye, target, {0, 0, 0, 0})},
        {"up is eye", pglLookAt(eye, target, eye)},
        {"up in the span of eye and target", pglLookAt(eye, target, {1, 4, 8, 3})},
        {"fov 0", pglPerspective(0, 1)},
        {"fov negative", pglPerspective(-1, 1)},
        {"fov above pi", pglPerspective(3.2, 1)},
        {"fov NaN", pglPerspective(QNAN, 1)},
        {"fov subnormal", pglPerspective(1e-310, 1)},
        {"aspect 0", pglPerspective(1, 0)},
        {"aspect negative", pglPerspective(1, -1)},
        {"aspect infinite", pglPerspective(1, INF)},
        {"aspect NaN", pglPerspective(1, QNAN)},
        {"aspect tiny", pglPerspective(1, 1e-308)},
        {"planes: bad fov", pglPerspective(0, 1, 0.1, 10)},
        {"near 0", pglPerspective(1, 1, 0, 10)},
        {"near negative", pglPerspective(1, 1, -1, 10)},
        {"near == far", pglPerspective(1, 1, 2, 2)},
        {"far infinite", pglPerspective(1, 1, 0.1, INF)},
        {"far NaN", pglPerspective(1, 1, 0.1, QNAN)},
        {"near times far overflows", pglPerspective(1, 1, 1e200, 1e250)},
        {"near times far underflows", pglPerspective(1, 1, 1e-200, 2e-200)},
    };
    // Every listed input must yield sixteen NaNs rather than a partly built matrix.
    for (const auto& c : cases) EXPECT_TRUE(allNaN(c.m)) << c.name;
    // The boundary cases that still build a camera.
    EXPECT_FALSE(allNaN(pglPerspective(PI, 1)));
    EXPECT_FALSE(allNaN(pglLookAt({0, 0, 0, 1}, {1e-11, 0, 0, 1}, up)));
}

}  // namespace
