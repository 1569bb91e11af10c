#pragma once
// Accuracy of the kernel's elementary functions against MPFR: the error of each
// result in units in the last place of the exact value, and whether it is the
// correctly rounded double.

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace p3_accuracy {

/// What one function showed over its inputs.
struct Accuracy {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t correctly_rounded = 0;
    double max_ulp = 0.0;
    double worst_x = 0.0;  // the inputs of the largest error
    double worst_y = 0.0;
    // Results that differ between the library's run-time function (on the AVX2 path: products' errors from
    // fused multiply-adds) and the inline definition in this baseline unit (Dekker's split): must be none.
    std::uint64_t path_differences = 0;

    [[nodiscard]] double shareCorrectlyRounded() const {
        return count == 0 ? 1.0 : static_cast<double>(correctly_rounded) / static_cast<double>(count);
    }
};

/// An MPFR number with enough precision that its own rounding is negligible.
class Exact {
public:
    Exact() { mpfr_init2(v_, 256); }
    ~Exact() { mpfr_clear(v_); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    mpfr_ptr get() { return v_; }
    mpfr_srcptr get() const { return v_; }

private:
    mpfr_t v_;
};

/// |got − exact| in units of the last place of the exact value in double precision (the spacing of doubles
/// around it; subnormal spacing below the normal range). NaN against NaN, and equal infinities, count 0; any
/// other disagreement on NaN or infinity counts as infinitely wrong.
inline double ulpError(double got, mpfr_srcptr exact) {
    if (mpfr_nan_p(exact)) return std::isnan(got) ? 0.0 : std::numeric_limits<double>::infinity();
    if (std::isnan(got)) return std::numeric_limits<double>::infinity();
    const double rounded = mpfr_get_d(exact, MPFR_RNDN);
    if (std::isinf(got) || std::isinf(rounded)) {
        if (got == rounded) return 0.0;
        if (!std::isinf(got)) {
            // The exact value overflows to ∞ when rounded; measure against the largest double's spacing.
            Exact diff;
            mpfr_set_d(diff.get(), got, MPFR_RNDN);
            mpfr_sub(diff.get(), diff.get(), exact, MPFR_RNDN);
            mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
            return mpfr_get_d(diff.get(), MPFR_RNDN) / std::ldexp(1.0, 971);
        }
        return std::numeric_limits<double>::infinity();
    }
    if (mpfr_zero_p(exact)) return got == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    long exponent = 0;
    mpfr_get_d_2exp(&exponent, exact, MPFR_RNDZ);  // |exact| in [2^(exponent−1), 2^exponent)
    const long ulp_exponent = std::max(exponent - 53, -1074L);
    Exact diff;
    mpfr_set_d(diff.get(), got, MPFR_RNDN);
    mpfr_sub(diff.get(), diff.get(), exact, MPFR_RNDN);
    mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
    mpfr_mul_2si(diff.get(), diff.get(), -ulp_exponent, MPFR_RNDN);
    return mpfr_get_d(diff.get(), MPFR_RNDN);
}

/// Counts a difference in bits (NaNs alike) between the two evaluations of one result.
inline void comparePaths(Accuracy& acc, double library, double inline_split) {
    const bool same = (std::isnan(library) && std::isnan(inline_split)) ||
                      (library == inline_split && std::signbit(library) == std::signbit(inline_split));
    if (!same) ++acc.path_differences;
}

/// Adds one result to `acc`.
inline void record(Accuracy& acc, double got, mpfr_srcptr exact, double x, double y = 0.0) {
    const double err = ulpError(got, exact);
    const double rounded = mpfr_get_d(exact, MPFR_RNDN);
    ++acc.count;
    const bool same =
        (std::isnan(got) && std::isnan(rounded)) || (got == rounded && std::signbit(got) == std::signbit(rounded));
    if (same) ++acc.correctly_rounded;
    if (err > acc.max_ulp || std::isnan(err)) {
        acc.max_ulp = std::isnan(err) ? std::numeric_limits<double>::infinity() : err;
        acc.worst_x = x;
        acc.worst_y = y;
    }
}

}  // namespace p3_accuracy
