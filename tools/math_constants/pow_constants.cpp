// Prints the constants of p3's pow (include/p3_kernel/detail/math_pow.hpp), computed with MPFR, as the C++
// that header holds:
//   g++ -std=c++20 -O2 pow_constants.cpp -lmpfr -lgmp -o pow_constants
//   ./pow_constants | clang-format --assume-filename=x.hpp
// gives, verbatim, the block of the header between `namespace pow_detail {` and the code.
//
// - ln 2 and ln 2 / 256 in three pieces, the first two short enough that their products with the integers
//   that multiply them are exact;
// - 256 / ln 2, which only picks the reduction index, so its rounding is harmless;
// - 1/3 and 1/5 as double-doubles, 1/7 and 1/9: the Taylor coefficients of atanh(f)/f in f²;
// - 1/n! for n in [3, 7]: the Taylor coefficients of exp;
// - for the 256 intervals of the significand that its top 8 bits pick, a double c near 1/m over the interval
//   (m halved from index 106 on, where m passes √2; exactly 1 around m = 1) and −ln c as a double-double;
// - 2^(j/256) for j in [0, 256) as double-doubles.

#include <mpfr.h>

#include <cstdio>

namespace {

constexpr mpfr_prec_t kPrec = 512;

/// Rounds `v` to `bits` significant bits and returns it, leaving v − returned in `v`.
double takePiece(mpfr_t v, mpfr_prec_t bits) {
    mpfr_t piece;
    mpfr_init2(piece, bits);
    mpfr_set(piece, v, MPFR_RNDN);
    const double d = mpfr_get_d(piece, MPFR_RNDN);
    mpfr_sub(v, v, piece, MPFR_RNDN);
    mpfr_clear(piece);
    return d;
}

void printSplit(const char* name, const mpfr_t value, mpfr_prec_t short_bits) {
    mpfr_t v;
    mpfr_init2(v, kPrec);
    mpfr_set(v, value, MPFR_RNDN);
    const double a = takePiece(v, short_bits);
    const double b = takePiece(v, short_bits);
    const double c = takePiece(v, 53);
    std::printf("inline constexpr double %s[3] = {%a, %a, %a};\n", name, a, b, c);
    mpfr_clear(v);
}

/// value as hi + lo: hi rounded to double, lo the rest rounded to double.
void printDD(const mpfr_t value) {
    mpfr_t v;
    mpfr_init2(v, kPrec);
    mpfr_set(v, value, MPFR_RNDN);
    const double hi = takePiece(v, 53);
    const double lo = takePiece(v, 53);
    std::printf("{%a, %a}", hi, lo);
    mpfr_clear(v);
}

double reciprocal(unsigned n) {
    mpfr_t t;
    mpfr_init2(t, kPrec);
    mpfr_set_ui(t, 1, MPFR_RNDN);
    mpfr_div_ui(t, t, n, MPFR_RNDN);
    const double d = mpfr_get_d(t, MPFR_RNDN);
    mpfr_clear(t);
    return d;
}

}  // namespace

int main() {
    mpfr_t ln2, t;
    mpfr_init2(ln2, kPrec);
    mpfr_init2(t, kPrec);
    mpfr_const_log2(ln2, MPFR_RNDN);

    std::printf("// ln 2: the exponent of x (|e| < 2^11) times either of the first two pieces is exact.\n");
    printSplit("kLn2", ln2, 42);
    std::printf("// ln 2 / 256: the reduction index (|k| < 2^19) times either of the first two pieces is exact.\n");
    mpfr_div_ui(t, ln2, 256, MPFR_RNDN);
    printSplit("kLn2By256", t, 34);
    mpfr_ui_div(t, 256, ln2, MPFR_RNDN);
    std::printf("inline constexpr double kInvLn2By256 = %a;\n", mpfr_get_d(t, MPFR_RNDN));

    std::printf("// atanh(f)/f = 1 + f²/3 + f⁴/5 + f⁶/7 + f⁸/9 + …\n");
    mpfr_set_ui(t, 1, MPFR_RNDN);
    mpfr_div_ui(t, t, 3, MPFR_RNDN);
    std::printf("inline constexpr DoubleDouble kAtanhC3 = ");
    printDD(t);
    std::printf(";\ninline constexpr double kAtanhC5 = %a;\n", reciprocal(5));
    std::printf("inline constexpr double kAtanhC7 = %a;\n", reciprocal(7));
    std::printf("inline constexpr double kAtanhC9 = %a;\n", reciprocal(9));

    std::printf("// e^r = 1 + r + r²/2 + Σ r^n/n!: 1/n! for n in [3, 7].\n");
    std::printf("inline constexpr double kExpC[5] = {%a, %a, %a, %a, %a};\n", reciprocal(6), reciprocal(24),
                reciprocal(120), reciprocal(720), reciprocal(5040));

    std::printf(
        "// For the significand m in [1, 2) with top 8 bits i, halved from i = 106 on: c near 1/m and −ln c.\n");
    std::printf("struct LogEntry {\n    double c;\n    DoubleDouble minus_ln_c;\n};\n");
    std::printf("inline constexpr int kLogHalveFrom = 106;\n");
    std::printf("inline constexpr LogEntry kLogTable[256] = {\n");
    mpfr_t center;
    mpfr_init2(center, kPrec);
    for (unsigned i = 0; i < 256; ++i) {
        double c = 1.0;
        if (i != 0 && i != 255) {
            mpfr_set_ui(center, 2 * i + 1, MPFR_RNDN);
            mpfr_div_ui(center, center, 512, MPFR_RNDN);
            mpfr_add_ui(center, center, 1, MPFR_RNDN);  // 1 + (i + ½)/256
            if (i >= 106) mpfr_div_ui(center, center, 2, MPFR_RNDN);
            mpfr_ui_div(t, 1, center, MPFR_RNDN);
            mpfr_t short_c;
            mpfr_init2(short_c, 24);  // a short c: any double would do, the product is split exactly
            mpfr_set(short_c, t, MPFR_RNDN);
            c = mpfr_get_d(short_c, MPFR_RNDN);
            mpfr_clear(short_c);
        }
        mpfr_set_d(t, c, MPFR_RNDN);
        mpfr_log(t, t, MPFR_RNDN);
        mpfr_neg(t, t, MPFR_RNDN);
        if (mpfr_zero_p(t)) mpfr_set_zero(t, 1);  // +0, not −0, for c = 1
        std::printf("    {%a, ", c);
        printDD(t);
        std::printf("},\n");
    }
    std::printf("};\n");

    std::printf("// 2^(j/256) for j in [0, 256).\n");
    std::printf("inline constexpr DoubleDouble kExp2Table[256] = {\n");
    for (unsigned j = 0; j < 256; ++j) {
        mpfr_set_ui(t, j, MPFR_RNDN);
        mpfr_div_ui(t, t, 256, MPFR_RNDN);
        mpfr_exp2(t, t, MPFR_RNDN);
        std::printf("    ");
        printDD(t);
        std::printf(",\n");
    }
    std::printf("};\n");

    mpfr_clear(center);
    mpfr_clear(ln2);
    mpfr_clear(t);
    return 0;
}
