#include "p3_kernel/builders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "p3_kernel/math.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_kernel::pglFromHomogeneous;
using p3_kernel::pglRotateZ;
using p3_kernel::pglScale;
using p3_kernel::pglTranslate;
using p3_kernel::RowMajor4x4;

constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double PI = 3.141592653589793;
constexpr double MAX_DOUBLE = std::numeric_limits<double>::max();
constexpr double TINY = std::numeric_limits<double>::denorm_min();

// Hides a value from the optimiser, so that a standard function applied to it runs in the C library at run time
// instead of being folded by the compiler.
double launder(double v) {
    volatile double hidden = v;
    return hidden;
}

// The sixteen stored entries as bit patterns: distinguishes 0 from -0, and compares NaN by its bits.
constexpr std::array<std::uint64_t, 16> bits(const PGL4& m) {
    return std::bit_cast<std::array<std::uint64_t, 16>>(m.data);
}

testing::AssertionResult sameBits(const PGL4& actual, const PGL4& expected) {
    for (std::size_t i = 0; i < 16; ++i) {
        const double a = actual.data[i];
        const double e = expected.data[i];
        if (!(std::isnan(a) && std::isnan(e)) && std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(e)) {
            return testing::AssertionFailure() << "data[" << i << "]: " << std::hexfloat << a << " is not " << e;
        }
    }
    return testing::AssertionSuccess();
}

// ---- Translation and scale: constant expressions, exact --------------------------------------------------------

// Storage order as the table fixes it, with +0.0 zeros: bits() tells them from -0.0.
static_assert(bits(pglTranslate(10, 20, 30)) == bits(PGL4::init({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1})));
static_assert(bits(pglScale(2, 3, 4)) == bits(PGL4::init({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1})));
static_assert(bits(pglTranslate(0, 0, 0)) == bits(PGL4::identity()));
static_assert(bits(pglScale(1, 1, 1)) == bits(PGL4::identity()));
// Arguments go in unchanged: no normalisation, no check, signs of zeros kept.
static_assert(bits(pglTranslate(-0.0, INF, QNAN)) ==
              bits(PGL4::init({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0, INF, QNAN, 1})));
static_assert(bits(pglScale(-0.0, -INF, QNAN)) ==
              bits(PGL4::init({-0.0, 0, 0, 0, 0, -INF, 0, 0, 0, 0, QNAN, 0, 0, 0, 0, 1})));

// The translation sits in column 3 and is scaled by w, so points at infinity do not move.
static_assert(pglTranslate(10, 20, 30).apply({1, 2, 3, 1}) == HomVec4{11, 22, 33, 1});
static_assert(pglTranslate(10, 20, 30).apply({1, 2, 3, 0}) == HomVec4{1, 2, 3, 0});
static_assert(pglTranslate(1, 2, 3).apply({1, 1, 1, 2}) == HomVec4{3, 5, 7, 2});
static_assert(pglScale(2, 3, 4).apply({1, -1, 0.5, 7}) == HomVec4{2, -3, 2, 7});

static_assert(pglScale(2, 3, 4).det() == 24);
static_assert(pglScale(-1, 1, 1).det() == -1);
static_assert(pglScale(0, 1, 1).det() == 0);
static_assert(pglTranslate(-5, 1e300, 7).det() == 1);

static_assert(noexcept(pglTranslate(0, 0, 0)) && noexcept(pglScale(1, 1, 1)) && noexcept(pglRotateZ(0)));

// ---- Rotation about z ------------------------------------------------------------------------------------------

TEST(PglRotateZ, angleZeroIsIdentityWithNegativeZeroAtRow0Column1) {
    const PGL4 r = pglRotateZ(launder(0.0));
    EXPECT_EQ(r, PGL4::identity());
    // -s with s = +0: an exact negation, where 0.0 - s would give +0.0.
    EXPECT_TRUE(sameBits(r, PGL4::init({1, 0, 0, 0, -0.0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
    // sin(-0) is -0, so the signs swap.
    EXPECT_TRUE(sameBits(pglRotateZ(launder(-0.0)), PGL4::init({1, -0.0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
}

TEST(PglRotateZ, storesCosineAndSineInStorageOrder) {
    const double angles[] = {PI / 4, -3.0, 100.0, 1e6, 1e300, INF, QNAN};
    for (const double angle : angles) {
        SCOPED_TRACE(angle);
        const double c = p3_kernel::math::cos(launder(angle));
        const double s = p3_kernel::math::sin(launder(angle));
        EXPECT_TRUE(
            sameBits(pglRotateZ(launder(angle)), PGL4::init({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
    }
}

TEST(PglRotateZ, positiveAngleTurnsXTowardsY) {
    const double c = p3_kernel::math::cos(launder(PI / 2));  // about 6.1e-17: cos of the double nearest pi/2 is not 0
    const PGL4 r = pglRotateZ(launder(PI / 2));
    const HomVec4 x_image = r.apply({1, 0, 0, 1});
    const HomVec4 y_image = r.apply({0, 1, 0, 1});
    EXPECT_EQ(x_image, (HomVec4{c, 1, 0, 1}));
    EXPECT_EQ(y_image, (HomVec4{-1, c, 0, 1}));
    EXPECT_EQ(r.apply({0, 0, -2, 3}), (HomVec4{0, 0, -2, 3}));
}

TEST(PglRotateZ, determinantIsOneWithin1e14) {
    std::vector<double> angles = {1e3, -1e6, 1e15, 1e300, std::numeric_limits<double>::max()};
    for (int i = -700; i <= 700; ++i) angles.push_back(i * 0.00917 * PI);
    for (const double angle : angles) {
        SCOPED_TRACE(angle);
        EXPECT_NEAR(pglRotateZ(angle).det(), 1.0, 1e-14);
    }
}

TEST(PglRotateZ, compositionAddsAnglesWithin1e12) {
    // a and b run over [-pi, pi] on two different grids, so that the sums do not repeat.
    double worst = 0.0;
    for (int i = 0; i <= 60; ++i) {
        for (int j = 0; j < 60; ++j) {
            const double a = -PI + i * (2 * PI / 60);
            const double b = PI - j * (2 * PI / 59.5);
            const PGL4 product = p3_kernel::mul(pglRotateZ(a), pglRotateZ(b));
            const PGL4 sum = pglRotateZ(a + b);
            for (std::size_t k = 0; k < 16; ++k) worst = std::max(worst, std::fabs(product.data[k] - sum.data[k]));
        }
    }
    EXPECT_LE(worst, 1e-12);
}

// The compiler folds cos and sin of a literal with correctly rounded arithmetic, while the C library is off by one
// unit in the last place for these angles (glibc 2.36: cos(0.473) folds to 0x1.c7c907eb6a1bdp-1 and runs to
// ...1bep-1; sin(0.259) folds to 0x1.0642c1d85096fp-2 and runs to ...96ep-2). The rotation must give the library's
// value either way, so a literal angle must not reach an inlined, folded cos or sin.
// A rotation built in constant evaluation has the run-time bits: the kernel's cos and sin are its own.
TEST(PglRotateZ, constantEvaluationGivesTheRunTimeBits) {
    constexpr PGL4 literal_cos = pglRotateZ(0.473);
    constexpr PGL4 literal_sin = pglRotateZ(0.259);
    EXPECT_TRUE(sameBits(literal_cos, pglRotateZ(launder(0.473))));
    EXPECT_TRUE(sameBits(literal_sin, pglRotateZ(launder(0.259))));
    EXPECT_EQ(literal_cos.data[0], p3_kernel::math::cos(launder(0.473)));
    EXPECT_EQ(literal_sin.data[1], p3_kernel::math::sin(launder(0.259)));
}

// ---- pglFromHomogeneous ----------------------------------------------------------------------------------------

constexpr RowMajor4x4 SELF_CHECK_ROWS = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}};
constexpr PGL4 FROM_HOMOGENEOUS = pglFromHomogeneous(SELF_CHECK_ROWS);
static_assert(bits(FROM_HOMOGENEOUS) == bits(PGL4::fromRowMajor(SELF_CHECK_ROWS)));
static_assert(FROM_HOMOGENEOUS.det() == 120);
// Row-major input: the entry in row 0, column 3 lands in column 3 of the storage.
static_assert(pglFromHomogeneous({{{1, 0, 0, 7}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}) == pglTranslate(7, 0, 0));

static_assert(!p3_kernel::detail::isNumericallySingular(SELF_CHECK_ROWS));
static_assert(p3_kernel::detail::isNumericallySingular({{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}}));

struct SingularCase {
    std::string_view name;
    RowMajor4x4 m;
    bool singular;
};

RowMajor4x4 diagonal(double a, double b, double c, double d) {
    return {{{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}}};
}

// Unit rows except the last, (0, 0, 1, delta): the determinant is delta and every row norm rounds to 1, so
// |det| / Π‖row_i‖ is delta.
RowMajor4x4 ratio(double delta) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, delta}}}; }

// Every entry times `factor`.
RowMajor4x4 scaled(RowMajor4x4 m, double factor) {
    for (auto& row : m) {
        for (double& e : row) e *= factor;
    }
    return m;
}

TEST(PglFromHomogeneous, singularityCriterion) {
    // 1e-12 squares to exactly 1e-24, so this ratio sits on the threshold.
    ASSERT_EQ(1e-12 * 1e-12, 1e-24);
    const SingularCase cases[] = {
        {"self-check diagonal", SELF_CHECK_ROWS, false},
        {"identity", diagonal(1, 1, 1, 1), false},
        {"negative determinant", diagonal(-1, 1, 1, 1), false},
        {"permutation", {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}}}, false},
        {"zero first row", {{{0, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}}}, true},
        {"zero last row", {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 0}}}, true},
        {"zero column", {{{1, 2, 0, 4}, {5, 6, 0, 8}, {9, 1, 0, 2}, {3, 4, 0, 6}}}, true},
        {"two equal integer rows", {{{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {0, 0, 0, 1}}}, true},
        // Row 2 is row 0 + row 1 in decimal but not in binary: det is -2^-55, not 0.
        {"rows dependent only on paper",
         {{{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}, {0.6, 0.8, 1.0, 1.2}, {1, 0, 0, 1}}},
         true},
        {"ratio exactly 1e-12 is singular", ratio(1e-12), true},
        {"ratio one ulp above 1e-12", ratio(std::nextafter(1e-12, 1.0)), false},
        {"ratio 1e-13", ratio(1e-13), true},
        // The ratio ignores the scale of each row: an absolute threshold on det would reject these.
        {"one tiny row", diagonal(1, 1, 1, 1e-30), false},
        {"one large row", diagonal(1, 1e30, 1, 1), false},
        // A transformation is the same at any scale: where det, its square, a row's squared norm or their
        // product would leave the doubles' range unscaled, a regular matrix is still regular.
        {"uniform scale 1e41: det squared would overflow", diagonal(1e41, 1e41, 1e41, 1e41), false},
        {"uniform scale 1e42: bound would overflow", diagonal(1e42, 1e42, 1e42, 1e42), false},
        {"uniform scale 1e-35", diagonal(1e-35, 1e-35, 1e-35, 1e-35), false},
        {"uniform scale 1e-36: bound would underflow", diagonal(1e-36, 1e-36, 1e-36, 1e-36), false},
        {"uniform scale of the largest double", diagonal(MAX_DOUBLE, MAX_DOUBLE, MAX_DOUBLE, MAX_DOUBLE), false},
        {"uniform scale of the smallest subnormal", diagonal(TINY, TINY, TINY, TINY), false},
        {"row squares would overflow", diagonal(1e155, 1, 1, 1), false},
        {"row squares would underflow to 0", diagonal(1e-170, 1, 1, 1), false},
        {"row squares would be subnormal", diagonal(1e100, 1e-160, 1, 1), false},
        {"partial product would overflow", diagonal(1e150, 1e150, 1e-150, 1e-150), false},
        {"partial product would be subnormal", diagonal(1e-145, 1e150, 1, 1), false},
        {"rows from the smallest subnormal to the largest double", diagonal(TINY, MAX_DOUBLE, 1e-300, 1e300), false},
        // Entries far below their row's largest may lose bits, or vanish, when the row is brought to unit size;
        // they are far below 1e-12 of the row, so the verdict does not depend on them.
        {"tiny entries beside the largest double",
         {{{MAX_DOUBLE, TINY, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
         false},
        // Singular stays singular at any scale.
        {"two equal rows at 1e300",
         {{{1e300, 2e300, 0, 0}, {0, 0, 1e300, 0}, {1e300, 2e300, 0, 0}, {0, 0, 0, 1}}},
         true},
        {"two equal rows at 1e-300",
         {{{1e-300, 2e-300, 0, 0}, {0, 0, 1e-300, 0}, {1e-300, 2e-300, 0, 0}, {0, 0, 0, 1}}},
         true},
        {"zero row among rows of the largest double", diagonal(MAX_DOUBLE, MAX_DOUBLE, 0, MAX_DOUBLE), true},
        {"ratio 1e-13 at scale 1e300", scaled(ratio(1e-13), 1e300), true},
        {"ratio 1e-11 at scale 1e-300", scaled(ratio(1e-11), 1e-300), false},
        {"NaN entry", {{{1, 0, 0, 0}, {0, 1, QNAN, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, true},
        {"infinite entry", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {INF, 0, 0, 1}}}, true},
        {"negative infinite entry beside the largest double", diagonal(MAX_DOUBLE, -INF, 1, 1), true},
    };
    for (const SingularCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p3_kernel::detail::isNumericallySingular(c.m), c.singular);
    }
}

// Scaling one row by a power of two changes det and that row's norm by the same exact factor, so the verdict on a
// matrix must not change, wherever in the doubles' range the row ends up.
TEST(PglFromHomogeneous, verdictIgnoresThePowerOfTwoEachRowIsScaledBy) {
    const RowMajor4x4 matrices[] = {
        SELF_CHECK_ROWS,
        {{{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {0, 0, 0, 1}}},
        {{{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}, {0.6, 0.8, 1.0, 1.2}, {1, 0, 0, 1}}},
        {{{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}, {0.6, 0.8, 1.0, 1.25}, {1, 0, 0, 1}}},
        ratio(1e-12),
        ratio(std::nextafter(1e-12, 1.0)),
        ratio(1e-11),
        {{{3, -1, 4, 1}, {-5, 9, 2, -6}, {5, 3, -5, 8}, {9, -7, 9, 3}}},
    };
    // Exponents that keep every non-zero entry (1e-12 to 9) a normal double, so that each scaled entry is exact.
    const int exponents[] = {-980, -700, -300, -53, -1, 1, 60, 400, 1019};
    for (const RowMajor4x4& m : matrices) {
        const bool verdict = p3_kernel::detail::isNumericallySingular(m);
        for (std::size_t row = 0; row < 4; ++row) {
            for (const int e : exponents) {
                SCOPED_TRACE(testing::Message() << "row " << row << " times 2^" << e);
                RowMajor4x4 moved = m;
                for (double& entry : moved[row]) entry = std::ldexp(entry, e);
                EXPECT_EQ(p3_kernel::detail::isNumericallySingular(moved), verdict);
            }
        }
    }
}

// In a constant expression, at the ends of the range; the result is the unscaled matrix, bit for bit.
constexpr RowMajor4x4 EXTREME_ROWS = {
    {{MAX_DOUBLE, 1, 0, 0}, {0, TINY, 0, 0}, {0, 0, 1e-300, 0}, {0, 0, 3e300, -1e300}}};
static_assert(bits(pglFromHomogeneous(EXTREME_ROWS)) == bits(PGL4::fromRowMajor(EXTREME_ROWS)));
static_assert(!p3_kernel::detail::isNumericallySingular(EXTREME_ROWS));
static_assert(
    p3_kernel::detail::isNumericallySingular({{{1e300, 0, 0, 0}, {0, 1e300, 0, 0}, {0, 0, 1e300, 0}, {0, 0, 0, 0}}}));
static_assert(p3_kernel::detail::isNumericallySingular({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, QNAN}}}));

}  // namespace
