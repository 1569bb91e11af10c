// Inputs and exact values for sin, cos, tan and acos.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "accuracy.hpp"
#include "functions.hpp"
#include "p3_kernel/math.hpp"

namespace p3_accuracy {
namespace {

// Both are used only inside this file: kInf as the direction for stepping upward, kNaN as a
// special argument.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reinterprets the 64 bits as a double, so any pattern can come out, NaNs and infinities included.
double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Moves x by |n| adjacent doubles, upward for positive n and downward for negative n; n = 0
// returns x unchanged. Example: stepUlps(1.0, -1) is the largest double below 1.
double stepUlps(double x, int n) {
    for (; n > 0; --n) x = std::nextafter(x, kInf);
    for (; n < 0; ++n) x = std::nextafter(x, -kInf);
    return x;
}

// Every measure() call runs all 23 of these before the drawn inputs, acos included, so acos also
// sees arguments outside [-1, 1].
const double kSpecials[] = {
    0.0, -0.0, kInf, -kInf, kNaN, 1.0, -1.0, 0.5, -0.5, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0),
    std::nextafter(-1.0, 0.0), std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    // the double closest to a multiple of π/2 and its neighbours
    std::ldexp(6381956970095103.0, 797), std::ldexp(5261692873635770.0, 499), 0x1.921fb54442d18p+0,
    0x1.921fb54442d18p+1, 0x1.921fb54442d18p-1, 0x1.921fb54442d19p-1};

// Arguments for sin, cos and tan: the whole range of doubles and the places where reduction is hard.
double trigArgument(std::mt19937_64& rng, std::uint64_t i) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The sign takes one draw before the case's own draws, so changing this order changes every
    // later argument for a given seed.
    const double sign = (rng() & 1) != 0 ? -1.0 : 1.0;
    // i % 10 sets the mix: 3 in 10 within 2π, 2 within 1e6, 2 any finite double, 1 near k·π/2, 1
    // tiny down to the subnormals, 1 within 500 ulps of the hard argument.
    switch (i % 10) {
        case 0:
        case 1:
        case 2: return sign * unit(rng) * 6.283185307179586;
        case 3:
        case 4: return sign * unit(rng) * 1e6;
        case 5:
        case 6: {
            // any finite double
            double x = fromBits(rng() & 0x7fffffffffffffffu);
            // Clearing the sign bit keeps only magnitudes; all-ones exponents (infinity or NaN)
            // become 1e300, so this case stays finite.
            return std::isfinite(x) ? sign * x : sign * 1e300;
        }
        case 7: {
            // next to a multiple of π/2
            const double k = static_cast<double>(rng() % (std::uint64_t{1} << 30));
            // k < 2^30 times the double nearest π/2, then moved −4 to +4 ulps.
            return sign * stepUlps(k * 1.5707963267948966, static_cast<int>(rng() % 9) - 4);
        }
        // Exponents down to −1074 reach the subnormals; unit can return 0, giving ±0.
        case 8: return sign * std::ldexp(unit(rng), -static_cast<int>(rng() % 1075));
        default: return sign * stepUlps(std::ldexp(6381956970095103.0, 797), static_cast<int>(rng() % 1001) - 500);
    }
}

double acosArgument(std::mt19937_64& rng, std::uint64_t i) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double sign = (rng() & 1) != 0 ? -1.0 : 1.0;
    switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3: return sign * unit(rng);
        case 4:
        case 5:  // near ±1
            // Shifts 0 to 53: shift 0 spreads over all of [0, 1], shift 53 lands within 2^-53 of
            // 1.
            return sign * (1.0 - std::ldexp(unit(rng), -static_cast<int>(rng() % 54)));
        case 6:
        case 7:  // near 0
            return sign * std::ldexp(unit(rng), -static_cast<int>(rng() % 1075));
        case 8:  // both sides of 1/2, where the method changes
            return sign * stepUlps(0.5, static_cast<int>(rng() % 2001) - 1000);
        default:  // the fraction of the input's magnitude spread over its exponents
            // 1 + unit lies in [1, 2), so the result lies in [2^-60, 1).
            return sign * std::ldexp(1.0 + unit(rng), -1 - static_cast<int>(rng() % 60));
    }
}

using MpfrFunction = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

Accuracy measure(const char* name, std::uint64_t count, std::uint64_t seed,
                 double (*argument)(std::mt19937_64&, std::uint64_t), double (*ours)(double), double (*split)(double),
                 MpfrFunction exact) {
    // Only the name is set; the counters start at their zero defaults.
    Accuracy acc{name};
    std::mt19937_64 rng(seed);
    Exact in;
    Exact out;
    // Rounds the 256-bit exact value once per argument; the kernel function is compared bit for
    // bit with its Plain variant.
    const auto one = [&](double x) {
        mpfr_set_d(in.get(), x, MPFR_RNDN);
        exact(out.get(), in.get(), MPFR_RNDN);
        const double got = ours(x);
        record(acc, got, out.get(), x);
        comparePaths(acc, got, split(x));
    };
    for (const double x : kSpecials) one(x);
    for (std::uint64_t i = 0; i < count; ++i) one(argument(rng, i));
    return acc;
}

}  // namespace

// Each measure seeds its own generator, so sin, cos and tan see the same arguments for the same
// seed.
Accuracy measureSin(std::uint64_t count, std::uint64_t seed) {
    return measure(
        "sin", count, seed, trigArgument, [](double x) { return p3_kernel::math::sin(x); },
        [](double x) { return p3_kernel::detail::sinPlain(x); }, mpfr_sin);
}
Accuracy measureCos(std::uint64_t count, std::uint64_t seed) {
    return measure(
        "cos", count, seed, trigArgument, [](double x) { return p3_kernel::math::cos(x); },
        [](double x) { return p3_kernel::detail::cosPlain(x); }, mpfr_cos);
}
Accuracy measureTan(std::uint64_t count, std::uint64_t seed) {
    return measure(
        "tan", count, seed, trigArgument, [](double x) { return p3_kernel::math::tan(x); },
        [](double x) { return p3_kernel::detail::tanPlain(x); }, mpfr_tan);
}
Accuracy measureAcos(std::uint64_t count, std::uint64_t seed) {
    return measure(
        "acos", count, seed, acosArgument, [](double x) { return p3_kernel::math::acos(x); },
        [](double x) { return p3_kernel::detail::acosPlain(x); }, mpfr_acos);
}

}  // namespace p3_accuracy
