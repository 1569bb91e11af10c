/*
 * Tests HomVec4, a homogeneous vector of four doubles, by pinning the exact floating-point result
 * of each operation. Static assertions fix the byte layout, the AffineCard values and which calls
 * work in constant evaluation. Table-driven tests then cover dot, norm, normalize, cartesian3, the
 * same-point and antipodal tests, and pickBestCard. Each row is compared bit for bit through the
 * sameBits overloads, which flatten a double or a HomVec4 into a std::array and report the first
 * coordinate that differs. Boundary rows use the double just below each threshold, so a test fails
 * if a strict comparison becomes non-strict or the reverse.
 */
#include "p3_kernel/hom_vec4.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace {

using p3_kernel::AffineCard;
using p3_kernel::HomVec4;

// NaN and infinity go in as coordinates to pin how each operation propagates or absorbs them.
constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The next doubles below the two thresholds; a non-strict comparison would treat them like the threshold itself.
const double BELOW_1E15 = std::nextafter(1e-15, 0.0);
// W_EPS is asserted below to be 1e-6; this value sits on the "at infinity" side of the |w| test in
// cartesian3.
const double BELOW_W_EPS = std::nextafter(p3_kernel::W_EPS, 0.0);

// ---- Layout and constant evaluation ---------------------------------------------------------------------------

// The GPU format homvec4_f64 copies HomVec4 byte for byte: four doubles x, y, z, w, no padding.
static_assert(sizeof(HomVec4) == 32 && alignof(HomVec4) == 8);
// offsetof is only guaranteed for standard-layout types, and a byte-for-byte copy needs trivial
// copyability.
static_assert(std::is_trivially_copyable_v<HomVec4> && std::is_standard_layout_v<HomVec4>);
// Being an aggregate lets the table rows write {x, y, z, w} directly, with no constructor in
// between.
static_assert(std::is_aggregate_v<HomVec4>);
static_assert(offsetof(HomVec4, x) == 0 && offsetof(HomVec4, y) == 8 && offsetof(HomVec4, z) == 16 &&
              offsetof(HomVec4, w) == 24);
// The bit_cast checks, during compilation, that init's argument order is also the storage order.
static_assert(std::bit_cast<std::array<double, 4>>(HomVec4::init(1, 2, 3, 4)) == std::array{1.0, 2.0, 3.0, 4.0});
// A value-initialised HomVec4 has all four coordinates +0.
static_assert(HomVec4{} == HomVec4::init(0, 0, 0, 0));

static_assert(std::is_same_v<std::underlying_type_t<AffineCard>, std::uint8_t>);
// The enumerator values are fixed in the order UW, UX, UY, UZ, matching w, x, y, z.
static_assert(static_cast<int>(AffineCard::UW) == 0 && static_cast<int>(AffineCard::UX) == 1 &&
              static_cast<int>(AffineCard::UY) == 2 && static_cast<int>(AffineCard::UZ) == 3);
static_assert(p3_kernel::W_EPS == 1e-6);

// These assertions force constant evaluation, so init, fromCartesian, dot and pickBestCard must
// all be usable at compile time.
static_assert(HomVec4::init(1, 2, 3, 4) == HomVec4{1, 2, 3, 4});
// fromCartesian appends w = 1.
static_assert(HomVec4::fromCartesian(3, 4, 5) == HomVec4{3, 4, 5, 1});
// 1·5 + 2·6 + 3·7 + 4·8 = 5 + 12 + 21 + 32 = 70.
static_assert(HomVec4::init(1, 2, 3, 4).dot(HomVec4::init(5, 6, 7, 8)) == 70);
static_assert(p3_kernel::dot(HomVec4::init(1, 2, 3, 4), HomVec4::init(5, 6, 7, 8)) == 70);
// |4| is the largest magnitude, so w's card wins.
static_assert(HomVec4::init(1, 2, 3, 4).pickBestCard() == AffineCard::UW);
// |-7| beats the other three magnitudes of 1.
static_assert(HomVec4::init(1, 1, -7, 1).pickBestCard() == AffineCard::UZ);
// The all-NaN result here matches the run-time row in the pickBestCard test.
static_assert(HomVec4::init(QNAN, QNAN, QNAN, QNAN).pickBestCard() == AffineCard::UZ);

// operator== is exact IEEE equality, not the geometric comparison.
static_assert(HomVec4::init(0, 0, 0, 1) == HomVec4::init(-0.0, 0, -0.0, 1));
// NaN compares unequal to everything, so a vector holding a NaN is not equal even to an identical
// copy.
static_assert(!(HomVec4::init(QNAN, 0, 0, 1) == HomVec4::init(QNAN, 0, 0, 1)));
// (2, 4, 6, 8) is the same projective point as (1, 2, 3, 4), but operator== still says no.
static_assert(!(HomVec4::init(1, 2, 3, 4) == HomVec4::init(2, 4, 6, 8)));

// ---- Bit-exact comparison -------------------------------------------------------------------------------------

// Identical bits, so 0 and -0 differ; any NaN matches any NaN, since no payload is promised.
bool sameDouble(double actual, double expected) {
    // The NaN check must come first, because NaNs with different payloads have different bit
    // patterns.
    return (std::isnan(actual) && std::isnan(expected)) ||
           std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

// Compares coordinate by coordinate and stops at the first mismatch, naming its index so a failure
// shows which coordinate broke.
template <std::size_t N>
testing::AssertionResult sameBits(const std::array<double, N>& actual, const std::array<double, N>& expected) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!sameDouble(actual[i], expected[i])) {
            return testing::AssertionFailure()
                   << "coordinate " << i << ": " << std::hexfloat << actual[i] << " is not " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

// A lone double becomes a one-element array, so it goes through the same comparison and message;
// the index shown is always 0.
testing::AssertionResult sameBits(double actual, double expected) {
    return sameBits(std::array{actual}, std::array{expected});
}

// Flattened in x, y, z, w order, so "coordinate 2" in a message means z.
testing::AssertionResult sameBits(const HomVec4& actual, const HomVec4& expected) {
    return sameBits(std::array{actual.x, actual.y, actual.z, actual.w},
                    std::array{expected.x, expected.y, expected.z, expected.w});
}

// ---- dot and norm ---------------------------------------------------------------------------------------------

struct DotCase {
    std::string_view name;
    HomVec4 a;
    HomVec4 b;
    double expected;
};

// Rows are chosen so that any other evaluation order, pairing or fused multiply-add would produce
// a different bit pattern.
TEST(HomVec4, dotSumsRoundedProductsLeftToRight) {
    // With 2^-30, (1 + 2^-30)² = 1 + 2^-29 + 2^-60 needs 61 significant bits, so the rounded
    // product drops the 2^-60.
    constexpr double E30 = 0x1p-30;
    const DotCase cases[] = {
        {"integers", {1, 2, 3, 4}, {5, 6, 7, -8}, 6},
        // 1e16 + 1 rounds back to 1e16 before -1e16 cancels it; pairing (x + y) + (z + w) would give 0.
        {"left to right through a cancellation", {1e16, 1, -1e16, 1}, {1, 1, 1, 1}, 1},
        // (1 + 2^-30)^2 rounds to 1 + 2^-29 before the exact -(1 + 2^-29) is added; a fused multiply-add gives 2^-60.
        {"products rounded before adding", {1 + E30, 1 + 2 * E30, 0, 0}, {1 + E30, -1, 0, 0}, 0},
        {"NaN propagates", {1, 2, QNAN, 4}, {1, 1, 1, 1}, QNAN},
    };
    for (const DotCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Member, free function and swapped operands must agree; swapping only commutes each exact
        // product, so the sum order stays the same.
        EXPECT_TRUE(sameBits(c.a.dot(c.b), c.expected));
        EXPECT_TRUE(sameBits(p3_kernel::dot(c.a, c.b), c.expected));
        EXPECT_TRUE(sameBits(c.b.dot(c.a), c.expected));
    }
}

struct NormCase {
    std::string_view name;
    HomVec4 v;
    double expected;
};

// For the four-coordinate row: 1 + 4 + 4 + 16 = 25, and its square root is exactly 5.
TEST(HomVec4, normIsPlainSquareRootOfSumOfSquares) {
    const NormCase cases[] = {
        {"zero vector", {0, 0, 0, 0}, 0},
        {"w counts like the others", {3, 0, 0, -4}, 5},
        {"all four coordinates", {-1, 2, 2, 4}, 5},
        // No rescaling: the squares overflow or underflow where a scaled hypot would not.
        {"squares overflow", {1e200, 0, 0, 0}, INF},
        {"squares underflow", {0, 0, 1e-200, 0}, 0},
        {"infinite coordinate", {0, -INF, 0, 1}, INF},
        {"NaN coordinate", {0, 0, 0, QNAN}, QNAN},
    };
    for (const NormCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.v.norm(), c.expected));
    }
}

// ---- normalize ------------------------------------------------------------------------------------------------

struct NormalizeCase {
    std::string_view name;
    HomVec4 in;
    HomVec4 expected;
};

// The rows show that a norm below 1e-15 falls back to (+0, +0, +0, +1), and that any other norm,
// infinite or NaN included, divides each coordinate. An infinite norm turns finite coordinates
// into ±0, inf/inf gives NaN, and a NaN norm makes all four NaN.
TEST(HomVec4, normalize) {
    const NormalizeCase cases[] = {
        // 3/5 is the double nearest 0.6; 3 * (1/5) is one ulp above it.
        {"true division, w scaled like the others", {3, 0, 0, 4}, {0.6, 0, 0, 0.8}},
        {"signs kept, including -0", {-0.0, -3, 0, -4}, {-0.0, -0.6, 0, -0.8}},
        {"zero vector falls back", {0, 0, 0, 0}, {0, 0, 0, 1}},
        {"negative zero vector falls back to +0 and +1", {-0.0, -0.0, -0.0, -0.0}, {0, 0, 0, 1}},
        {"norm exactly 1e-15 divides", {1e-15, 0, 0, 0}, {1, 0, 0, 0}},
        {"norm exactly 1e-15 in w keeps the sign", {0, 0, 0, -1e-15}, {0, 0, 0, -1}},
        {"norm just below 1e-15 falls back", {BELOW_1E15, 0, 0, 0}, {0, 0, 0, 1}},
        {"negative, norm just below 1e-15 falls back", {0, 0, 0, -BELOW_1E15}, {0, 0, 0, 1}},
        {"squares underflow to a zero norm", {1e-200, 0, 0, 0}, {0, 0, 0, 1}},
        {"squares overflow to an infinite norm", {1e200, 0, 0, -1}, {0, 0, 0, -0.0}},
        {"infinite coordinate", {INF, 1, 0, 0}, {QNAN, 0, 0, 0}},
        {"NaN coordinate poisons all four", {QNAN, 0, 0, 1}, {QNAN, QNAN, QNAN, QNAN}},
    };
    // The boundary rows rely on sqrt(v * v) == |v|; make sure the norms are what the row names say.
    ASSERT_EQ(HomVec4::init(1e-15, 0, 0, 0).norm(), 1e-15);
    // sqrt(b·b) must give back b exactly; otherwise the boundary rows would test a different norm
    // from the one their names claim.
    ASSERT_EQ(HomVec4::init(0, 0, 0, -BELOW_1E15).norm(), BELOW_1E15);
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole result is compared bit for bit, so both the sign of a zero and where a NaN
        // appears are part of what is checked.
        EXPECT_TRUE(sameBits(c.in.normalize(), c.expected));
    }
}

// ---- cartesian3 -----------------------------------------------------------------------------------------------

struct CartesianCase {
    std::string_view name;
    HomVec4 in;
    std::array<double, 3> expected;
};

// From the rows: when |w| is at least W_EPS, or w is NaN, x, y and z are divided by w. Otherwise
// they are divided by the norm of all four coordinates. For (1, 2, 2, 0) that norm is 3, giving
// (1/3, 2/3, 2/3). Below a norm of 1e-15 the result is zeros.
TEST(HomVec4, cartesian3) {
    const CartesianCase cases[] = {
        {"ordinary point", {2, 4, 6, 2}, {1, 2, 3}},
        // 5/3 is not 5 * (1/3).
        {"true division by w", {5, 7, 1, 3}, {5.0 / 3.0, 7.0 / 3.0, 1.0 / 3.0}},
        {"negative w", {1, 2, 0, -2}, {-0.5, -1, -0.0}},
        {"fromCartesian round trip", HomVec4::fromCartesian(-1.5, 0.25, 7), {-1.5, 0.25, 7}},
        {"|w| exactly W_EPS is ordinary", {1, 0, 0, 1e-6}, {1 / 1e-6, 0, 0}},
        {"w exactly -W_EPS is ordinary", {1, 0, 0, -1e-6}, {-1 / 1e-6, -0.0, -0.0}},
        // The direction is divided by the norm of all four coordinates, w included.
        {"|w| just below W_EPS is at infinity", {1, 0, 0, BELOW_W_EPS}, {0x1.fffffffffee68p-1, 0, 0}},
        {"small w gives a direction, not 1e7", {1, 0, 0, 1e-7}, {0x1.fffffffffffd4p-1, 0, 0}},
        {"w = 0", {1, 2, 2, 0}, {1.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}},
        {"w = -0", {-1, 2, -2, -0.0}, {-1.0 / 3.0, 2.0 / 3.0, -2.0 / 3.0}},
        {"zero vector", {0, 0, 0, 0}, {0, 0, 0}},
        {"at infinity, norm exactly 1e-15 divides", {0, -1e-15, 0, 0}, {0, -1, 0}},
        {"at infinity, norm just below 1e-15", {0, -BELOW_1E15, 0, 0}, {0, 0, 0}},
        {"NaN w is ordinary", {1, 2, 3, QNAN}, {QNAN, QNAN, QNAN}},
        {"infinite w", {1, -2, 3, INF}, {0, -0.0, 0}},
        {"infinite x at infinity", {INF, 1, 0, 0}, {QNAN, 0, 0}},
    };
    // Only three coordinates come back, so the std::array overload of sameBits is used directly.
    for (const CartesianCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.in.cartesian3(), c.expected));
    }
}

// ---- isSamePoint and isAntipodalTo ----------------------------------------------------------------------------

struct SamePointCase {
    std::string_view name;
    HomVec4 a;
    HomVec4 b;
    // From the rows, tol does two jobs: each norm must be at least tol, and the normalised |dot|
    // must be strictly above 1 - tol.
    double tol;
    bool expected;
};

// With a = (1, 0, 0, 0) and b = (3, 4, 0, 0) the quotient is 3/5 == 0.6, and 1 - (1 - 0.6) == 0.6 exactly.
constexpr double TOL_AT_0_6 = 1.0 - 0.6;
// Checked during compilation, so the boundary rows are known to land exactly on 1 - tol rather
// than near it.
static_assert(1.0 - TOL_AT_0_6 == 0.6 && 3.0 / 5.0 == 0.6);

TEST(HomVec4, isSamePointAndIsAntipodalTo) {
    // p = (1, 2, 3, 4); every true row compares it with a non-zero multiple of itself.
    const HomVec4 p{1, 2, 3, 4};
    const SamePointCase cases[] = {
        {"itself", p, p, 1e-8, true},
        {"negation", p, {-1, -2, -3, -4}, 1e-8, true},
        {"positive multiple", p, {3, 6, 9, 12}, 1e-8, true},
        {"negative fractional multiple", p, {-0.5, -1, -1.5, -2}, 1e-8, true},
        {"different point", p, {1, 2, 3, 5}, 1e-8, false},
        {"orthogonal", {1, 0, 0, 0}, {0, 1, 0, 0}, 1e-8, false},
        {"zero vector", {0, 0, 0, 0}, {1, 0, 0, 0}, 1e-8, false},
        {"two zero vectors", {0, 0, 0, 0}, {0, 0, 0, 0}, 1e-8, false},
        {"norm below tol", {1e-9, 0, 0, 0}, {1, 0, 0, 0}, 1e-8, false},
        {"norm exactly tol is accepted", {1e-8, 0, 0, 0}, {1, 0, 0, 0}, 1e-8, true},
        {"|cos| exactly 1 - tol is not the same point", {1, 0, 0, 0}, {3, 4, 0, 0}, TOL_AT_0_6, false},
        {"|cos| just above 1 - tol", {1, 0, 0, 0}, {3, 4, 0, 0}, std::nextafter(TOL_AT_0_6, 1.0), true},
        {"tol 0: quotient exactly 1 is not above 1", {1, 0, 0, 0}, {1, 0, 0, 0}, 0, false},
        // 1 - 1e-17 rounds to 1, so even a quotient of exactly 1 fails; testing 1 - quotient < tol would pass it.
        {"tol below the rounding of 1 - tol", {0, 2, 0, 0}, {0, -3, 0, 0}, 1e-17, false},
        {"tol 0: quotient rounds below 1", {1, 1, 1, 2}, {1, 1, 1, 2}, 0, false},
        {"tol 0: quotient rounds above 1", {1, 1, 1, 3}, {1, 1, 1, 3}, 0, true},
        // Here |d| / (n1 * n2) is exactly 1, while (|d| / n1) / n2 rounds above 1.
        {"tol 0: product of the norms divides once", {1, 1, 6, 10}, {1, 1, 6, 10}, 0, false},
        {"NaN coordinate", {QNAN, 0, 0, 0}, {1, 0, 0, 0}, 1e-8, false},
        {"NaN tol", {1, 0, 0, 0}, {1, 0, 0, 0}, QNAN, false},
    };
    for (const SamePointCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both argument orders are checked, so a threshold on only one operand's norm would show
        // up.
        EXPECT_EQ(c.a.isSamePoint(c.b, c.tol), c.expected);
        EXPECT_EQ(c.b.isSamePoint(c.a, c.tol), c.expected);
        // The free functions must give the same answer as the member functions.
        EXPECT_EQ(p3_kernel::isSamePoint(c.a, c.b, c.tol), c.expected);
        // v and -v are one point, so the antipodal test answers exactly like the same-point test.
        EXPECT_EQ(c.a.isAntipodalTo(c.b, c.tol), c.expected);
        EXPECT_EQ(p3_kernel::isAntipodalTo(c.a, c.b, c.tol), c.expected);
    }
}

// ---- pickBestCard ---------------------------------------------------------------------------------------------

struct CardCase {
    std::string_view name;
    HomVec4 v;
    AffineCard expected;
};

// From the rows: cards are tried in the order UW, UX, UY, UZ by magnitude, and a tie goes to the
// earlier card. A NaN makes every comparison that involves it fail, which pushes the choice to a
// later card; all NaN ends at UZ.
TEST(HomVec4, pickBestCard) {
    const CardCase cases[] = {
        {"all equal: w wins", {1, 1, 1, 1}, AffineCard::UW},
        {"w ties a larger-magnitude negative z", {1, 1, -2, 2}, AffineCard::UW},
        {"x ties y above w", {2, 2, 0, 1}, AffineCard::UX},
        {"y ties z above w", {0, 3, 3, 1}, AffineCard::UY},
        {"absolute values: -5 beats 4", {0, 0, -5, 4}, AffineCard::UZ},
        {"negative x largest", {-5, 1, 1, -1}, AffineCard::UX},
        {"zero vector", {0, 0, 0, 0}, AffineCard::UW},
        {"signed zeros tie", {0, -0.0, 0, -0.0}, AffineCard::UW},
        {"infinite y", {1, -INF, 1, 1}, AffineCard::UY},
        {"NaN w: best of x, y, z", {5, 1, 1, QNAN}, AffineCard::UX},
        {"NaN w: y largest", {1, 5, 1, QNAN}, AffineCard::UY},
        {"NaN x blocks UW and UX", {QNAN, 0, 0, 0}, AffineCard::UY},
        {"NaN y falls through to UZ", {1, QNAN, 1, 1}, AffineCard::UZ},
        {"NaN z falls through to UZ", {1, 1, QNAN, 1}, AffineCard::UZ},
        {"all NaN", {QNAN, QNAN, QNAN, QNAN}, AffineCard::UZ},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.v.pickBestCard(), c.expected);
    }
}

}  // namespace
