// pow against MPFR: every pair of special values, then inputs drawn over the whole domain and over the
// regions where a pow goes wrong first: x near 1 with a large |y|, results at the overflow edge and down
// through the subnormals, the kernel's y = −0.25 over every x, integer y with x of either sign, and raw bit
// patterns.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "functions.hpp"
#include "p3_kernel/math.hpp"

namespace p3_accuracy {
namespace {

void measureOne(Accuracy& acc, Exact& exact, Exact& ex, Exact& ey, double x, double y) {
    mpfr_set_d(ex.get(), x, MPFR_RNDN);
    mpfr_set_d(ey.get(), y, MPFR_RNDN);
    mpfr_pow(exact.get(), ex.get(), ey.get(), MPFR_RNDN);
    const double got = p3_kernel::detail::powPlain(x, y);
    record(acc, got, exact.get(), x, y);
    comparePaths(acc, p3_kernel::math::pow(x, y), got);
}

class Draw {
public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t bits() { return rng_(); }
    /// Uniform in [lo, hi).
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    std::int64_t integer(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    }
    /// A positive finite double with a uniformly drawn exponent, subnormals included.
    double positive() {
        for (;;) {
            const auto exponent = static_cast<std::uint64_t>(integer(0, 2046));
            const double v = std::bit_cast<double>((exponent << 52) | (bits() >> 12));
            if (v > 0.0) return v;
        }
    }
    /// A positive double whose base-2 logarithm is uniform in [lo, hi].
    double logUniform(double lo, double hi) { return std::exp2(uniform(lo, hi)); }

private:
    std::mt19937_64 rng_;
};

/// y for which |x|^y ≈ e^t, rounded to a double, so that the result lands near e^t.
double exponentFor(double x, double t) {
    const double l = std::log(std::fabs(x));
    return l == 0.0 ? t : t / l;
}

}  // namespace

Accuracy measurePow(std::uint64_t count, std::uint64_t seed) {
    Accuracy acc;
    acc.name = "pow";
    Exact exact;
    Exact ex;
    Exact ey;

    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double max = std::numeric_limits<double>::max();
    constexpr double min_normal = std::numeric_limits<double>::min();
    constexpr double min_sub = std::numeric_limits<double>::denorm_min();
    const double specials[] = {0.0,
                               -0.0,
                               inf,
                               -inf,
                               nan,
                               1.0,
                               -1.0,
                               0.5,
                               -0.5,
                               2.0,
                               -2.0,
                               3.0,
                               -3.0,
                               0.25,
                               -0.25,
                               1.5,
                               -1.5,
                               max,
                               -max,
                               min_normal,
                               -min_normal,
                               min_sub,
                               -min_sub,
                               std::nextafter(1.0, 2.0),
                               std::nextafter(1.0, 0.0),
                               1e300,
                               -1e300,
                               1e-300,
                               0x1p53,
                               -0x1p53,
                               0x1p53 + 2.0,
                               0x1p63,
                               -0x1p63,
                               0x1p64,
                               1075.0,
                               -1075.0,
                               1074.5,
                               -1074.5,
                               0x1.fffffffffffffp52};
    for (const double x : specials) {
        for (const double y : specials) measureOne(acc, exact, ex, ey, x, y);
    }

    Draw draw(seed);
    for (std::uint64_t i = 0; i < count; ++i) {
        double x = 1.0;
        double y = 1.0;
        switch (i % 10) {
            case 0:  // raw bit patterns, NaNs and infinities included
                x = std::bit_cast<double>(draw.bits());
                y = std::bit_cast<double>(draw.bits());
                break;
            case 1:  // any positive x, results over the whole range and beyond both ends
                x = draw.positive();
                y = exponentFor(x, draw.uniform(-760.0, 720.0));
                break;
            case 2: {  // x within 2^-k of 1, |y| large enough to reach every result
                const double offset = draw.logUniform(-53.0, -1.0);
                x = (draw.bits() & 1) != 0 ? 1.0 + offset : 1.0 - offset;
                y = exponentFor(x, draw.uniform(-750.0, 715.0));
                break;
            }
            case 3:  // at the overflow edge
                x = draw.positive();
                y = exponentFor(x, draw.uniform(709.0, 710.0));
                break;
            case 4:  // down from the normal range through the subnormals to below the smallest
                x = draw.positive();
                y = exponentFor(x, draw.uniform(-746.0, -700.0));
                break;
            case 5:  // the kernel's |det|^(−1/4), over every finite x
                x = draw.positive();
                if ((draw.bits() & 15) == 0) x = -x;
                y = -0.25;
                break;
            case 6: {  // integer y, x of either sign within range of the result
                y = static_cast<double>(draw.integer(-1100, 1100));
                if (y == 0.0) y = 1.0;
                x = draw.logUniform(-1075.0 / std::fabs(y), 1024.0 / std::fabs(y));
                if ((draw.bits() & 1) != 0) x = -x;
                break;
            }
            case 7: {  // small integer y, x with few significant bits: exact results and midpoints
                y = static_cast<double>(draw.integer(2, 12));
                const double bits = std::floor(53.0 / y) + 1.0;
                x = std::ldexp(static_cast<double>(draw.integer(1, static_cast<std::int64_t>(std::exp2(bits)))),
                               static_cast<int>(draw.integer(-90, 60)));
                if ((draw.bits() & 1) != 0) x = -x;
                break;
            }
            case 8:  // x over the whole domain, |y| ≤ 4
                x = draw.positive();
                y = draw.uniform(-4.0, 4.0);
                break;
            default:  // moderate x and y
                x = draw.logUniform(-20.0, 20.0);
                y = draw.uniform(-40.0, 40.0);
                break;
        }
        measureOne(acc, exact, ex, ey, x, y);
    }
    return acc;
}

}  // namespace p3_accuracy
