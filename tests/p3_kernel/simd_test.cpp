#include "p3_kernel/simd.hpp"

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

using p3_kernel::cordicInvSqrt;
using p3_kernel::f32x4;
using p3_kernel::F32x4;
using p3_kernel::simdDot4;
using p3_kernel::simdNormalize3;

using Lanes = std::array<float, 4>;

constexpr float FNAN = std::numeric_limits<float>::quiet_NaN();
constexpr float FINF = std::numeric_limits<float>::infinity();
constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// ---- Type and constant evaluation -----------------------------------------------------------------------------

static_assert(sizeof(F32x4) == 16 && alignof(F32x4) == 16);
static_assert(std::is_trivially_copyable_v<F32x4>);
static_assert(noexcept(simdDot4(F32x4{},
                                F32x4{})) && noexcept(simdNormalize3(F32x4{})) && noexcept(cordicInvSqrt(1.0)));

// f32x4 builds constants in both compilers, although clang 14 cannot read their lanes back at compile time.
constexpr F32x4 CONSTANT = f32x4(1, 2, 3, 4);

static_assert(cordicInvSqrt(4.0) == 0.49999999998618955);
static_assert(cordicInvSqrt(1.0) == 0.9999999999723791);
static_assert(cordicInvSqrt(9.0) == 0.33333333333142373);
static_assert(std::bit_cast<std::uint64_t>(cordicInvSqrt(-0.0)) == 0);
static_assert(std::bit_cast<std::uint64_t>(cordicInvSqrt(std::bit_cast<double>(0xFFF8000000000001))) ==
              0xFFF8000000000001);

// ---- Bit-exact comparison -------------------------------------------------------------------------------------

// Identical bits, so 0 and -0 differ; any NaN matches any NaN, since no payload is promised.
template <typename T>
bool sameValue(T actual, T expected) {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return (std::isnan(actual) && std::isnan(expected)) || std::bit_cast<Bits>(actual) == std::bit_cast<Bits>(expected);
}

testing::AssertionResult sameBits(double actual, double expected) {
    if (sameValue(actual, expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hexfloat << actual << " is not " << expected;
}

testing::AssertionResult sameBits(float actual, float expected) {
    if (sameValue(actual, expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::hexfloat << actual << " is not " << expected;
}

testing::AssertionResult sameBits(F32x4 actual, const Lanes& expected) {
    const auto lanes = std::bit_cast<Lanes>(actual);
    for (std::size_t i = 0; i < 4; ++i) {
        if (!sameValue(lanes[i], expected[i])) {
            return testing::AssertionFailure()
                   << "lane " << i << ": " << std::hexfloat << lanes[i] << " is not " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

// Keeps the compiler from evaluating a call at compile time, so the run-time code is what gets tested.
double opaque(double v) {
    volatile double copy = v;
    return copy;
}

// ---- f32x4 and simdDot4 ---------------------------------------------------------------------------------------

TEST(Simd, f32x4FillsLanesInArgumentOrder) {
    EXPECT_TRUE(sameBits(f32x4(1.5f, -2, -0.0f, FINF), {1.5f, -2, -0.0f, FINF}));
    EXPECT_TRUE(sameBits(CONSTANT, {1, 2, 3, 4}));
}

struct DotCase {
    std::string_view name;
    Lanes a;
    Lanes b;
    float expected;
};

TEST(Simd, dot4SumsRoundedProductsLeftToRight) {
    constexpr float P24 = 0x1p24f;
    constexpr float E12 = 0x1p-12f;
    const DotCase cases[] = {
        {"unit lane", {1, 0, 0, 0}, {1, 0, 0, 0}, 1},
        {"all four lanes take part", {1, 2, 3, 4}, {5, 6, 7, -8}, 6},
        // 2^24 + 1 rounds back to 2^24 in single precision. Pairwise order gives 1, right to left 2,
        // and a double accumulator 1.
        {"left to right in single precision", {P24, 1, 1, -P24}, {1, 1, 1, 1}, 0},
        // (1 + 2^-12)^2 rounds to 1 + 2^-11 before -(1 + 2^-11) is added; a fused multiply-add gives 2^-24.
        {"products rounded before adding", {1 + E12, 1 + 2 * E12, 0, 0}, {1 + E12, -1, 0, 0}, 0},
        {"products overflow in single precision", {1e20f, 0, 0, 0}, {1e20f, 0, 0, 0}, FINF},
        {"NaN lane propagates", {1, 2, 3, FNAN}, {1, 1, 1, 1}, FNAN},
    };
    for (const DotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const F32x4 a = std::bit_cast<F32x4>(c.a);
        const F32x4 b = std::bit_cast<F32x4>(c.b);
        EXPECT_TRUE(sameBits(simdDot4(a, b), c.expected));
        EXPECT_TRUE(sameBits(simdDot4(b, a), c.expected));
    }
}

// ---- simdNormalize3 -------------------------------------------------------------------------------------------

struct NormalizeCase {
    std::string_view name;
    Lanes in;
    Lanes expected;
};

// A single lane whose square rounds to the float just below 1e-15f, and two lanes whose squares sum to 1e-15f.
constexpr float SQRT_BELOW_THRESHOLD = 0x1.0fa338p-25f;
constexpr Lanes AT_THRESHOLD = {0x1.0fa336p-25f, 0x1.3988dep-36f, 0, 0};

TEST(Simd, normalize3) {
    const NormalizeCase cases[] = {
        {"w scaled like the others", {3, 0, 0, 4}, {0.6f, 0, 0, 0.8f}},
        {"thirds", {1, 2, 2, 0}, {1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 0}},
        // 6 / sqrt(37) and 6 * (1 / sqrt(37)) differ in the last bit.
        {"true division, not a reciprocal", {0, 0, 1, 6}, {0, 0, 0x1.50b06ap-3f, 0x1.f9089ep-1f}},
        {"signs kept, including -0", {-0.0f, -3, 0, -4}, {-0.0f, -0.6f, 0, -0.8f}},
        {"zero vector falls back", {0, 0, 0, 0}, {0, 0, 0, 1}},
        {"negative zeros fall back to +0 and +1", {-0.0f, -0.0f, -0.0f, -0.0f}, {0, 0, 0, 1}},
        {"squared length about 9e-16 falls back", {3e-8f, 0, 0, 0}, {0, 0, 0, 1}},
        {"squared length just below 1e-15f falls back", {0, 0, -SQRT_BELOW_THRESHOLD, 0}, {0, 0, 0, 1}},
        {"squared length exactly 1e-15f divides", AT_THRESHOLD, {0x1.fffffcp-1f, 0x1.277c32p-11f, 0, 0}},
        {"squares underflow to zero", {1e-30f, 0, 0, 1e-30f}, {0, 0, 0, 1}},
        {"squares overflow: no rescaling", {1e20f, 0, 0, -1}, {0, 0, 0, -0.0f}},
        {"infinite lane", {FINF, 1, 0, 0}, {FNAN, 0, 0, 0}},
        {"NaN lane poisons all four", {FNAN, 0, 0, 1}, {FNAN, FNAN, FNAN, FNAN}},
    };
    // The boundary rows need these squared lengths; make sure they are what the row names say.
    ASSERT_EQ(simdDot4(std::bit_cast<F32x4>(AT_THRESHOLD), std::bit_cast<F32x4>(AT_THRESHOLD)), 1e-15f);
    ASSERT_EQ(SQRT_BELOW_THRESHOLD * SQRT_BELOW_THRESHOLD, std::nextafter(1e-15f, 0.0f));
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(simdNormalize3(std::bit_cast<F32x4>(c.in)), c.expected));
    }
}

TEST(Simd, normalize3GivesExactlyUnitDotForThreeFourFive) {
    const F32x4 n = simdNormalize3(f32x4(3, 0, 0, 4));
    EXPECT_EQ(simdDot4(n, n), 1.0f);
}

// ---- cordicInvSqrt --------------------------------------------------------------------------------------------

struct InvSqrtCase {
    std::string_view name;
    double x;
    double expected;
};

TEST(CordicInvSqrt, knownValuesAndSpecialInputs) {
    const InvSqrtCase cases[] = {
        {"4", 4.0, 0.49999999998618955},
        {"1", 1.0, 0.9999999999723791},
        {"9", 9.0, 0.33333333333142373},
        {"2", 2.0, 0x1.6a09e667f3b79p-1},
        // Not rescaled: the true value is about 4.50e161.
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 0x1.3568c2880e6f6p+513},
        {"+0", 0.0, 0.0},
        {"-0 gives +0", -0.0, 0.0},
        {"-1 gives +0", -1.0, 0.0},
        {"negative subnormal gives +0", -std::numeric_limits<double>::denorm_min(), 0.0},
        {"-infinity gives +0", -INF, 0.0},
        // The steps are not guarded: half_x·y is infinite, so y·(1.5 − ∞) is −∞.
        {"+infinity gives -infinity", INF, -INF},
        {"positive NaN", QNAN, QNAN},
    };
    for (const InvSqrtCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(cordicInvSqrt(opaque(c.x)), c.expected));
    }
}

TEST(CordicInvSqrt, negativeNaNIsReturnedUnchanged) {
    // Quiet and signalling, with and without payload: the wrapped subtraction would give a finite number.
    for (const std::uint64_t bits :
         {0xFFF8000000000000u, 0xFFF8000000000001u, 0xFFF0000000000001u, 0xFFFFFFFFFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << bits);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(cordicInvSqrt(opaque(std::bit_cast<double>(bits)))), bits);
    }
}

TEST(CordicInvSqrt, relativeErrorBelow3Point2e11ForNormalInputs) {
    double worst = 0.0;
    for (int e = std::numeric_limits<double>::min_exponent - 1; e < std::numeric_limits<double>::max_exponent; ++e) {
        // Even and odd exponents land differently on the shifted bit pattern; the mantissa grid covers both.
        for (int m = 0; m < 64; ++m) {
            const double x = std::ldexp(1.0 + m / 64.0, e);
            const double reference = 1.0 / std::sqrt(x);
            const double rel = std::fabs(cordicInvSqrt(x) - reference) / reference;
            if (!(rel <= worst)) worst = rel;
        }
    }
    EXPECT_LT(worst, 3.2e-11);
    // Three steps, not four: a fourth would bring the error down to rounding.
    EXPECT_GT(worst, 1e-12);
}

}  // namespace
