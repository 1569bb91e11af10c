// The kernel's own sin, cos, tan and acos: special values, correctly rounded
// results at known places (values from MPFR), and the same bits in constant
// evaluation as at run time. Their accuracy over millions of inputs is the
// kernel.math_accuracy test's.

#include "p3_kernel/math.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

namespace {

using namespace p3_kernel;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double call(std::string_view f, double x) {
    if (f == "sin") return math::sin(x);
    if (f == "cos") return math::cos(x);
    if (f == "tan") return math::tan(x);
    return math::acos(x);
}

// Bits, so that −0 and +0 differ and NaN equals NaN.
bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct Case {
    const char* f;
    double x;
    double expected;
};

TEST(ElementaryFunctions, specialValuesAndCorrectlyRoundedResults) {
    const Case cases[] = {
        // zeros keep their sign where the function is odd; ∞ and NaN give NaN
        {"sin", 0.0, 0.0},
        {"sin", -0.0, -0.0},
        {"sin", kInf, kNaN},
        {"sin", -kInf, kNaN},
        {"sin", kNaN, kNaN},
        {"cos", 0.0, 1.0},
        {"cos", -0.0, 1.0},
        {"cos", kInf, kNaN},
        {"cos", kNaN, kNaN},
        {"tan", 0.0, 0.0},
        {"tan", -0.0, -0.0},
        {"tan", -kInf, kNaN},
        {"acos", 1.0, 0.0},
        {"acos", -1.0, 0x1.921fb54442d18p+1},
        {"acos", 0.0, 0x1.921fb54442d18p+0},
        {"acos", -0.0, 0x1.921fb54442d18p+0},
        {"acos", 0x1.0000000000001p+0, kNaN},
        {"acos", -kInf, kNaN},
        {"acos", kNaN, kNaN},
        // MPFR's correctly rounded values, at ordinary and at hard places
        {"sin", 0x1p+0, 0x1.aed548f090ceep-1},
        {"sin", 0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1},  // 1e22
        {"sin", 0x1.6ac5b262ca1ffp+849, 0x1p+0},  // the double closest to a multiple of π/2 … times 4 + 1
        {"sin", 0x1.921fb54442d18p+0, 0x1p+0},
        {"sin", 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},  // the double nearest π: what it misses π by
        {"sin", 0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997},
        {"sin", 0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8},
        {"cos", 0x1p+0, 0x1.14a280fb5068cp-1},
        {"cos", 0x1.0f0cf064dd592p+73, 0x1.0be2cef01c8f4p-1},
        {"cos", 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
        {"cos", 0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},
        {"cos", 0x1.12e0be826d695p-30, 0x1p+0},
        {"tan", 0x1p+0, 0x1.8eb245cbee3a6p+0},
        {"tan", 0x1.921fb54442d18p+0, 0x1.d02967c31cdb5p+53},
        {"tan", 0x1.0f0cf064dd592p+73, -0x1.a0f79c1b6b257p+0},
        {"tan", -0x1.4p+1, 0x1.7e79b4e00bb15p-1},
        {"acos", 0x1p-1, 0x1.0c152382d7366p+0},
        {"acos", -0x1p-1, 0x1.0c152382d7366p+1},
        {"acos", 0x1.fffffffffffffp-1, 0x1p-26},
        {"acos", 0x1.79ca10c924223p-67, 0x1.921fb54442d18p+0},
        {"acos", -0x1.fffffffffffffp-1, 0x1.921fb52442d18p+1},
        {"acos", 0x1.6666666666666p-1, 0x1.973e83f5d5c9bp-1},
        {"acos", -0x1.3333333333333p-2, 0x1.e0200bbc96ad8p+0},
    };
    for (const Case& c : cases) {
        const double got = call(c.f, c.x);
        EXPECT_TRUE(sameBits(got, c.expected))
            << c.f << "(" << std::hexfloat << c.x << ") = " << got << ", expected " << c.expected;
    }
}

TEST(ElementaryFunctions, sinAndTanAreOddAndCosEvenBitForBit) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        double x = std::bit_cast<double>(rng() & 0x7fefffffffffffffu);  // finite, positive
        if (i % 2 == 0) x = std::ldexp(std::uniform_real_distribution<double>(0.0, 1.0)(rng), i % 40);
        ASSERT_TRUE(sameBits(math::sin(-x), -math::sin(x))) << std::hexfloat << x;
        ASSERT_TRUE(sameBits(math::tan(-x), -math::tan(x))) << std::hexfloat << x;
        ASSERT_TRUE(sameBits(math::cos(-x), math::cos(x))) << std::hexfloat << x;
    }
}

// Arguments from every reduction path: none, an ordinary quadrant, large and huge arguments, and the double
// closest to a multiple of π/2.
constexpr double kArguments[] = {0x1.0p-30, 0.5,    0.785398163397448,      2.0,    -3.1, 10.0, 1e6,
                                 1e22,      -1e300, 0x1.6ac5b262ca1ffp+849, 1e-310, 7.0};
constexpr double kCosines[] = {1.0,     0.999999, 0.5000000001, 0.4999999, 1e-8,
                               -1e-300, -0.75,    -1.0,         0.7,       0x1.fffffffffffffp-1};

template <std::size_t N, typename F>
constexpr std::array<double, N> table(const double (&in)[N], F f) {
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = f(in[i]);
    return out;
}

TEST(ElementaryFunctions, constantEvaluationGivesTheRunTimeBits) {
    constexpr auto sines = table(kArguments, [](double x) { return math::sin(x); });
    constexpr auto cosines = table(kArguments, [](double x) { return math::cos(x); });
    constexpr auto tangents = table(kArguments, [](double x) { return math::tan(x); });
    constexpr auto arcs = table(kCosines, [](double x) { return math::acos(x); });
    static_assert(math::sin(0x1.921fb54442d18p+0) == 1.0);
    static_assert(math::acos(-1.0) == 0x1.921fb54442d18p+1);
    // Through a volatile, so that the compiler cannot fold the run-time calls.
    for (std::size_t i = 0; i < std::size(kArguments); ++i) {
        volatile double x = kArguments[i];
        EXPECT_TRUE(sameBits(sines[i], math::sin(x))) << std::hexfloat << kArguments[i];
        EXPECT_TRUE(sameBits(cosines[i], math::cos(x))) << std::hexfloat << kArguments[i];
        EXPECT_TRUE(sameBits(tangents[i], math::tan(x))) << std::hexfloat << kArguments[i];
    }
    for (std::size_t i = 0; i < std::size(kCosines); ++i) {
        volatile double x = kCosines[i];
        EXPECT_TRUE(sameBits(arcs[i], math::acos(x))) << std::hexfloat << kCosines[i];
    }
}

}  // namespace
