/*
 * Tests p3_kernel::detail::powPlain, which raises x to the power y, against bit-exact
 * expectations. Each test builds an array of Case rows and hands it to expectTable. expectTable
 * calls powPlain on every row and checks the result with sameBits, which compares the raw 64-bit
 * patterns but still lets any NaN match any NaN. The tables cover the C library's special values,
 * results that are exactly representable, midpoints and near-midpoints that decide rounding, and a
 * large set of correctly rounded reference results. A further set of constants and static_asserts
 * evaluates powPlain at compile time, so powPlain must stay usable in constant expressions, and
 * one test checks those compile-time bits against run-time calls.
 */
#include "p3_kernel/detail/math_pow.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using p3_kernel::detail::powPlain;

// Positive infinity, used both as an input and as the expected result of overflow or of ±0 raised
// to a negative power.
constexpr double inf = std::numeric_limits<double>::infinity();
// Quiet NaN; its sign and payload don't matter, because sameBits accepts any NaN where a NaN is
// expected.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Largest finite double. Every double at or above 2^53 is an even integer, so max also serves as a
// huge even exponent: (−1)^max is 1 and (−2)^(−max) underflows to +0.
constexpr double max = std::numeric_limits<double>::max();
// Smallest positive subnormal, 2^-1074. Integer multiples such as 122 * tiny are exact, which lets
// the rounding tests name subnormal results precisely; tiny^-1 = 2^1074 overflows to inf.
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// One table row: powPlain(x, y) must produce exactly the bits of expected.
struct Case {
    double x;
    double y;
    // Compared bit for bit, so 0.0 and -0.0 are different expectations; a NaN here accepts any NaN
    // result.
    double expected;
};

// Same bits, signs of zero included; any NaN matches any NaN.
::testing::AssertionResult sameBits(double got, double expected) {
    // Handled first because NaN never equals itself under ==, and two NaNs may differ in sign or
    // payload bits, so the bit comparison below would reject results that are both NaN.
    if (std::isnan(got) && std::isnan(expected)) return ::testing::AssertionSuccess();
    // Comparing the integer patterns rather than using == is what separates the signed zeros: 0.0
    // == -0.0 is true, but their sign bits differ, so a row like {-0.0, 3.0, -0.0} fails if
    // powPlain returns +0.
    if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    // Hexadecimal floats print every significand bit, so a one-ulp difference such as
    // 0x1.0000000000001p+0 against 0x1p+0 shows in the message; the default six-digit decimal
    // output would print both as 1.
    return ::testing::AssertionFailure() << std::hexfloat << "got " << got << ", expected " << expected;
}

// Precondition: cases points at count rows; a count of 0 checks nothing. EXPECT_TRUE is non-fatal,
// so every row is checked and each failing row is reported, not just the first.
void expectTable(const Case* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        // The streamed inputs follow the got/expected message from sameBits, so a failure shows
        // both operands and both results in exact hex form.
        EXPECT_TRUE(sameBits(powPlain(c.x, c.y), c.expected)) << std::hexfloat << "pow(" << c.x << ", " << c.y << ")";
    }
}

// The groups follow the special-case rules of C's pow. The x^±0 and 1^y rules take precedence over
// NaN propagation, so {nan, 0.0} and {1.0, nan} expect 1, while the other NaN rows expect NaN. A
// finite negative x with a finite non-integer y is NaN however small or large the magnitudes are,
// as {-max, 1e-300} and {-tiny, 0.25} show.
TEST(PowPlain, givesTheCLibrarysSpecialValues) {
    // Whether y is an odd integer decides the sign of ±0 and ±∞ results: -0.0^3 keeps the minus
    // sign, but -0.0^2 and -0.0^0.5 do not. 0x1p60 is an even integer, so (−0)^(2^60) is +0. For x
    // = −1, -0x1.fffffffffffffp52 is −(2^53 − 1), which is odd, so the result is −1; max and 2^64
    // are even and give 1.
    const Case cases[] = {
        // x^±0 = 1 and 1^y = 1, even for NaN
        {nan, 0.0, 1.0},
        {nan, -0.0, 1.0},
        {-inf, 0.0, 1.0},
        {0.0, -0.0, 1.0},
        {-3.5, 0.0, 1.0},
        {1.0, nan, 1.0},
        {1.0, inf, 1.0},
        {1.0, -inf, 1.0},
        {1.0, -1e300, 1.0},
        // NaN in, NaN out; a negative x with a finite non-integer y is NaN
        {nan, 1.0, nan},
        {2.0, nan, nan},
        {-1.0, nan, nan},
        {nan, nan, nan},
        {-2.0, 0.5, nan},
        {-0.5, -1.5, nan},
        {-max, 1e-300, nan},
        {-tiny, 0.25, nan},
        // ±0 with odd integer, other and infinite y
        {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},
        {-0.0, 2.0, 0.0},
        {-0.0, 0.5, 0.0},
        {-0.0, 0x1p60, 0.0},
        {0.0, -3.0, inf},
        {-0.0, -3.0, -inf},
        {-0.0, -2.0, inf},
        {-0.0, -0.5, inf},
        {0.0, inf, 0.0},
        {-0.0, inf, 0.0},
        {0.0, -inf, inf},
        {-0.0, -inf, inf},
        // ±∞ with odd integer and other y
        {inf, 0.5, inf},
        {inf, -0.5, 0.0},
        {-inf, 3.0, -inf},
        {-inf, 2.0, inf},
        {-inf, 0.5, inf},
        {-inf, -3.0, -0.0},
        {-inf, -2.0, 0.0},
        {-inf, -0.5, 0.0},
        {inf, inf, inf},
        {-inf, -inf, 0.0},
        // infinite y: by which side of 1 |x| lies; (−1)^±∞ = 1
        {-1.0, inf, 1.0},
        {-1.0, -inf, 1.0},
        {0.5, inf, 0.0},
        {-0.5, inf, 0.0},
        {0.5, -inf, inf},
        {2.0, inf, inf},
        {-2.0, -inf, 0.0},
        {std::nextafter(1.0, 0.0), inf, 0.0},
        {std::nextafter(1.0, 2.0), -inf, 0.0},
        // x = −1 with large integer y, and y beyond 2^63 (even integers)
        {-1.0, max, 1.0},
        {-1.0, -0x1.fffffffffffffp52, -1.0},
        {-1.0, 0x1p64, 1.0},
        {-2.0, 0x1p64, inf},
        {-0.5, 0x1p64, 0.0},
        {-2.0, -max, 0.0},
        {std::nextafter(1.0, 0.0), -0x1p64, inf},
        // overflow and underflow, with the sign of an odd power
        {10.0, 400.0, inf},
        {-10.0, 401.0, -inf},
        {0.1, 400.0, 0.0},
        {-0.1, 401.0, -0.0},
        {2.0, 1024.0, inf},
        {-2.0, -1075.0, -0.0},
        {max, 2.0, inf},
        {tiny, 2.0, 0.0},
        {tiny, -1.0, inf},
    };
    // std::size takes the row count from the array itself, so rows can be added without touching
    // this call. Worked rows: (1 − 2^-53)^(−2^64) has a natural log of about 2^-53 · 2^64 = 2048,
    // far past the roughly 709.8 where doubles overflow, hence inf. (−2)^(−1075) is −2^-1075,
    // exactly halfway between −0 and −tiny, so it rounds to the even −0.0.
    expectTable(cases, std::size(cases));
}

// Rows whose exact value is a double must come back unrounded. Examples: 9^1.5 = 27, 16^-0.25 =
// 0.5, and 81^0.25 = 3. 10^22 = 2^22 · 5^22, and 5^22 is below 2^53, so it fits in the
// significand. (2^-1074)^0.5 = 2^-537 starts from a subnormal, and (2^-1072)^-0.25 = 2^268.
// (2^-1024)^-1 = 2^1024 sits one power past the largest finite double, so its exact answer is inf.
// (−0.5)^-1023 keeps its sign because −1023 is odd.
TEST(PowPlain, isExactWhereTheResultIsADouble) {
    // Each x and y is chosen so that x^y is a power of two, a small integer, or a reciprocal of
    // one; the subnormal rows include 2^-1074 itself with y = 1 and y = 0.5.
    const Case cases[] = {
        {2.0, 10.0, 1024.0},        {4.0, 0.5, 2.0},
        {16.0, -0.25, 0.5},         {10.0, 2.0, 100.0},
        {10.0, 22.0, 1e22},         {9.0, 1.5, 27.0},
        {0.5, -3.0, 8.0},           {-2.0, 3.0, -8.0},
        {-2.0, -3.0, -0.125},       {-3.0, 2.0, 9.0},
        {2.0, 1023.0, 0x1p1023},    {2.0, -1022.0, 0x1p-1022},
        {2.0, -1074.0, tiny},       {0x1p-1074, 0.5, 0x1p-537},
        {0x1p-1074, 1.0, tiny},     {max, 1.0, max},
        {0x1p-1024, -1.0, inf},     {0x1p-1072, -0.25, 0x1p268},
        {81.0, 0.25, 3.0},          {0.0625, 0.25, 0.5},
        {-0.5, -1023.0, -0x1p1023},
    };
    // A failure here means an exactly representable result was rounded, or a boundary case such as
    // 2^1024 was not sent to inf.
    expectTable(cases, std::size(cases));
}

// Results exactly halfway between two doubles round to the even one, and results a hair from halfway
// round to the side they are on; both need more than the usual working precision to tell apart.
TEST(PowPlain, roundsMidpointsToEvenAndNearMidpointsToTheirSide) {
    const double a = 134217727.0;  // 2^27 − 1: a² = 2^54 − 2^28 + 1 needs 54 bits
    const double b = 262143.0;     // 2^18 − 1: b³ needs 54 bits
    // Worked midpoint: a² = 2^54 − 2^28 + 1 lies in [2^53, 2^54), where doubles are 2 apart, so it
    // sits exactly between 2^54 − 2^28 and 2^54 − 2^28 + 2. Their significands are 2^53 − 2^27
    // (even) and 2^53 − 2^27 + 1 (odd), so it rounds down to 18014398241046528; (−a)² gives the
    // same. b*b = 2^36 − 2^19 + 1 is exact, and (b*b)^1.5 = b³ = 2^54 − 3·2^36 + 3·2^18 − 1 is
    // again a midpoint, whose even neighbour is the one above, 18014192351838208.
    const Case cases[] = {
        {a, 2.0, 18014398241046528.0},
        {-a, 2.0, 18014398241046528.0},
        {b * b, 1.5, 18014192351838208.0},
        {0x1p-215, 5.0, 0.0},  // 2^-1075, halfway to the smallest subnormal
        {0x1p215, -5.0, 0.0},
        {0x1.8p-214, 5.0, 122 * tiny},  // 243·2^-1075, between 121 and 122 times 2^-1074
        {-0x1.8p-214, 5.0, -122 * tiny},
        {0x1.fffffffffffffp-1, -1.0, 0x1.0000000000001p+0},
        {0x1.fffffffffffffp-1, 0.5, 0x1.fffffffffffffp-1},
        {0x1.fffffffffffffp-1, 1.5, 0x1.fffffffffffffp-1},
        {0x1.fffffffffffffp+52, -1.0, 0x1.0000000000001p-53},
        {0x1.fffffffffffffp+52, -3.0, 0x1.0000000000002p-159},
        {max, 0.5, 0x1.fffffffffffffp+511},
    };
    // In the subnormal rows, (2^-215)^5 = 2^-1075 lies halfway between 0 and tiny and rounds to
    // the even 0. (1.5·2^-214)^5 = 121.5 · tiny rounds to 122 · tiny, and the odd power keeps the
    // minus sign. Near-midpoints need the second-order term: (1 − 2^-53)^-1 ≈ 1 + 2^-53 + 2^-106
    // lands just past the midpoint, so it rounds up to 1 + 2^-52. With ε = 2^-53, (1 − ε)^1.5 ≈ 1
    // − 1.5ε + 0.375ε² lands just above 1 − 1.5ε, so it rounds up to 1 − ε.
    expectTable(cases, std::size(cases));
}

// The kernel's bits must not depend on where they are computed.
constexpr double kConstX[] = {0.75, 3.0, 0x1.8p-1060, 12345.678, 1.0000001};
// Paired index by index with kConstX. The pairs cover a negative fractional exponent, an integer
// power, a subnormal x (1.5·2^-1060 is below 2^-1022) under a square root, a non-integer power of
// an x that is not a power of two, and x close to 1 with y = 10^7.
constexpr double kConstY[] = {-0.25, 17.0, 0.5, -2.5, 1e7};
// Initializing a constexpr array forces each powPlain call through constant evaluation, so the
// build fails if any of these inputs reaches code that is not allowed in a constant expression.
// The five entries must stay in step with kConstX and kConstY.
constexpr double kConst[] = {powPlain(kConstX[0], kConstY[0]), powPlain(kConstX[1], kConstY[1]),
                             powPlain(kConstX[2], kConstY[2]), powPlain(kConstX[3], kConstY[3]),
                             powPlain(kConstX[4], kConstY[4])};
// Compile-time checks against exact values from the other tables: a power of two, an exact root,
// the 2^54 − 2^28 + 1 midpoint, and the subnormal midpoint that rounds to 122 · tiny. A mismatch
// fails the build rather than a test run.
static_assert(powPlain(2.0, 10.0) == 1024.0);
static_assert(powPlain(16.0, -0.25) == 0.5);
static_assert(powPlain(134217727.0, 2.0) == 18014398241046528.0);
static_assert(powPlain(0x1.8p-214, 5.0) == 122 * tiny);

// Run-time bits must equal the constant-evaluation bits stored in kConst, including for entries
// with no known exact answer, so any difference between the two ways of evaluating powPlain shows
// up here.
TEST(PowPlain, constantEvaluationGivesTheRunTimeBits) {
    for (std::size_t i = 0; i < std::size(kConst); ++i) {
        // Reading through volatile objects gives values the compiler may not assume, so the call
        // below cannot be folded into a constant and powPlain really runs at run time.
        volatile double x = kConstX[i];
        volatile double y = kConstY[i];
        // Streaming i names the failing entry of kConstX and kConstY.
        EXPECT_TRUE(sameBits(powPlain(x, y), kConst[i])) << i;
    }
}

// Correctly rounded values, computed once with 256-bit arithmetic.
TEST(PowPlain, matchesReferenceBits) {
    // No tolerance applies: a result one ulp off fails. Literals of the form 0x0.…p-1022 are
    // subnormals written with their raw significand, used both as inputs and as results. The
    // groups cover: any x over the full range; x near 1 with large |y|; results at the overflow
    // threshold, some of which must be inf; results falling into the subnormal range; y fixed at
    // −1/4; integer y with x of either sign; moderate values; and subnormal x. In the integer
    // group, (−0x1.3cba70d581979p+0)^(−145) is negative because 0x1.22p+7 = 145 is odd.
    const Case cases[] = {
        // any x, results over the whole range
        {0x1.3ce960823f99p+728, -0x1.bd1870b67458p-1, 0x1.d15a4f79e1d6dp-634},
        {0x1.344fe05689c76p-529, 0x1.1585beef67de7p+0, 0x1.c2e81e97e7dc7p-574},
        {0x1.7e662fe9cbc81p+512, -0x1.571909ad21363p+0, 0x1.051af37b9c111p-687},
        {0x1.02c5c4bccf00bp-761, -0x1.fe3ab3605a70bp-1, 0x1.46e468294fd8fp+758},
        {0x1.f59725e0db92cp+894, -0x1.81357f199bc92p-1, 0x1.94358a18c93c5p-674},
        {0x1.ba62fea206a5ap-717, 0x1.bbc2c2521cda2p-1, 0x1.2f7ff508bb9c3p-621},
        {0x1.1bc6c61369d7fp+245, 0x1.04bf6861b3f93p+2, 0x1.b7a5f7ee15686p+998},
        {0x1.073f823579fabp+381, -0x1.32e7bf4f15dcap+1, 0x1.4d4fac4dc46b5p-914},
        {0x1.aa632bc7a0bbap-471, 0x1.d523f4c62c452p-2, 0x1.770b9e98b0d78p-216},
        {0x1.299f7e786d38dp-46, -0x1.3e93d333ec474p+4, 0x1.7f609ea6981bep+911},
        {0x1.01ee94e6640b8p+230, 0x1.212c569eced9p+1, 0x1.8ce3a163b815bp+519},
        {0x1.dccb27fa5e69ep+333, -0x1.c1a639bf6b9bdp-4, 0x1.4547ebfa7d629p-37},
        {0x1.365dafcc4e9bep-623, 0x1.69f78526718a3p-2, 0x1.d6863be6afc62p-221},
        {0x1.57e2cb4e1e013p+7, -0x1.19735d2bebf92p+5, 0x1.aed3aa6f6c8dap-262},
        {0x1.9de6e40c97631p-228, 0x1.658802f89cba7p+1, 0x1.0f4024d24ac08p-635},
        {0x1.5f68d54f67491p+609, 0x1.322a118166b3dp-1, 0x1.5ba0ba4da61dp+364},
        {0x1.a6564a1398011p-439, -0x1.223ef18b55902p+1, 0x1.c259d43e4c0a3p+993},
        {0x1.4a9a0b918b6fbp-889, -0x1.90b98b96384dep-1, 0x1.6a4710220c10fp+695},
        {0x1.2a6bd83f89e6cp-223, 0x1.6e9735e5b9476p+1, 0x1.f3551ff91d7e3p-639},
        {0x1.1b5c1fd5b2678p-173, -0x1.7a4e9e03af494p+0, 0x1.5a6aa637f7ccfp+255},
        {0x1.a8248915c20d5p+364, 0x1.1dea4bd48bfebp+0, 0x1.461ce6742e146p+407},
        {0x1.66f2b6f10acedp+976, 0x1.2ecf96a57487bp-3, 0x1.4d3d4f9f2e4ap+144},
        {0x1.ad503b8ca855bp-665, -0x1.367cef9c03739p+0, 0x1.8df94b830267dp+805},
        {0x1.21732122dc847p-336, -0x1.23e9570324befp+1, 0x1.d1cfa38315fe1p+765},
        {0x1.1993e7fe1e8bcp-904, -0x1.14671f536d646p-3, 0x1.fb8b66f0ea7c4p+121},
        {0x1.d85bee225444cp+102, -0x1.15b9633519efcp+3, 0x1.0f690f9998a9p-893},
        {0x0.0000000001657p-1022, 0x1.b8765c386f7e1p-1, 0x1.bd6a9133d181p-914},
        {0x1.548d653d14382p+21, 0x1.181fda11ef931p+5, 0x1.aca6242cae3ccp+749},
        {0x1.2406ce70844adp+522, -0x1.85b477468ee3ap+0, 0x1.0e3d4125a4847p-795},
        {0x1.af4cd11ce9643p-991, 0x1.b8130d306bd41p-2, 0x1.59267b6de6f77p-426},
        {0x1.a9c67efc76f3fp+692, 0x1.80387143dfba6p-4, 0x1.f955bb1c03a74p+64},
        {0x1.5a9b470882986p-791, 0x1.52566ec9e6ad1p-3, 0x1.50d701621fa39p-131},
        {0x1.7c3949fe62a45p+550, -0x1.7bc06f77e2c1fp+0, 0x1.36f798ed71ce5p-817},
        {0x1.a503c74904ffp-947, 0x1.40dbf4e5f9bb1p-3, 0x1.ad77146058966p-149},
        {0x1.19630e45863a7p-848, -0x1.ca211d2c959acp-2, 0x1.4133dce654452p+379},
        {0x1.0f0cf1ebbf8f4p-440, -0x1.d1495d937684bp+0, 0x1.79cf80d4efae3p+799},
        {0x1.56332b3eab7f6p-442, -0x1.a615056e45c8ep-2, 0x1.02b662d825bcep+182},
        {0x1.909a46a308d1dp-608, -0x1.ccf8eacb8d3dep-4, 0x1.46f03ee4bdf91p+68},
        {0x1.b2842d11a7d32p+954, 0x1.b3b6adade11efp-2, 0x1.311fa78690592p+406},
        {0x1.c493775c90a6bp-265, -0x1.7d39b79bb46cfp-1, 0x1.a06bd7e9e5e99p+196},
        // x near 1, large |y|
        {0x1.0000001c0ee58p+0, -0x1.816f159b6c494p+34, 0x1.2977f1ec1e83p-244},
        {0x1.fffffff4fab69p-1, 0x1.748c54bc75ff4p+38, 0x1.80701c91a268cp-741},
        {0x1.000000085f378p+0, 0x1.9217c371c04bep+37, 0x1.0c4541f7f3fep+607},
        {0x1.0002d1501ae7bp+0, -0x1.bcf7276fe4c24p+20, 0x1.efeda3e3bc905p-114},
        {0x1.000000390dbadp+0, -0x1.578d2d2a08906p+35, 0x1.3d7d2216e21d9p-884},
        {0x1.05c0a231d692ep+0, -0x1.27df636eec3e6p+14, 0x1.e750d1421cf2ap-608},
        {0x1.fffffffff6dc9p-1, -0x1.016b9b0380d6p+46, 0x1.2bbd3f500a007p+424},
        {0x1.000000003ced5p+0, 0x1.a00757dce0133p+41, 0x1.9d7e3d8cb3538p+285},
        {0x1.fffffffffff66p-1, 0x1.82adc4f7c6169p+54, 0x1.c593feb8077aep-672},
        {0x1.0000000000003p+0, 0x1.672d9430dc147p+57, 0x1.3f61fe43394e1p+194},
        {0x1.00000000417b9p+0, -0x1.13daf853f5e47p+43, 0x1.86c6986e0ed2fp-815},
        {0x1.2d3c375de4735p+0, 0x1.ca099337ffdaep+11, 0x1.2269571028862p+860},
        {0x1.fffffffffedefp-1, 0x1.04f89ab3a103p+49, 0x1.d4d50b5e98d57p-426},
        {0x1.000000cb397dep+0, 0x1.bf2778a48a067p+33, inf},
        {0x1.ffff182e91085p-1, -0x1.0017ff8e8e1aep+26, 0x1.18b3896d4a94bp+669},
        {0x1.fffafe653c538p-1, -0x1.6850d4bdfc685p+22, 0x1.3c2c2ddd2f351p+325},
        {0x1.000000140b13dp+0, -0x1.117ee6b1e53adp+34, 0x1.58d94c2307212p-124},
        {0x1.0000000000231p+0, 0x1.e73c5d9efb4cbp+51, 0x1.273248a0c7f1ap+770},
        {0x1.ffffffffe5049p-1, 0x1.99356a3d997ebp+42, 0x1.7770ed93a3d04p-125},
        {0x1.0000000000435p+0, 0x1.375c7271d0314p+51, 0x1.dcdc1f4ed9cc4p+944},
        {0x1.ffffa13f6547cp-1, 0x1.18069b54d0816p+25, 0x1.6303f73f7b8c9p-150},
        {0x1.00c74949a1c93p+0, 0x1.5b7684227be12p+17, 0x1.35db02ea29ea2p+779},
        {0x1.ffe456d25bbdep-1, -0x1.1fdc5266b7588p+21, 0x1.07128f7174ea4p+718},
        {0x1.e0a90406694ep-1, 0x1.485d7d56341a2p+12, 0x1.2d874a8cf652ap-479},
        {0x1.000281321c6dap+0, -0x1.a62cedc84ffbfp+22, 0x1.8b5a5fde91f7cp-382},
        {0x1.fffffffff0e31p-1, 0x1.cefa4a471907dp+45, 0x1.10c36d4bb6131p-631},
        {0x1.ed2070ce36c41p-1, -0x1.37bada185efbdp+12, 0x1.326481874521dp+270},
        {0x1.ffffd3be72e82p-1, 0x1.3577745decdfbp+26, 0x1.8d4cf47438b28p-155},
        {0x1.fffffffff6ca5p-1, 0x1.360312efe801fp+46, 0x1.15722925fe9f6p-515},
        {0x1.00083eb2af29ap+0, 0x1.a49c76cc5ffeep+20, 0x1.98f0699d1ad0bp+312},
        {0x1.ffffffffffe14p-1, -0x1.f7835cf0e638bp+52, 0x1.073fbfa232c97p+698},
        {0x1.0064d5771ddd9p+0, -0x1.b248cd76ecda2p+18, 0x1.8b512aaf82464p-987},
        {0x1.ffffa8524db3fp-1, -0x1.6ab4b3b4b93aep+26, 0x1.5a91f2eb3fc5dp+358},
        {0x1.00000000001bfp+0, -0x1.0c2f54ccceedp+51, 0x1.282c7c4dbe5b4p-338},
        {0x1.fffffffd3932fp-1, -0x1.67b4087a8333cp+40, 0x1.5af5f0638be16p+720},
        {0x1.ffffffffffe7fp-1, -0x1.30704af204b5p+52, 0x1.3407afd354a2cp+330},
        {0x1.ffffffb499198p-1, -0x1.04c0cc962d12dp+36, 0x1.551ffc5a6964p+886},
        {0x1.fffffffe00c31p-1, -0x1.0d0fa88bd0dacp+41, 0x1.243fae0787ddap+775},
        {0x1.00000000001b1p+0, -0x1.06b648fdbb81fp+51, 0x1.61e6e1303e254p-321},
        {0x1.000e8c4570866p+0, -0x1.9c1438e97ce1bp+19, 0x1.aff054044defep-271},
        // at the overflow edge
        {0x1.c033c0bca7557p-812, -0x1.4300311703807p+0, 0x1.69ab078e5c658p+1023},
        {0x1.0127bd9b9c975p+316, 0x1.9edd3d179c4b8p+1, inf},
        {0x1.d479e70b36473p+727, 0x1.6782a58a51be1p+0, 0x1.2185dd61a16f6p+1022},
        {0x1.4c01dbbc354a5p+408, 0x1.409c5f2faff7bp+1, 0x1.d941c44f56458p+1022},
        {0x1.efca00cb74d9bp+53, 0x1.2f82ae4515779p+4, 0x1.61eedcba12c79p+1023},
        {0x1.22b477b44af64p-783, -0x1.4e9feb6e07335p+0, 0x1.2e979905810cbp+1023},
        {0x1.a5b79a0d1c12p-652, -0x1.91e05cbbf1abdp+0, 0x1.5171fe4c267aep+1022},
        {0x1.cd2ae6ac59908p-637, -0x1.9b5ee20e566f6p+0, 0x1.2e9d1d1cdeadap+1022},
        {0x1.7f9876ab2733ap-702, -0x1.753cd59c9682bp+0, 0x1.8e16518f7d386p+1022},
        {0x1.841153ffa1088p-977, -0x1.0c351d7c5d848p+0, 0x1.f1f9185f1322p+1022},
        {0x1.e842ccb5aba7ep+280, 0x1.d215e4ecd0028p+1, 0x1.efecfc77a5885p+1022},
        {0x1.b5632cdef4b6fp+581, 0x1.c26486e5754ddp+0, 0x1.742cb66b9c355p+1023},
        {0x1.50a9d7265626bp-814, -0x1.422de777f090dp+0, 0x1.e8802dc7196c5p+1023},
        {0x1.7b811fa2ac6c5p+122, 0x1.0b0b8df31e16fp+3, 0x1.cd3f94b66284p+1022},
        {0x1.176d2c4c7af96p+996, 0x1.06b4aa084a3d8p+0, 0x1.29fafc32cf103p+1022},
        {0x1.8019f6ac44679p-263, -0x1.f3636f62418abp+1, 0x1.bec92ac6a3af8p+1023},
        {0x1.b9f91b6484901p-19, -0x1.c14596c4d70b4p+5, 0x1.b6e5324c6293bp+1022},
        {0x1.07974b3ec84d3p+426, 0x1.3356ef5d7b1aap+1, 0x1.f4010c701c6a4p+1022},
        {0x1.22ea69e41ae0dp+874, 0x1.2b9ea893bbefbp+0, 0x1.19661fa0a54f3p+1023},
        {0x1.252c742923258p-960, -0x1.1132425034117p+0, inf},
        {0x1.ccdef28264fc9p-718, -0x1.6d564d790d207p+0, 0x1.5cba8b62616a4p+1023},
        {0x1.9989a29cfdb09p+268, 0x1.e7088460b0451p+1, 0x1.3c4a10a47aa3ep+1022},
        {0x1.217c8284ea0dp+212, 0x1.349d246f32c4bp+2, 0x1.19cd7947dfc18p+1023},
        {0x1.0d3be4be2e65bp-893, -0x1.256771cc0641bp+0, 0x1.501176a030ba2p+1023},
        {0x1.0b233879f6204p-114, -0x1.1f5dca42414d8p+3, 0x1.243a41b2d5de7p+1023},
        {0x1.fd782a6bac085p-1014, -0x1.02ad11faa1d65p+0, 0x1.83127749867f4p+1023},
        {0x1.5be9f969901dfp+622, 0x1.a4bf4599752d5p+0, 0x1.020d34141727dp+1023},
        {0x1.163c22d541bcbp-214, -0x1.31dfd06857904p+2, 0x1.249bac5cd5aa2p+1022},
        {0x1.8cf37cb92dd48p+564, 0x1.cfb95fd6f02cp+0, 0x1.ba2ec540cc057p+1022},
        {0x1.229644f97bd2fp-1001, -0x1.05a58d3abf235p+0, 0x1.db41ffe096418p+1022},
        {0x1.b7a4f7a287ad7p-972, -0x1.0da0ba5e73373p+0, 0x1.e4e217815679ep+1022},
        {0x1.71138bcd3af86p+60, 0x1.0e3d2c6b3e6d1p+4, 0x1.3d68304b05ea7p+1022},
        {0x1.7e90bd0ac701cp+961, 0x1.105b04dda701ap+0, 0x1.02744a8cdb209p+1023},
        {0x1.73c94c83291fbp+737, 0x1.632a8040e4e55p+0, 0x1.2d9bd86b9d2a9p+1023},
        {0x1.059c90a4a1576p+325, 0x1.92d2f1cbafdacp+1, 0x1.dba73036ac50ap+1022},
        {0x1.68fb2e87a703p+899, 0x1.233b14ed46322p+0, 0x1.37d528bc0ba5bp+1023},
        {0x1.5214d27fa00d4p-713, -0x1.6ff08e87a191bp+0, inf},
        {0x1.89d9be32a463bp-60, -0x1.1393fb1d3d5fp+4, 0x1.a3aca447a46fcp+1022},
        {0x1.44007e059f81cp-35, -0x1.d84ea37516b91p+4, 0x1.1a02cce6051e4p+1023},
        {0x1.0e9f493bfd9a4p+334, 0x1.88745b236d7d5p+1, inf},
        // into and through the subnormals
        {0x1.6925008ba72d8p-902, 0x1.27a9dd9ba42b5p+0, 0x0.00001c45e14bap-1022},
        {0x1.17b8626a73288p+384, -0x1.5bac7f6a2e9cfp+1, 0x0.0000063222cfep-1022},
        {0x1.1f48838088212p-24, 0x1.60e0203bcb0d6p+5, 0x0.000000068b5bp-1022},
        {0x1.5e662d041e65ap-879, 0x1.3212ab9c43effp+0, 0x0.0000000c38a93p-1022},
        {0x1.1f92dcad190b4p-692, 0x1.7961d90f767a4p+0, 0x1.195046c7b344dp-1020},
        {0x1.76dc08ef4aad4p-371, 0x1.6fc24958c5466p+1, 0x0.0000000000326p-1022},
        {0x1.9fef10fa166bfp-751, 0x1.6de23a2fdcb3ap+0, 0x0.0000000000003p-1022},
        {0x1.88cfeb1754d81p-188, 0x1.683dd5d8ee85ep+2, 0x0.000000009a0efp-1022},
        {0x1.7e9d87c4ac1b8p+5, -0x1.76de3ba326519p+7, 0x0.0000011ef4d4cp-1022},
        {0x1.0a151f69eaf72p+448, -0x1.245c485f39009p+1, 0x0.61c01e9d33d26p-1022},
        {0x1.7de61d26c11b4p+897, -0x1.26569a0114b1dp+0, 0x0.00401f7db5c98p-1022},
        {0x1.6dfc726ae29edp+275, -0x1.ddd7fea48e42p+1, 0x0.02bf1f17b1241p-1022},
        {0x1.76ca71334e83ep-288, 0x1.cf6cbb5133923p+1, 0x0.000027001aa76p-1022},
        {0x1.d9c014569e4f9p-782, 0x1.5b87f8c353b6bp+0, 0x0.00000000030b8p-1022},
        {0x1.0b768f6e61142p+885, -0x1.29044590fd283p+0, 0x0.08c2380a70558p-1022},
        {0x1.f1abb10d1b7bep+252, -0x1.0bbbf28168c52p+2, 0x0.000000000dc82p-1022},
        {0x1.3be4dcc6ea8c2p-261, 0x1.f68fcb40bcce2p+1, 0x0.5696d9abd7d13p-1022},
        {0x1.4f954012e2b68p-931, 0x1.1ed9f7497da02p+0, 0x0.0000097207fcfp-1022},
        {0x1.23c3b122c9c94p-189, 0x1.64698875b5e7bp+2, 0x0.00000005bd211p-1022},
        {0x1.188b2d40930d4p-780, 0x1.599769ecbf4a3p+0, 0x0.000000024de65p-1022},
        {0x1.2cded79cea9c3p+506, -0x1.0f9b232f46f2fp+1, 0x0.0000000000001p-1022},
        {0x1.5bb1406d9021fp-681, 0x1.8240ff9a40fccp+0, 0x0.09012df880a82p-1022},
        {0x1.eeb2e5f42fdf8p+489, -0x1.0b52d7f38688ep+1, 0x0.6c099a184e0e1p-1022},
        {0x1.3bf6ac1e4c45ap+797, -0x1.4f4cdfc0f2606p+0, 0x0.0000034a53176p-1022},
        {0x1.35f6675aa6232p+867, -0x1.32ee63f0804edp+0, 0x0.0000487a315dfp-1022},
        {0x1.a260ce3c0231fp-44, 0x1.7dfe505f935a1p+4, 0x0.0015a9bec0719p-1022},
        {0x1.144d528340338p-93, 0x1.6d01f5e6e7a2bp+3, 0x0.0000000005792p-1022},
        {0x1.928f22de7de2ap-952, 0x1.194f90e3c9ec5p+0, 0x0.000001822a02cp-1022},
        {0x1.80a52cdf4c077p+365, -0x1.75e54adc2347bp+1, 0x0.0000000000044p-1022},
        {0x1.88bfabd593a4ap-483, 0x1.1925d6491bbccp+1, 0x0.0000000005831p-1022},
        {0x1.7d15ddec6affcp-181, 0x1.7ca67679e3fe3p+2, 0x0.0000000000002p-1022},
        {0x0.4133cc7956438p-1022, 0x1.05556a47d3534p+0, 0x0.0000019dcd80bp-1022},
        {0x1.547511083edabp+434, -0x1.35ee727befb73p+1, 0x0.000000046a832p-1022},
        {0x1.08c80e13f06adp+796, -0x1.5633ba1a950bap+0, 0x0.00000000003bcp-1022},
        {0x1.97b83ac43a3d4p-521, 0x1.00be3d5f4142fp+1, 0x0.000005001493cp-1022},
        {0x1.6a48b5b9568fcp-290, 0x1.ca00402f024p+1, 0x0.000463bdd9c7fp-1022},
        {0x1.9db4edb8b68c1p+489, -0x1.0a909503ace98p+1, 0x1.257e0b157c0f5p-1020},
        {0x1.ecdb7e1c5f35ap-225, 0x1.28c5df238c8dfp+2, 0x0.00008394bb2d2p-1022},
        {0x1.24dac290e42dp-765, 0x1.5693ad8ea07fdp+0, 0x0.5d49fa52496a6p-1022},
        {0x1.fb48f7eeb815fp-643, 0x1.9fd304cd966bp+0, 0x0.000008fe76a6bp-1022},
        // y = -1/4
        {0x1.27e4f5fe6e1fcp-19, -0x1p-2, 0x1.9f3ac52be2f8ep+4},
        {0x0.0000000001166p-1022, -0x1p-2, 0x1.628899d0a0098p+265},
        {0x1.a5d174051a4d9p-939, -0x1p-2, 0x1.7c01b00a5152fp+234},
        {0x1.744e594f2d1c6p-746, -0x1p-2, 0x1.49ad8f9fac14ep+186},
        {0x1.079030543b932p-562, -0x1p-2, 0x1.6769b87243d13p+140},
        {0x1.c750217fe7e4ap-296, -0x1p-2, 0x1.bb5b1891adcffp+73},
        {0x1.be3579e659741p-843, -0x1p-2, 0x1.76b420fb86072p+210},
        {0x1.ae499cb1dd24fp-511, -0x1p-2, 0x1.7a1f69c327933p+127},
        {0x1.8ed1ed240caa7p+395, -0x1p-2, 0x1.107f78b5ab5ecp-99},
        {0x1.efdf49ca49528p-152, -0x1p-2, 0x1.b1ff6e7d68385p+37},
        {0x1.0281e4d6cde32p-788, -0x1p-2, 0x1.fec100e0e5b7bp+196},
        {0x1.fd436e47f844cp-328, -0x1p-2, 0x1.af1dbed572138p+81},
        {0x1.62f85904ab18ep-925, -0x1p-2, 0x1.188cac7cbc6dbp+231},
        {0x1.2f68352aea80ap+0, -0x1p-2, 0x1.eab55c963e7fbp-1},
        {0x1.24caa4acdc981p-557, -0x1p-2, 0x1.2662ee2adc88bp+139},
        {0x1.5ef2db75129f9p-788, -0x1p-2, 0x1.d92c0971680dcp+196},
        {0x1.5e2c90c822618p-38, -0x1p-2, 0x1.4ec49c79c099dp+9},
        {0x1.5f9c2e23627dfp+701, -0x1p-2, 0x1.8db38f3a9b461p-176},
        {0x1.32e356e7b1eeep+210, -0x1p-2, 0x1.59febf94dcefp-53},
        {0x1.0624bd51c66e4p-986, -0x1p-2, 0x1.67e60ba203b46p+246},
        {0x1.558a5aadb41b1p+906, -0x1p-2, 0x1.50dd25d87b9f6p-227},
        {0x1.f2ba5944060bdp-867, -0x1p-2, 0x1.6c6c732271ec1p+216},
        {0x1.6f8b38e03625ap-446, -0x1p-2, 0x1.4abd9fdea1d5p+111},
        {0x1.164c41fa345bdp+253, -0x1p-2, 0x1.a5a4a0f65a116p-64},
        {0x1.fa58195b33afep-549, -0x1p-2, 0x1.00b63f648221bp+137},
        {0x1.a7c7ce2b4b787p-758, -0x1p-2, 0x1.3f2cf5a25b335p+189},
        {0x1.c1344a59e8112p-911, -0x1p-2, 0x1.7613d163ac1c8p+227},
        {0x1.184d159d8613bp+826, -0x1p-2, 0x1.61ec47c1c5eb2p-207},
        {0x1.a0e5a60500d3p-54, -0x1p-2, 0x1.407c2ac74a28fp+13},
        {0x1.d12bc59bb36a3p-50, -0x1p-2, 0x1.37d35c1a0fe25p+12},
        {0x1.8806daca6548p-319, -0x1p-2, 0x1.83076d4ae8e18p+79},
        {0x1.6459863faec05p-350, -0x1p-2, 0x1.4d4edeec4228bp+87},
        {0x1.1bfa1eb5fbff8p+665, -0x1p-2, 0x1.a384de21e1b0ap-167},
        {0x1.4abda7b52041p-289, -0x1p-2, 0x1.1d8d5c7e4791ap+72},
        {0x1.5f78cfe136b0bp-837, -0x1p-2, 0x1.193eb7bc39178p+209},
        {0x1.f1768dbfb64a1p+433, -0x1p-2, 0x1.6ca7b18522521p-109},
        {0x1.5f44a120810a2p-45, -0x1p-2, 0x1.19492918889c6p+11},
        {0x1.0b13f7d48c07cp+489, -0x1p-2, 0x1.aa00d5c401c4p-123},
        {0x1.1589d68be36b2p+494, -0x1p-2, 0x1.62cceadd2afe6p-124},
        {0x1.891dcd73cf81fp+710, -0x1p-2, 0x1.4539bdc69a137p-178},
        // integer y, x of either sign
        {0x1.6f64d2790cd5ap-4, 0x1.f8p+6, 0x1.971214a2c8821p-439},
        {0x1.2d9f5886e309dp-1, -0x1.04p+8, 0x1.660c1409a84b6p+198},
        {0x1.4b9446f098846p+5, -0x1.26p+7, 0x1.19bae265f1686p-790},
        {-0x1.5521d499e165bp-1, -0x1.d8p+7, 0x1.30d5e2ebaab6ep+138},
        {-0x1.7741455a023cp+2, -0x1.1ap+8, 0x1.54d33b07c12a4p-720},
        {-0x1.35586de538a79p+4, 0x1.dp+7, 0x1.470d4b2fa9969p+991},
        {-0x1.ac97114a0ff45p+1, 0x1.2ap+8, 0x1.76adebc36bd78p+519},
        {0x1.2a8db10ffe8c9p+3, -0x1.9ep+7, 0x1.0e36fe4a177b1p-667},
        {-0x1.d9186eb7a6615p+0, -0x1.bp+6, 0x1.3e1ab4507637ep-96},
        {-0x1.3cba70d581979p+0, -0x1.22p+7, -0x1.62a4af8a5d218p-45},
        {0x1.1a57784236c91p-2, -0x1.ecp+7, 0x1.2e76ad86bd0ddp+457},
        {0x1.e8a2e315dd0dap-6, 0x1.4ap+7, 0x1.d7bc2164f3b56p-837},
        {0x1.8939651b428c1p-7, 0x1.d8p+6, 0x1.0c174d8029488p-753},
        {0x1.9f48e10875319p+2, 0x1.d8p+5, 0x1.21e89ad465222p+159},
        {0x1.a4c7401437855p+2, -0x1.0ep+7, 0x1.2966869d4f522p-367},
        {-0x1.3a9cd1ce10fd6p+1, 0x1.0fp+8, -0x1.8528b9b3ddf48p+351},
        {0x1.ad6497dda9bf3p+2, -0x1.4ap+7, 0x1.d899ed7683e2p-454},
        {-0x1.311e65deac41ap-4, -0x1.5p+7, 0x1.5f9e3e7a3940fp+629},
        {-0x1.606bd4b67f084p-2, 0x1.98p+7, 0x1.0dd9e6f571d7ep-314},
        {-0x1.eca221cf0a664p-3, -0x1.dap+7, -0x1.22dd9f6cbe492p+487},
        {-0x1.bdef1a8143b15p-17, -0x1.ep+5, 0x1.f19752a20e3b3p+971},
        {0x1.b2e9505f61c96p-3, -0x1.f4p+7, 0x1.cf3aefb5218d3p+558},
        {-0x1.9c10a980fda11p-4, -0x1.bcp+6, -0x1.b5807773ee269p+367},
        {-0x1.0da1258657c88p+0, 0x1.0ep+8, 0x1.2725e71735a67p+20},
        {0x1.ddc12c4ef6c1fp+3, 0x1.f4p+7, 0x1.05a580d2de55bp+975},
        {-0x1.486f3a17406dp-25, 0x1.ap+3, -0x1.9829d7dfabe23p-321},
        {0x1.02294c92d3f19p-4, 0x1.c8p+7, 0x1.b32b0cb5ea19ap-910},
        {-0x1.463262aea0bb8p+1, 0x1.2bp+8, -0x1.71aa00ff78e8ep+403},
        {-0x1.f07d857a9451fp-11, 0x1.4cp+6, -0x1.3ed26c8f03569p-834},
        {0x1.319dc574fd9c7p-6, 0x1.56p+7, 0x1.a0f6c474063e7p-983},
        {-0x1.0fb09b2b898a4p-6, -0x1.3ap+7, -0x1.70cfa60106d02p+928},
        {0x1.c3c54d5835e8ep-2, -0x1.ccp+7, 0x1.70ee38d1723ap+271},
        {-0x1.c34b6c04a729dp+3, 0x1.58p+6, 0x1.44658e8d5d115p+328},
        {0x1.477b69ad19cd2p-8, 0x1.a8p+6, 0x1.942db3ace18d2p-811},
        {-0x1.01a2babd4e05ep+1, 0x1.0cp+7, 0x1.2c81fad29ece4p+135},
        {-0x1.b83ad804b22c8p+0, 0x1.13p+8, -0x1.0ecedfb33446dp+215},
        {-0x1.eabc736f08781p-2, -0x1.04p+8, 0x1.e161bce35cf52p+275},
        {0x1.7045967f3532fp-4, -0x1.26p+7, 0x1.d711ebc8ad983p+510},
        {-0x1.2e597864cd0dcp+16, -0x1.4p+4, 0x1.25c4957777136p-325},
        {-0x1.22e294f9616fcp+2, 0x1.0dp+8, -0x1.7e33391eef198p+587},
        // moderate x and y
        {0x1.3cef653ae9a8p+14, 0x1.64022ba142ccp+2, 0x1.817275f6de3dfp+79},
        {0x1.d595dde261967p+6, 0x1.3bd1de9ff3e6p+0, 0x1.657f60a9ec429p+8},
        {0x1.4ef5bcbf698c7p-20, 0x1.4959c61012538p+4, 0x1.3a20b603b9297p-404},
        {0x1.10b7c11d92ad8p-15, -0x1.9961c695b65bp+1, 0x1.9adfcf60a97d6p+47},
        {0x1.c57b01fd4499dp+8, 0x1.ad71d3d890568p+4, 0x1.d18c47c4c6af3p+236},
        {0x1.bce970d14342dp+17, 0x1.adf86d31b8998p+3, 0x1.1943b7e151dc6p+239},
        {0x1.bd90f97f35a16p+0, 0x1.9906b3a247904p+3, 0x1.2a028a2b0cd28p+10},
        {0x1.cc91924cbc0dfp-7, -0x1.344b2f579308ap+4, 0x1.77925a9f6ff2ap+118},
        {0x1.220355e958e21p-5, -0x1.47ffd926a78a8p+4, 0x1.c0eed82e7dc59p+98},
        {0x1.03b9695ee1033p+12, -0x1.b5af9acc39e1bp+4, 0x1.1f1fb70064512p-329},
        {0x1.ef546454cd002p-5, -0x1.c1f936a1281bcp+4, 0x1.c91c253a0ee45p+113},
        {0x1.05b92aa852e74p-3, 0x1.23c2b1326e804p+4, 0x1.d604d9e649723p-55},
        {0x1.a3eb90b53c06ap+0, -0x1.4879bca1e52e8p+2, 0x1.430b909df0667p-4},
        {0x1.68a48460a201fp+10, 0x1.2ad2cf726507ap+4, 0x1.ff93c6c0c2618p+195},
        {0x1.bf82b48c702fbp-18, -0x1.562ec53702fddp+4, 0x1.a681a7006c6d5p+367},
        {0x1.0ca524a63427dp-4, 0x1.936083b9939ep+2, 0x1.2bb17577a78a4p-25},
        {0x1.48c68edc1844cp-13, -0x1.15022b559a82p+4, 0x1.c3f84163459cdp+218},
        {0x1.6251b0f3359dcp-14, -0x1.9f3e2a141bd6ap+4, 0x1.1fa406f9e44f8p+351},
        {0x1.31e16f12fa72bp+3, -0x1.208f9cd26e122p+5, 0x1.709a9b250641ap-118},
        {0x1.8929b97f1bfe6p+6, -0x1.70c29ebd5f519p+4, 0x1.5d6f198fe45c1p-153},
        {0x1.354e6bc5effa9p-3, -0x1.21e10cb92ce6bp+5, 0x1.c2d3d2cfaa041p+98},
        {0x1.877724f39b657p+13, -0x1.8abda235adaaap+4, 0x1.1d3cca52b6ef8p-336},
        {0x1.fbe9176446156p+4, -0x1.ac29a5fe21878p+2, 0x1.8b67e1bc0238dp-34},
        {0x1.e50c553e8dd08p-3, -0x1.1501b8ab2b682p+3, 0x1.fbd9c75a9c549p+17},
        {0x1.de59f35991c99p-13, 0x1.b3e0dd926e16p+4, 0x1.56621c953dffap-330},
        {0x1.7fa139f0532c6p-7, 0x1.007f5fbbb7d1p+4, 0x1.199e8ab30fc86p-103},
        {0x1.0bee11c29e26dp+13, 0x1.0abc028cac672p+5, 0x1.8d61c1bf4df5cp+435},
        {0x1.97600162fba7fp-9, 0x1.0a91e24ea987cp+5, 0x1.5b97cb8e46eeap-278},
        {0x1.0a181b57034ddp-7, 0x1.4df713a33c5c8p+4, 0x1.09e9a476af44cp-145},
        {0x1.68fa246c4efeap-1, 0x1.9778013ea9a64p+4, 0x1.1dc53bee85adep-13},
        {0x1.5c55e7eef84bap+13, -0x1.59cb83fb43dd8p+2, 0x1.48796eca257fep-73},
        {0x1.e5fc42ffc056p+12, -0x1.4994d5d61b095p+4, 0x1.b2f9b895a8f5p-267},
        {0x1.322c796bf88e8p-15, 0x1.c9a924ce982b8p+3, 0x1.1ee55f826ae11p-211},
        {0x1.180aa27a86a64p+15, 0x1.a21da940d1ed8p+4, 0x1.4a4efb5f807c5p+395},
        {0x1.ef5fbbd528348p+4, 0x1.3af5a8dcbb93cp+4, 0x1.66e1c1c638ba6p+97},
        {0x1.be0639b55c90cp-4, -0x1.59ae6bab8f342p+4, 0x1.1543f68cd65a6p+69},
        {0x1.80092c8b7ec34p-11, 0x1.454d81737218p+0, 0x1.b33b3128659efp-14},
        {0x1.e860c348def0bp-4, 0x1.283508f4542a6p+4, 0x1.25fb2190a5b39p-57},
        {0x1.7302743068ccep-10, -0x1.0b7a51545dadp+1, 0x1.b6fff209191b4p+19},
        {0x1.8153df29a92a5p+16, -0x1.877b69543eb37p+4, 0x1.0f3e6a1953d7cp-406},
        // subnormal x
        {0x0.00000002d0d5dp-1022, 0x1.ba25036f27a1fp-9, 0x1.5d9b0bb50f612p-4},
        {0x0.0000000035644p-1022, -0x1.61e03e6a6578p-10, 0x1.57e86f21eb517p+1},
        {0x0.0000000000174p-1022, 0x1.bd0ee0a8f65a7p-8, 0x1.b2dbf15d5f65bp-8},
        {0x0.02985db9d76eep-1022, 0x1.d1da963af58ep-6, 0x1.af54d8b37e968p-30},
        {0x0.3baae6e8959c7p-1022, 0x1.2e1c9bf275b2dp-7, 0x1.78e8e5ce74ea4p-10},
        {0x0.000000000001dp-1022, 0x1.7a3073c64871ap-9, 0x1.e2c1206062c62p-4},
        {0x0.00000000000d8p-1022, -0x1.5e3d7cebacacap-8, 0x1.9f6007e5328e1p+5},
        {0x0.000c6cd864a09p-1022, 0x1.777bf55238f68p-3, 0x1.480242890672ep-190},
        {0x0.1f09905bb2057p-1022, 0x1.f541809e03fep-5, 0x1.36a597cb9b6f6p-63},
        {0x0.00000002a8ec3p-1022, -0x1.7ea150c1005cp-7, 0x1.39379f1f9523dp+12},
        {0x0.022f4f6d5d36ap-1022, -0x1.86dfcaee3b386p-2, 0x1.a9d0d0c508428p+392},
        {0x0.00000076286a5p-1022, 0x1.bb856065128a4p-9, 0x1.5f5a2c0278288p-4},
        {0x0.0000000dfd3c4p-1022, -0x1.d35b1240036f8p-9, 0x1.acef4a7df4985p+3},
        {0x0.095bf6a26474bp-1022, -0x1.f2bbe4a7c8ad2p-8, 0x1.c20389322ce55p+7},
        {0x0.0000000000002p-1022, -0x1.35042590361cp-4, 0x1.eed35ed875345p+80},
        {0x0.00147422dd21dp-1022, 0x1.3fd008c29fc61p-9, 0x1.648ac4baa087bp-3},
        {0x0.0345e34db4cc2p-1022, 0x1.a807cf4e71dc3p-9, 0x1.984581ada7135p-4},
        {0x0.000000000003cp-1022, -0x1.686e8ceee68e1p-10, 0x1.623c1c6a3f2f1p+1},
        {0x0.000000000281cp-1022, -0x1.1e44c120c97bep-2, 0x1.6f635d8fec54cp+296},
        {0x0.0005bf0ff9621p-1022, -0x1.25b1b9147860ap-8, 0x1.8f0b7cfbe6f85p+4},
        {0x0.000090e87c99cp-1022, -0x1.cb4b9cb9451bcp-2, 0x1.ec2d6f248be6fp+465},
        {0x0.000023546e9bp-1022, 0x1.2e638dba961b4p-3, 0x1.3ed0ff0ce3d38p-154},
        {0x0.0000000000002p-1022, 0x1.67fa250215c54p-3, 0x1.517d86f2abeaep-189},
        {0x0.000089bfad52cp-1022, 0x1.17250839c86a8p-2, 0x1.bc3c04f3873bp-284},
        {0x0.0a628128d3d1fp-1022, 0x1.66cd05544653p-2, 0x1.36cd356564cdfp-360},
        {0x0.00000000000bp-1022, 0x1.ec8d6d43a8c29p-12, 0x1.69ca418cf3347p-1},
        {0x0.001b7778c9b4bp-1022, 0x1.27cb6882057aep-13, 0x1.cecebb0a66f8bp-1},
        {0x0.3b1f835f6124ap-1022, 0x1.afa30b8e2191cp-2, 0x1.3e72205628846p-432},
        {0x0.000000001bf95p-1022, 0x1.0615b32ce8d71p-10, 0x1.ec2e50303d84bp-2},
        {0x0.000025b68f31dp-1022, 0x1.1ec76576384a1p-8, 0x1.5cac0695475ap-5},
        {0x0.000016519b583p-1022, -0x1.85b94760dc781p-8, 0x1.24c4dadf553ap+6},
        {0x0.0060a1ef35c67p-1022, -0x1.e0292c8bf95fp-5, 0x1.5eb7ed443e365p+60},
        {0x0.00000001fc743p-1022, -0x1.12b894ac65b99p-7, 0x1.c688e32f941fap+8},
        {0x0.000000000000dp-1022, 0x1.1946d7cc36267p-11, 0x1.57e325c42a6f8p-1},
        {0x0.000000000582bp-1022, 0x1.f478925e8278ep-2, 0x1.1e11c34f2621ep-518},
        {0x0.000000fb6c84fp-1022, -0x1.3141bc4bb0426p-3, 0x1.e1802948dc42dp+155},
        {0x0.0000059affabcp-1022, 0x1.6206e451f6658p-4, 0x1.bfcc0240ae419p-91},
        {0x0.0000000000203p-1022, 0x1.3ae0268fa178p-6, 0x1.724826e9151f2p-21},
        {0x0.0000000e70579p-1022, -0x1.e67322ca2db64p-9, 0x1.dcdd0fea3820fp+3},
        {0x0.00001b20bbb5p-1022, -0x1.ad669275a2ff8p-4, 0x1.1d7f26fde669ep+109},
    };
    // The row count again comes from the array, so new reference rows only need to be appended.
    // The inf rows and the finite rows near 2^1023 in the overflow group together pin the rounding
    // boundary from both sides.
    expectTable(cases, std::size(cases));
}

}  // namespace
