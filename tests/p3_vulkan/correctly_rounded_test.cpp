// The shaders' divRN and sqrtRN, compiled from the shader's own text, against the CPU's division and
// sqrt (correctly rounded here). The device's approximations are played by the CPU's results moved by a
// chosen number of units in the last place, so each case runs with every error up to ±3 units.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// What the device's division and sqrt return in these tests: the exact result moved by offsets[0] units
// on a function's first call and offsets[1] on its second.
struct Approximations {
    std::int64_t offsets[2] = {0, 0};
    int calls = 0;
    bool outside_range = false;  // an operand outside [0.5, 4]: the scaling did not happen
} device;

double moved(double x, std::int64_t units) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(std::bit_cast<std::int64_t>(x) + units));
}

double approximateDivision(double a, double b) {
    device.outside_range = device.outside_range || !(a >= 0.5 && a <= 4.0 && b >= 0.5 && b <= 4.0);
    return moved(a / b, device.offsets[device.calls++ & 1]);
}

double approximateSqrt(double x) {
    device.outside_range = device.outside_range || !(x >= 0.5 && x <= 4.0);
    return moved(std::sqrt(x), device.offsets[device.calls++ & 1]);
}

}  // namespace

#define P3_HW_DIV(a, b) approximateDivision(a, b)
#define P3_HW_SQRT(x) approximateSqrt(x)
#include "glsl_shim.hpp"
namespace p3_glsl {
#include "correctly_rounded.glsl"
}
#undef precise

namespace {

using p3_glsl::divRN;
using p3_glsl::sqrtRN;

__extension__ typedef unsigned __int128 u128;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double denorm_min = std::numeric_limits<double>::denorm_min();

struct Pair {
    double a;
    double b;
};

std::string hex(double x) {
    char s[32];
    std::snprintf(s, sizeof s, "%a", x);
    return s;
}

bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Every case with the first approximation (quotient or root) off by each of −reach..reach units and the
// second (the reciprocal) off by a varying amount in the same range. Returns the number of calls.
template <class Cases, class Op, class Reference>
std::size_t check(const Cases& cases, Op op, Reference reference, std::int64_t reach = 3, std::int64_t step = 1) {
    std::size_t calls = 0;
    std::size_t mismatches = 0;
    std::int64_t second = 0;
    device.outside_range = false;
    for (const auto& c : cases) {
        const double expected = reference(c);
        for (std::int64_t first = -reach; first <= reach; first += step) {
            second = second >= reach ? -reach : second + step;
            device.offsets[0] = first;
            device.offsets[1] = second;
            device.calls = 0;
            const double actual = op(c);
            ++calls;
            if (!sameBits(actual, expected) && ++mismatches <= 5) {
                ADD_FAILURE() << "operands " << hex(c.a) << ", " << hex(c.b) << " with errors " << first << ", "
                              << second << " units: " << hex(actual) << ", not " << hex(expected);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_FALSE(device.outside_range);
    return calls;
}

std::size_t checkDivisions(const std::vector<Pair>& pairs, std::int64_t reach = 3, std::int64_t step = 1) {
    return check(
        pairs, [](const Pair& p) { return divRN(p.a, p.b); }, [](const Pair& p) { return p.a / p.b; }, reach, step);
}

std::size_t checkRoots(const std::vector<Pair>& roots, std::int64_t reach = 3, std::int64_t step = 1) {
    return check(
        roots, [](const Pair& p) { return sqrtRN(p.a); }, [](const Pair& p) { return std::sqrt(p.a); }, reach, step);
}

// Cases per generator; P3_CR_SCALE multiplies them (the default run already makes over ten million calls).
std::size_t count(std::size_t base) {
    const char* scale = std::getenv("P3_CR_SCALE");
    return scale == nullptr ? base : base * std::strtoul(scale, nullptr, 10);
}

void report(const char* name, std::size_t calls) {
    testing::Test::RecordProperty(name, std::to_string(calls));
    std::printf("%s: %zu calls\n", name, calls);
}

double significand(std::mt19937_64& rng) { return 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52); }

int uniform(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The inverse of an odd m modulo 2^64 (Newton's iteration doubles the correct bits).
std::uint64_t inverseOdd(std::uint64_t m) {
    std::uint64_t x = m;
    for (int i = 0; i < 5; ++i) x *= 2 - m * x;
    return x;
}

// A square root of r modulo 2^bits, for r ≡ 1 (mod 8), lifted one bit at a time.
std::uint64_t sqrtModPow2(std::uint64_t r, int bits) {
    u128 x = 1;
    for (int k = 3; k < bits; ++k) {
        if ((((x * x - r) >> k) & 1) != 0) x += u128{1} << (k - 1);
    }
    return static_cast<std::uint64_t>(x & ((u128{1} << bits) - 1));
}

int bitLength(u128 x) {
    int n = 0;
    while (x != 0) {
        x >>= 1;
        ++n;
    }
    return n;
}

// Any bit pattern: all exponents in proportion, so most quotients overflow or vanish, as they should.
std::vector<Pair> randomBits(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> pairs(n);
    for (Pair& p : pairs) p = {std::bit_cast<double>(rng()), std::bit_cast<double>(rng())};
    return pairs;
}

// Random significands with the quotient's exponent spread evenly from below the subnormals to beyond the
// largest double, and the operands' own exponents anywhere that allows, subnormals included.
std::vector<Pair> allQuotientExponents(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> pairs(n);
    for (Pair& p : pairs) {
        const int e = uniform(rng, -1080, 1026);
        const int eb = uniform(rng, std::max(-1074, -1074 - e), std::min(1023, 1023 - e));
        const double a = std::ldexp(significand(rng), e + eb);
        const double b = std::ldexp(significand(rng), eb);
        p = {rng() & 1 ? -a : a, rng() & 2 ? -b : b};
    }
    return pairs;
}

// Quotients within a few parts in 2^105 of a midpoint between two results, or of a result: b's
// significand Mb is odd and Mq·Mb ≡ r (mod 2^bits) for a small r, so a = (Mq·Mb − r)·2^k is a double and
// a/b = (Mq − r/Mb)·2^k'. Mq of 54 bits with an odd r is a midpoint of normal results, of 53 bits or an
// even r nearly a result; in the subnormal range, where the results have fewer bits, its lowest bit is
// put at 2^-1075, half the spacing of the subnormals.
std::vector<Pair> nearMidpointQuotients(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> pairs;
    pairs.reserve(n);
    while (pairs.size() < n) {
        const std::uint64_t mb = (rng() >> 11) | (std::uint64_t{1} << 52) | 1;  // odd, 53 bits
        const bool subnormal = rng() % 4 == 0;
        const int bits = subnormal ? uniform(rng, 2, 53) : uniform(rng, 53, 54);
        std::int64_t r = uniform(rng, -8, 8);
        if (r == 0) r = 1;
        const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
        const std::uint64_t mq = (static_cast<std::uint64_t>(r) * inverseOdd(mb)) & mask;
        if (mq == 0) continue;
        const u128 product = u128{mq} * mb - static_cast<u128>(r);
        const int shift = bitLength(product) - 53;
        if (shift < 0 || (product & ((u128{1} << shift) - 1)) != 0) continue;
        // a/b = (Mq − r/Mb)·2^low for a = Ma·2^xa and b = Mb·2^xb with xa = low + xb + shift, both normal.
        const int low = subnormal ? -1075 : uniform(rng, -1077, 971);
        const int lo = std::max(-1074, -1074 - low - shift);
        const int hi = std::min(970, 970 - low - shift);
        if (lo > hi) continue;
        const int xb = uniform(rng, lo, hi);
        const double a =
            std::ldexp(static_cast<double>(static_cast<std::uint64_t>(product >> shift)), low + xb + shift);
        const double b = std::ldexp(static_cast<double>(mb), xb);
        pairs.push_back({rng() & 1 ? -a : a, b});
    }
    return pairs;
}

// Exact quotients (short significands whose product is exact), and subnormal dividends over powers of
// two, whose quotients are often exact ties between two subnormals.
std::vector<Pair> exactQuotientsAndTies(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> pairs(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            const auto q = static_cast<double>(rng() >> uniform(rng, 38, 63));
            const auto b = static_cast<double>(rng() >> uniform(rng, 38, 63));
            const int eq = uniform(rng, -1074, 1023);
            const int eb = uniform(rng, -1074, 1023);
            const double bb = std::ldexp(b + 1, eb / 2);
            pairs[i] = {std::ldexp((q + 1) * (b + 1), eq / 2 + eb / 2), bb};
        } else {
            const double a = std::bit_cast<double>(rng() >> uniform(rng, 12, 63));  // subnormal or small
            pairs[i] = {a, std::ldexp(rng() & 1 ? 1.0 : 3.0, uniform(rng, -4, 60))};
        }
    }
    return pairs;
}

// Roots: any bit pattern, and every exponent (the subnormals' too) with random significands.
std::vector<Pair> rootsOfAllExponents(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> xs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t field = i % 2 == 0 ? std::uint64_t{i / 2 % 2047} : (rng() >> 53);
        std::uint64_t fraction = rng() >> 12;
        // A quarter at the ends of a binade, where the spacing of the roots changes.
        if (i % 4 == 1) fraction = fraction >> uniform(rng, 40, 52);
        if (i % 4 == 3) fraction = ((std::uint64_t{1} << 52) - 1) - (fraction >> uniform(rng, 40, 52));
        xs[i].a = std::bit_cast<double>((field << 52) | fraction);
    }
    return xs;
}

// Roots within a few parts in 2^106 of a midpoint (Mq of 54 bits) or of a double (53 bits):
// Mq² ≡ r (mod 2^56) for a small r ≡ 1 (mod 8), so x = (Mq² − r)·2^k is a double and
// sqrt(x) = sqrt(Mq² − r)·2^(k/2) ≈ (Mq − r/(2·Mq))·2^(k/2). Also exact squares of short significands.
std::vector<Pair> nearMidpointRoots(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Pair> xs;
    xs.reserve(n);
    while (xs.size() < n) {
        if (xs.size() % 4 == 3) {
            const auto s = static_cast<double>((rng() >> uniform(rng, 38, 63)) | 1);
            xs.push_back({std::ldexp(s * s, 2 * uniform(rng, -560, 480)), 0});
            continue;
        }
        const int bits = rng() & 1 ? 54 : 53;
        const std::int64_t r = 8 * uniform(rng, -4, 4) + 1;
        std::uint64_t mq = sqrtModPow2(static_cast<std::uint64_t>(r) & ((std::uint64_t{1} << 56) - 1), 56);
        // The four roots modulo 2^56 are ±mq and ±mq + 2^55; take one of the wanted length.
        const std::uint64_t m56 = (std::uint64_t{1} << 56) - 1;
        const std::uint64_t candidates[] = {mq, (0 - mq) & m56, (mq + (std::uint64_t{1} << 55)) & m56,
                                            ((0 - mq) + (std::uint64_t{1} << 55)) & m56};
        mq = 0;
        for (const std::uint64_t c : candidates) {
            if (bitLength(c) == bits) mq = c;
        }
        if (mq == 0) continue;
        const u128 square = u128{mq} * mq - static_cast<u128>(r);
        const int shift = bitLength(square) - 53;
        if ((square & ((u128{1} << shift) - 1)) != 0) continue;
        const int k = 2 * uniform(rng, -530, 460) - (shift & 1);
        const double x = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(square >> shift)), shift + k);
        if (x == 0 || std::isinf(x)) continue;
        xs.push_back({x, 0});
    }
    return xs;
}

TEST(CorrectlyRoundedDivision, correctsQuotientsUpToThreeUnitsOffOverAllExponents) {
    report("random_bits", checkDivisions(randomBits(count(300'000), 1)));
    report("all_quotient_exponents", checkDivisions(allQuotientExponents(count(400'000), 2)));
}

TEST(CorrectlyRoundedDivision, correctsQuotientsUpToThreeUnitsOffAtMidpointsExactsAndTies) {
    report("near_midpoints", checkDivisions(nearMidpointQuotients(count(300'000), 3)));
    report("exact_and_ties", checkDivisions(exactQuotientsAndTies(count(200'000), 4)));
}

TEST(CorrectlyRoundedSqrt, correctsRootsUpToThreeUnitsOff) {
    report("roots_random_bits", checkRoots(randomBits(count(100'000), 11)));
    report("roots_all_exponents", checkRoots(rootsOfAllExponents(count(250'000), 5)));
    report("roots_near_midpoints", checkRoots(nearMidpointRoots(count(200'000), 6)));
}

// Every pair of values where IEEE arithmetic has edges, and each with a spread of ordinary values.
TEST(CorrectlyRounded, specialValuesAsIeeeDefinesThem) {
    const double max = std::numeric_limits<double>::max();
    const double min_normal = std::numeric_limits<double>::min();
    const double values[] = {0.0,
                             inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),  // signalling NaN
                             std::bit_cast<double>(std::uint64_t{0x7ff80000deadbeef}),  // NaN with a payload
                             denorm_min,
                             2 * denorm_min,
                             3 * denorm_min,
                             min_normal - denorm_min,
                             min_normal,
                             min_normal + denorm_min,
                             max,
                             std::nextafter(max, 0.0),
                             1.0,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0),
                             2.0,
                             3.0,
                             0.1,
                             1e300,
                             1e-300,
                             std::ldexp(1.0, 1023),
                             std::ldexp(1.0, -1022),
                             std::ldexp(1.0, 52),
                             std::ldexp(1.0, 53)};
    std::vector<Pair> pairs;
    for (const double a : values) {
        for (const double b : values) {
            for (const double sa : {1.0, -1.0}) {
                for (const double sb : {1.0, -1.0}) pairs.push_back({std::copysign(a, sa), std::copysign(b, sb)});
            }
        }
    }
    report("special_pairs", checkDivisions(pairs));
    report("special_roots", checkRoots(pairs));

    // NaN operands come back quiet with their payload, the first one when both are NaN, as on the CPU.
    const double payload = std::bit_cast<double>(std::uint64_t{0xfff00000deadbeef});
    EXPECT_EQ(std::bit_cast<std::uint64_t>(divRN(payload, 1.0)), 0xfff80000deadbeefu);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(divRN(2.0, payload)), 0xfff80000deadbeefu);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sqrtRN(payload)), 0xfff80000deadbeefu);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sqrtRN(-0.0)), 0x8000000000000000u);
}

// The Newton steps from the device's estimates tolerate far more than three units: a quotient or root off by
// 2^31 units, a relative error of 2^-21 (Vulkan asks no more of doubles than of floats), with the reciprocal
// off as much, still rounds correctly. Errors from about 2^35 units on are not corrected.
TEST(CorrectlyRounded, correctsApproximationsFarOff) {
    const std::int64_t reach = std::int64_t{1} << 31;
    const std::int64_t step = std::int64_t{1} << 28;  // 17 errors from −2^31 to 2^31
    report("far_off_quotients", checkDivisions(nearMidpointQuotients(20'000, 7), reach, step) +
                                    checkDivisions(allQuotientExponents(20'000, 8), reach, step));
    report("far_off_roots", checkRoots(nearMidpointRoots(20'000, 9), reach, step) +
                                checkRoots(rootsOfAllExponents(20'000, 10), reach, step));
}

}  // namespace
