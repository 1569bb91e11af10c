#include "p3_kernel/fs_distance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "p3_kernel/math.hpp"

namespace {

using p3_kernel::fsDistance;
using p3_kernel::HomVec4;
using p3_kernel::sFromW;
using p3_kernel::wFromDistance;

constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double PI = 3.141592653589793;
constexpr double R = 5838400.0;  // the world radius in metres

static_assert(p3_kernel::R_VOLDAN_KM == 5838.4);
static_assert(p3_kernel::R_VOLDAN_KM * 1000 == R);
static_assert(noexcept(fsDistance({}, {})) && noexcept(wFromDistance(0, 1)) && noexcept(sFromW(0, 1)));

// Hides a value from the optimiser, so that a standard function applied to it runs in the C library at run time
// instead of being folded by the compiler.
double launder(double v) {
    volatile double hidden = v;
    return hidden;
}

double ownAcos(double x) { return p3_kernel::math::acos(launder(x)); }

// Identical bits, so 0 and -0 differ; any NaN matches any NaN.
testing::AssertionResult sameBits(double actual, double expected) {
    if ((std::isnan(actual) && std::isnan(expected)) ||
        std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << std::hexfloat << actual << " is not " << expected;
}

// ---- fsDistance ------------------------------------------------------------------------------------------------

struct DistanceCase {
    std::string_view name;
    HomVec4 a;
    HomVec4 b;
    double expected;
    double tol;  // 0: bit for bit
};

TEST(FsDistance, cases) {
    const double below_1e15 = std::nextafter(1e-15, 0.0);
    const DistanceCase cases[] = {
        {"same vector", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0},
        {"negated vector", {1, 2, 3, 4}, {-1, -2, -3, -4}, 0, 0},
        {"multiple of the vector", {3, 0, 0, 4}, {15, 0, 0, 20}, 0, 0},
        // 2 / (sqrt(2)·sqrt(2)) rounds to 1 - 2^-52: the angle is about 2.1e-8, not 0.
        {"same vector, quotient just below 1", {1, 0, 0, 1}, {1, 0, 0, 1}, ownAcos(1 - 0x1p-52), 0},
        // The quotient rounds above 1; without the cap acos would give NaN.
        {"same vector, quotient above 1 is capped", {1, 1, 1, 3}, {1, 1, 1, 3}, 0, 0},
        {"angle 1e-9 is lost to rounding", {1, 0, 0, 0}, {1, 1e-9, 0, 0}, 0, 0},
        {"orthogonal", {1, 0, 0, 0}, {0, 1, 0, 0}, ownAcos(0), 0},
        {"normalised diagonal", {1, 0, 0, 0}, HomVec4::init(1, 0, 0, 1).normalize(), PI / 4, 1e-15},
        {"unnormalised diagonal", {1, 0, 0, 0}, {1, 0, 0, 1}, PI / 4, 1e-15},
        // Without the absolute value this would be 3π/4.
        {"negative inner product", {1, 0, 0, 0}, {-1, 1, 0, 0}, PI / 4, 1e-15},
        // |d| / (n1·n2) is 0x1.279a74590331cp-2 here, while (|d| / n1) / n2 is one unit above.
        {"product of the norms divides once", {0, 0, 0, 3}, {-3, -1, -1, -1}, ownAcos(0x1.279a74590331cp-2), 0},
        {"zero vector", {0, 0, 0, 0}, {0, 1, 0, 0}, 0, 0},
        {"norm exactly 1e-15 is measured", {1e-15, 0, 0, 0}, {0, 1, 0, 0}, ownAcos(0), 0},
        {"norm just below 1e-15", {below_1e15, 0, 0, 0}, {0, 1, 0, 0}, 0, 0},
        {"squares underflow to a zero norm", {0, 0, 1e-200, 0}, {1, 0, 0, 0}, 0, 0},
        {"NaN coordinate: quotient NaN becomes 1", {1, QNAN, 0, 0}, {0, 1, 0, 0}, 0, 0},
        {"infinite coordinate: inf·0 in the inner product is NaN", {INF, 0, 0, 0}, {0, 1, 0, 0}, 0, 0},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const double d : {fsDistance(c.a, c.b), fsDistance(c.b, c.a)}) {
            if (c.tol == 0) {
                EXPECT_TRUE(sameBits(d, c.expected));
            } else {
                EXPECT_NEAR(d, c.expected, c.tol);
            }
        }
    }
}

// ---- wFromDistance and sFromW ----------------------------------------------------------------------------------

struct ConversionCase {
    std::string_view name;
    double actual;
    double expected;
    double tol;  // 0: bit for bit
};

TEST(WorldSphere, conversions) {
    const ConversionCase cases[] = {
        {"W of distance 0", wFromDistance(0, R), 1, 0},
        {"W of half the circumference", wFromDistance(PI * R, R), 0, 1e-15},
        {"W of the full circumference", wFromDistance(2 * PI * R, R), -1, 1e-15},
        {"W is even in s", wFromDistance(-12345.5, R), wFromDistance(12345.5, R), 0},
        {"W of a NaN distance", wFromDistance(QNAN, R), QNAN, 0},
        // s / inf is 0; halving s or s / R instead would give cos(0.5).
        {"W: 2·R is formed first and overflows", wFromDistance(1e308, 1e308), 1, 0},
        {"s of W = 1", sFromW(1, R), 0, 0},
        {"s of W = 0", sFromW(0, R), PI * R, 1e-7},
        {"s of W = -0", sFromW(-0.0, R), sFromW(0, R), 0},
        {"s of W = -1", sFromW(-1, R), 2 * PI * R, 1e-7},
        {"W above 1 is clamped", sFromW(1.5, R), 0, 0},
        {"W just above 1 is clamped", sFromW(std::nextafter(1.0, 2.0), R), 0, 0},
        {"W below -1 is clamped", sFromW(-3, R), sFromW(-1, R), 0},
        {"infinite W is clamped", sFromW(INF, R), 0, 0},
        {"negative infinite W is clamped", sFromW(-INF, R), sFromW(-1, R), 0},
        {"NaN W gives 0", sFromW(QNAN, R), 0, 0},
        // inf · acos(0.9) is inf; 2 · (R · acos(0.9)) would be finite.
        {"s: 2·R is formed first and overflows", sFromW(0.9, 1e308), INF, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tol == 0) {
            EXPECT_TRUE(sameBits(c.actual, c.expected));
        } else {
            EXPECT_NEAR(c.actual, c.expected, c.tol);
        }
    }
}

TEST(WorldSphere, roundTripOnTheWorldSphere) {
    EXPECT_NEAR(wFromDistance(1000, R), 0.9999999963, 1e-10);
    // acos magnifies the rounding of W near 1: 1000 m come back only to within about 1e-5 m.
    for (const double s : {1000.0, 1e6, PI * R, 1.9 * PI * R}) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(sFromW(wFromDistance(s, R), R), s, 0.01);
    }
}

// ---- Literal arguments -----------------------------------------------------------------------------------------

struct LiteralCase {
    std::string_view name;
    double literal;    // the call with arguments the compiler knows
    double laundered;  // the same call with arguments it cannot know
    double expected;   // the correctly rounded value
};

// The kernel's cos and acos are its own: the same value whether or not the compiler knows the arguments, and on
// every C library. Here they are the correctly rounded values, which some C libraries miss by one unit in the last
// place (glibc 2.36 runs cos(0x1.921fb54442d19p+0) to -0x1.72cece675d1fcp-53, acos(0x1.6061efecf8ae8p-1) to
// 0x1.9f9a90d02f856p-1 and acos(0.8125) to 0x1.3ea71520cf3d4p-1).
TEST(WorldSphere, literalArgumentsGiveTheRunTimeValue) {
    const LiteralCase cases[] = {
        {"cos: W of half the circumference", wFromDistance(3.141592653589793 * 5838400.0, 5838400.0),
         wFromDistance(launder(3.141592653589793 * 5838400.0), launder(5838400.0)), -0x1.72cece675d1fdp-53},
        // The quotient 3 / sqrt(19) is 0x1.6061efecf8ae8p-1.
        {"acos: fsDistance", fsDistance({1, 0, 0, 0}, {3, 3, 1, 0}),
         fsDistance({launder(1), 0, 0, 0}, {launder(3), 3, 1, 0}), 0x1.9f9a90d02f857p-1},
        {"acos: sFromW", sFromW(0.8125, 5838400.0), sFromW(launder(0.8125), launder(5838400.0)),
         (2.0 * 5838400.0) * 0x1.3ea71520cf3d3p-1},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.literal, c.laundered));
        EXPECT_TRUE(sameBits(c.literal, c.expected)) << std::hexfloat << c.literal;
    }
}

}  // namespace
