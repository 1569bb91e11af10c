// Prints the constants of p3's pow (include/p3_kernel/detail/math_pow.hpp), computed with MPFR, as C++ to
// paste into that header:
//   g++ -std=c++20 -O2 pow_constants.cpp -lmpfr -lgmp -o pow_constants && ./pow_constants
//
// - ln 2 and ln 2 / 64 in three pieces, the first two short enough that their products with the exponents
//   that multiply them are exact;
// - 64 / ln 2, which only picks the reduction index, so its rounding is harmless;
// - 1/(2k+1), the Taylor coefficients of atanh(f)/f in f², as double-doubles where they need more than 53 bits;
// - 1/n!, the Taylor coefficients of exp;
// - 2^(j/64) for j in [0, 64) as double-doubles.

#include <mpfr.h>

#include <cstdio>

namespace {

constexpr mpfr_prec_t kPrec = 512;

/// Rounds `v` to `bits` significant bits, prints it, and leaves v − printed in `v`.
double takePiece(mpfr_t v, mpfr_prec_t bits) {
    mpfr_t piece;
    mpfr_init2(piece, bits);
    mpfr_set(piece, v, MPFR_RNDN);
    const double d = mpfr_get_d(piece, MPFR_RNDN);
    mpfr_sub(v, v, piece, MPFR_RNDN);
    mpfr_clear(piece);
    return d;
}

void printSplit(const char* name, mpfr_t value, mpfr_prec_t short_bits) {
    mpfr_t v;
    mpfr_init2(v, kPrec);
    mpfr_set(v, value, MPFR_RNDN);
    const double a = takePiece(v, short_bits);
    const double b = takePiece(v, short_bits);
    const double c = takePiece(v, 53);
    std::printf("inline constexpr double %s[3] = {%a, %a, %a};\n", name, a, b, c);
    mpfr_clear(v);
}

/// hi + lo with hi = value rounded to double and lo the rest rounded to double.
void ddOf(mpfr_t value, double& hi, double& lo) {
    mpfr_t v;
    mpfr_init2(v, kPrec);
    mpfr_set(v, value, MPFR_RNDN);
    hi = takePiece(v, 53);
    lo = takePiece(v, 53);
    mpfr_clear(v);
}

}  // namespace

int main() {
    mpfr_t ln2, t;
    mpfr_init2(ln2, kPrec);
    mpfr_init2(t, kPrec);
    mpfr_const_log2(ln2, MPFR_RNDN);

    std::printf("// ln 2: the exponent of x (|e| < 2^11) times either of the first two pieces is exact.\n");
    printSplit("kLn2", ln2, 42);
    std::printf("// ln 2 / 64: the reduction index (|k| < 2^17) times either of the first two pieces is exact.\n");
    mpfr_div_ui(t, ln2, 64, MPFR_RNDN);
    printSplit("kLn2By64", t, 36);
    mpfr_ui_div(t, 64, ln2, MPFR_RNDN);
    std::printf("inline constexpr double kInvLn2By64 = %a;\n", mpfr_get_d(t, MPFR_RNDN));

    std::printf("// atanh(f)/f = sum of f^(2k)/(2k+1): 1/(2k+1) for k in [1, 6] as double-doubles (index k - 1),\n");
    std::printf("// for k in [7, 17] as doubles (index k - 7).\n");
    std::printf("inline constexpr DoubleDouble kAtanhHead[6] = {\n");
    for (unsigned k = 1; k <= 6; ++k) {
        mpfr_set_ui(t, 1, MPFR_RNDN);
        mpfr_div_ui(t, t, 2 * k + 1, MPFR_RNDN);
        double hi = 0, lo = 0;
        ddOf(t, hi, lo);
        std::printf("    {%a, %a},\n", hi, lo);
    }
    std::printf("};\ninline constexpr double kAtanhTail[11] = {\n");
    for (unsigned k = 7; k <= 17; ++k) {
        mpfr_set_ui(t, 1, MPFR_RNDN);
        mpfr_div_ui(t, t, 2 * k + 1, MPFR_RNDN);
        std::printf("    %a,\n", mpfr_get_d(t, MPFR_RNDN));
    }
    std::printf("};\n");

    std::printf("// exp(r) = sum of r^n/n!: 1/3! as a double-double, 1/n! for n in [4, 9] as doubles (index n - 4).\n");
    mpfr_set_ui(t, 1, MPFR_RNDN);
    mpfr_div_ui(t, t, 6, MPFR_RNDN);
    {
        double hi = 0, lo = 0;
        ddOf(t, hi, lo);
        std::printf("inline constexpr DoubleDouble kExpC3 = {%a, %a};\n", hi, lo);
    }
    std::printf("inline constexpr double kExpTail[6] = {\n");
    mpfr_set_ui(t, 1, MPFR_RNDN);
    for (unsigned n = 1; n <= 9; ++n) {
        mpfr_div_ui(t, t, n, MPFR_RNDN);
        if (n >= 4) std::printf("    %a,\n", mpfr_get_d(t, MPFR_RNDN));
    }
    std::printf("};\n");

    std::printf("// 2^(j/64) for j in [0, 64).\n");
    std::printf("inline constexpr DoubleDouble kExp2Table[64] = {\n");
    for (unsigned j = 0; j < 64; ++j) {
        mpfr_set_ui(t, j, MPFR_RNDN);
        mpfr_div_ui(t, t, 64, MPFR_RNDN);
        mpfr_exp2(t, t, MPFR_RNDN);
        double hi = 0, lo = 0;
        ddOf(t, hi, lo);
        std::printf("    {%a, %a},\n", hi, lo);
    }
    std::printf("};\n");

    mpfr_clear(ln2);
    mpfr_clear(t);
    return 0;
}
