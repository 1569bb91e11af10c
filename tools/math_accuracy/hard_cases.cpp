// Hard cases: arguments whose exact result lies nearest a midpoint between two doubles, where a function that
// is not correctly rounded shows it first. Random inputs reach a distance of 2^-k ulp once in 2^k; these are
// searched for instead. Over a block of N consecutive doubles x0 + i·u the exact result in units of its last
// place is A + B·i + C·i² to far below 2^-40 ulp (the cubic term is below 2^-60 ulp for N = 2^18), so its
// distance to the nearest midpoint is that of a quadratic modulo 1, which 64-bit fixed-point sums walk through
// exactly (modulo 1 is the integers' wrap-around). The few closest of each block are then measured with MPFR.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "functions.hpp"
#include "p3_kernel/math.hpp"

namespace p3_accuracy {
namespace {

constexpr int kBlockLog2 = 18;
constexpr std::uint64_t kBlock = std::uint64_t{1} << kBlockLog2;
constexpr int kKeep = 4;  // candidates kept per block

using Exactly = void (*)(mpfr_ptr out, mpfr_srcptr x);

/// frac(v) as a 64-bit fixed-point fraction.
std::uint64_t fraction64(mpfr_srcptr v) {
    mpfr_t t;
    mpfr_init2(t, mpfr_get_prec(v));
    mpfr_frac(t, v, MPFR_RNDN);
    if (mpfr_sgn(t) < 0) mpfr_add_ui(t, t, 1, MPFR_RNDN);
    mpfr_mul_2ui(t, t, 64, MPFR_RNDN);
    // t < 2^64; split into two 32-bit halves for mpfr_get_ui on any platform
    mpfr_t hi;
    mpfr_init2(hi, mpfr_get_prec(v));
    mpfr_div_2ui(hi, t, 32, MPFR_RNDN);
    mpfr_floor(hi, hi);
    const std::uint64_t high = mpfr_get_ui(hi, MPFR_RNDZ);
    mpfr_mul_2ui(hi, hi, 32, MPFR_RNDN);
    mpfr_sub(t, t, hi, MPFR_RNDN);
    const std::uint64_t low = mpfr_get_ui(t, MPFR_RNDZ);
    mpfr_clear(hi);
    mpfr_clear(t);
    return (high << 32) + low;
}

/// The up to kKeep arguments of the block x0, x0 + u, … whose results lie nearest a midpoint; none when the
/// results cross a binade in the block (their last place changes).
std::vector<double> searchBlock(double x0, Exactly f) {
    constexpr mpfr_prec_t kPrec = 320;
    mpfr_t x, h, f0, fp, fm, t, ulp;
    mpfr_inits2(kPrec, x, h, f0, fp, fm, t, ulp, static_cast<mpfr_ptr>(nullptr));
    std::vector<double> found;
    const double u = std::nextafter(x0, INFINITY) - x0;
    const double x_end = x0 + static_cast<double>(kBlock) * u;
    mpfr_set_d(x, x0, MPFR_RNDN);
    f(f0, x);
    mpfr_set_d(t, x_end, MPFR_RNDN);
    f(fp, t);
    long e0 = 0;
    long e1 = 0;
    if (!mpfr_regular_p(f0) || !mpfr_regular_p(fp) || std::nextafter(x_end, -INFINITY) + u != x_end) {
        mpfr_clears(x, h, f0, fp, fm, t, ulp, static_cast<mpfr_ptr>(nullptr));
        return found;
    }
    mpfr_get_d_2exp(&e0, f0, MPFR_RNDZ);
    mpfr_get_d_2exp(&e1, fp, MPFR_RNDZ);
    if (e0 != e1 || e0 - 53 < -1074) {
        mpfr_clears(x, h, f0, fp, fm, t, ulp, static_cast<mpfr_ptr>(nullptr));
        return found;
    }
    const long ulp_exp = e0 - 53;
    // Derivatives by central differences with a step far below u: errors near 2^-120 relative.
    mpfr_set_d(h, u, MPFR_RNDN);
    mpfr_div_2ui(h, h, 100, MPFR_RNDN);
    mpfr_add(t, x, h, MPFR_RNDN);
    f(fp, t);
    mpfr_sub(t, x, h, MPFR_RNDN);
    f(fm, t);
    // A = f0/ulp, B = f'·u/ulp = (fp − fm)/(2h)·u/ulp, C = f''·u²/(2·ulp) = (fp − 2f0 + fm)/h²·u²/(2·ulp)
    mpfr_t a, b, c;
    mpfr_inits2(kPrec, a, b, c, static_cast<mpfr_ptr>(nullptr));
    mpfr_mul_2si(a, f0, -ulp_exp, MPFR_RNDN);
    mpfr_sub(b, fp, fm, MPFR_RNDN);
    mpfr_div(b, b, h, MPFR_RNDN);
    mpfr_div_2ui(b, b, 1, MPFR_RNDN);
    mpfr_mul_d(b, b, u, MPFR_RNDN);
    mpfr_mul_2si(b, b, -ulp_exp, MPFR_RNDN);
    mpfr_add(c, fp, fm, MPFR_RNDN);
    mpfr_mul_2ui(t, f0, 1, MPFR_RNDN);
    mpfr_sub(c, c, t, MPFR_RNDN);
    mpfr_div(c, c, h, MPFR_RNDN);
    mpfr_div(c, c, h, MPFR_RNDN);
    mpfr_mul_d(c, c, u, MPFR_RNDN);
    mpfr_mul_d(c, c, u, MPFR_RNDN);
    mpfr_div_2ui(c, c, 1, MPFR_RNDN);
    mpfr_mul_2si(c, c, -ulp_exp, MPFR_RNDN);
    // Distance to the midpoints: v − 1/2 modulo 1.
    std::uint64_t v = fraction64(a) - (std::uint64_t{1} << 63);
    const std::uint64_t bc = fraction64(b);
    const std::uint64_t cc = fraction64(c);
    std::uint64_t d = bc + cc;
    const std::uint64_t twice_c = 2 * cc;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> best;  // (distance, i)
    std::uint64_t worst_kept = ~std::uint64_t{0};
    for (std::uint64_t i = 0; i < kBlock; ++i) {
        const std::uint64_t dist = v < (std::uint64_t{1} << 63) ? v : 0 - v;
        if (best.size() < kKeep || dist < worst_kept) {
            best.emplace_back(dist, i);
            std::sort(best.begin(), best.end());
            if (best.size() > kKeep) best.pop_back();
            worst_kept = best.back().first;
        }
        v += d;
        d += twice_c;
    }
    for (const auto& [dist, i] : best) found.push_back(x0 + static_cast<double>(i) * u);
    mpfr_clears(x, h, f0, fp, fm, t, ulp, a, b, c, static_cast<mpfr_ptr>(nullptr));
    return found;
}

void exactSin(mpfr_ptr o, mpfr_srcptr x) { mpfr_sin(o, x, MPFR_RNDN); }
void exactCos(mpfr_ptr o, mpfr_srcptr x) { mpfr_cos(o, x, MPFR_RNDN); }
void exactTan(mpfr_ptr o, mpfr_srcptr x) { mpfr_tan(o, x, MPFR_RNDN); }
void exactAcos(mpfr_ptr o, mpfr_srcptr x) { mpfr_acos(o, x, MPFR_RNDN); }
void exactQuarterRoot(mpfr_ptr o, mpfr_srcptr x) {  // x^-0.25, the kernel's normalizeDet
    mpfr_rec_sqrt(o, x, MPFR_RNDN);
    mpfr_sqrt(o, o, MPFR_RNDN);
}
void exactCube(mpfr_ptr o, mpfr_srcptr x) { mpfr_pow_ui(o, x, 3, MPFR_RNDN); }
void exactPowPi(mpfr_ptr o, mpfr_srcptr x) {  // x^π rounded: a y with every bit set
    mpfr_t y;
    mpfr_init2(y, 64);
    mpfr_set_d(y, 3.141592653589793, MPFR_RNDN);
    mpfr_pow(o, x, y, MPFR_RNDN);
    mpfr_clear(y);
}

}  // namespace

std::vector<HardCaseResult> measureHardCases(std::uint64_t blocks, std::uint64_t seed) {
    namespace math = p3_kernel::math;
    namespace detail = p3_kernel::detail;
    struct Function {
        const char* name;
        Exactly exact;
        double (*ours)(double);
        double (*double_double)(double);  // the double-double path alone
        double lo;                        // block starts drawn log-uniformly in [lo, hi] (or uniformly, for acos)
        double hi;
    };
    const Function functions[] = {
        {"sin", exactSin, [](double x) { return math::sin(x); }, [](double x) { return detail::sinDoubleDouble(x); },
         0x1p-20, 0x1p19},
        {"cos", exactCos, [](double x) { return math::cos(x); }, [](double x) { return detail::cosDoubleDouble(x); },
         0x1p-20, 0x1p19},
        {"tan", exactTan, [](double x) { return math::tan(x); }, [](double x) { return detail::tanDoubleDouble(x); },
         0x1p-20, 0x1p19},
        {"acos", exactAcos, [](double x) { return math::acos(x); },
         [](double x) { return detail::acosDoubleDouble(x); }, -1.0, 1.0},
        {"pow(x, -0.25)", exactQuarterRoot, [](double x) { return math::pow(x, -0.25); },
         [](double x) { return detail::powDoubleDouble(x, -0.25); }, 0x1p-1000, 0x1p1000},
        {"pow(x, 3)", exactCube, [](double x) { return math::pow(x, 3.0); },
         [](double x) { return detail::powDoubleDouble(x, 3.0); }, 0x1p-300, 0x1p300},
        {"pow(x, π)", exactPowPi, [](double x) { return math::pow(x, 3.141592653589793); },
         [](double x) { return detail::powDoubleDouble(x, 3.141592653589793); }, 0x1p-200, 0x1p200},
    };
    std::vector<HardCaseResult> results;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Exact in;
    Exact out;
    for (const Function& fn : functions) {
        HardCaseResult r;
        r.accuracy.name = fn.name;
        for (std::uint64_t k = 0; k < blocks; ++k) {
            const double x0 = fn.lo < 0.0
                                  ? fn.lo + (fn.hi - fn.lo) * unit(rng)
                                  : std::exp2(std::log2(fn.lo) + (std::log2(fn.hi) - std::log2(fn.lo)) * unit(rng));
            for (const double x : searchBlock(x0, fn.exact)) {
                mpfr_set_d(in.get(), x, MPFR_RNDN);
                fn.exact(out.get(), in.get());
                const double got = fn.ours(x);
                record(r.accuracy, got, out.get(), x);
                // Nearer a midpoint than any fast path's bound: the double-double path's result, always.
                comparePaths(r.accuracy, got, fn.double_double(x));
                // How near the midpoint: | |exact − rounded| − 1/2 | in ulps.
                const double near = std::fabs(ulpError(mpfr_get_d(out.get(), MPFR_RNDN), out.get()) - 0.5);
                if (near < r.closest || r.accuracy.count == 1) {
                    r.closest = near;
                    r.closest_x = x;
                }
            }
        }
        results.push_back(r);
    }
    return results;
}

}  // namespace p3_accuracy
