// Prints the constants of the kernel's own sin, cos, tan and acos as C++: the
// bits of 2/π for the argument reduction, π/2 and π as double-doubles, the
// Taylor coefficients of sin and cos, and the polynomial behind asin.
//
//   g++ -std=c++20 -O2 trig_constants.cpp -lmpfr -lgmp && ./a.out [degree]
//
// The asin polynomial P(z) = (asin(√z)/√z − 1)/z on [0, 1/4] is interpolated at
// Chebyshev nodes in 400-bit arithmetic and expanded into powers of z; the
// largest error of the double coefficients on a fine grid is printed with it.

#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr mpfr_prec_t kPrec = 400;

struct Big {
    mpfr_t v;
    Big() {
        mpfr_init2(v, kPrec);
        mpfr_set_zero(v, 1);
    }
    Big(const Big& o) {
        mpfr_init2(v, kPrec);
        mpfr_set(v, o.v, MPFR_RNDN);
    }
    Big& operator=(const Big& o) {
        mpfr_set(v, o.v, MPFR_RNDN);
        return *this;
    }
    ~Big() { mpfr_clear(v); }
};

void printDoubleDouble(const char* name, const Big& x) {
    const double hi = mpfr_get_d(x.v, MPFR_RNDN);
    Big rest;
    mpfr_sub_d(rest.v, x.v, hi, MPFR_RNDN);
    const double lo = mpfr_get_d(rest.v, MPFR_RNDN);
    std::printf("inline constexpr DoubleDouble %s{%a, %a};\n", name, hi, lo);
}

// P(z) = (asin(√z)/√z − 1)/z, with its limit 1/6 at 0.
void asinP(Big& out, const Big& z) {
    if (mpfr_zero_p(z.v)) {
        mpfr_set_ui(out.v, 1, MPFR_RNDN);
        mpfr_div_ui(out.v, out.v, 6, MPFR_RNDN);
        return;
    }
    Big s;
    mpfr_sqrt(s.v, z.v, MPFR_RNDN);
    mpfr_asin(out.v, s.v, MPFR_RNDN);
    mpfr_div(out.v, out.v, s.v, MPFR_RNDN);
    mpfr_sub_ui(out.v, out.v, 1, MPFR_RNDN);
    mpfr_div(out.v, out.v, z.v, MPFR_RNDN);
}

}  // namespace

int main(int argc, char** argv) {
    const int degree = argc > 1 ? std::atoi(argv[1]) : 16;

    // 2/π, 32 bits a word, most significant first: word i holds bits 32·i + 1 … 32·i + 32 after the point.
    Big two_over_pi;
    mpfr_const_pi(two_over_pi.v, MPFR_RNDN);
    mpfr_ui_div(two_over_pi.v, 2, two_over_pi.v, MPFR_RNDN);
    {
        mpfr_t t;
        mpfr_init2(t, 2000);
        mpfr_const_pi(t, MPFR_RNDN);
        mpfr_ui_div(t, 2, t, MPFR_RNDN);
        std::printf("inline constexpr std::uint32_t kTwoOverPiWords[] = {");
        for (int i = 0; i < 40; ++i) {
            mpfr_mul_2ui(t, t, 32, MPFR_RNDN);
            const unsigned long w = mpfr_get_ui(t, MPFR_RNDZ);
            mpfr_sub_ui(t, t, w, MPFR_RNDN);
            std::printf("%s0x%08lx", i % 6 == 0 ? "\n    " : " ", w);
            if (i != 39) std::printf(",");
        }
        std::printf("};\n");
        mpfr_clear(t);
    }

    Big pi;
    mpfr_const_pi(pi.v, MPFR_RNDN);
    Big half_pi;
    mpfr_div_2ui(half_pi.v, pi.v, 1, MPFR_RNDN);
    printDoubleDouble("kHalfPi", half_pi);
    printDoubleDouble("kPi", pi);

    // 1/n! for the Taylor series of sin and cos.
    std::printf("// 1/n!, n = 0 … 29\ninline constexpr DoubleDouble kInverseFactorial[] = {\n");
    Big f;
    mpfr_set_ui(f.v, 1, MPFR_RNDN);
    for (int n = 0; n <= 29; ++n) {
        if (n > 0) mpfr_div_ui(f.v, f.v, static_cast<unsigned long>(n), MPFR_RNDN);
        const double hi = mpfr_get_d(f.v, MPFR_RNDN);
        Big rest;
        mpfr_sub_d(rest.v, f.v, hi, MPFR_RNDN);
        std::printf("    {%a, %a},\n", hi, mpfr_get_d(rest.v, MPFR_RNDN));
    }
    std::printf("};\n");

    // Chebyshev interpolation of P on [0, 1/4] in u = 8z − 1.
    const int n = degree + 1;
    std::vector<Big> values(n);
    for (int j = 0; j < n; ++j) {
        Big u;
        mpfr_const_pi(u.v, MPFR_RNDN);
        mpfr_mul_ui(u.v, u.v, static_cast<unsigned long>(2 * j + 1), MPFR_RNDN);
        mpfr_div_ui(u.v, u.v, static_cast<unsigned long>(2 * n), MPFR_RNDN);
        mpfr_cos(u.v, u.v, MPFR_RNDN);
        Big z;
        mpfr_add_ui(z.v, u.v, 1, MPFR_RNDN);
        mpfr_div_ui(z.v, z.v, 8, MPFR_RNDN);
        asinP(values[j], z);
    }
    // Monomial coefficients in u of Σ c_k T_k(u), with T_k built by the recurrence.
    std::vector<Big> in_u(n);
    std::vector<Big> t_prev(n), t_cur(n), t_next(n);
    mpfr_set_ui(t_prev[0].v, 1, MPFR_RNDN);  // T_0
    mpfr_set_ui(t_cur[1].v, 1, MPFR_RNDN);   // T_1
    for (int k = 0; k < n; ++k) {
        Big ck;
        for (int j = 0; j < n; ++j) {
            // T_k(u_j) = cos(k·θ_j)
            Big t;
            mpfr_const_pi(t.v, MPFR_RNDN);
            mpfr_mul_ui(t.v, t.v, static_cast<unsigned long>(k * (2 * j + 1)), MPFR_RNDN);
            mpfr_div_ui(t.v, t.v, static_cast<unsigned long>(2 * n), MPFR_RNDN);
            mpfr_cos(t.v, t.v, MPFR_RNDN);
            mpfr_mul(t.v, t.v, values[j].v, MPFR_RNDN);
            mpfr_add(ck.v, ck.v, t.v, MPFR_RNDN);
        }
        mpfr_mul_ui(ck.v, ck.v, k == 0 ? 1 : 2, MPFR_RNDN);
        mpfr_div_ui(ck.v, ck.v, static_cast<unsigned long>(n), MPFR_RNDN);
        const std::vector<Big>& tk = k == 0 ? t_prev : t_cur;
        for (int i = 0; i < n; ++i) {
            Big term;
            mpfr_mul(term.v, ck.v, tk[i].v, MPFR_RNDN);
            mpfr_add(in_u[i].v, in_u[i].v, term.v, MPFR_RNDN);
        }
        if (k >= 1) {
            // T_{k+1} = 2u·T_k − T_{k−1}
            for (int i = 0; i < n; ++i) mpfr_set_zero(t_next[i].v, 1);
            for (int i = 0; i + 1 < n; ++i) mpfr_mul_2ui(t_next[i + 1].v, t_cur[i].v, 1, MPFR_RNDN);
            for (int i = 0; i < n; ++i) mpfr_sub(t_next[i].v, t_next[i].v, t_prev[i].v, MPFR_RNDN);
            t_prev = t_cur;
            t_cur = t_next;
        }
    }
    // Substitute u = 8z − 1: Σ a_i (8z − 1)^i.
    std::vector<Big> in_z(n);
    for (int i = 0; i < n; ++i) {
        // (8z − 1)^i = Σ_m C(i, m) 8^m z^m (−1)^(i−m)
        Big binom;
        mpfr_set_ui(binom.v, 1, MPFR_RNDN);
        for (int m = 0; m <= i; ++m) {
            Big term;
            mpfr_mul(term.v, in_u[i].v, binom.v, MPFR_RNDN);
            mpfr_mul_2ui(term.v, term.v, static_cast<unsigned long>(3 * m), MPFR_RNDN);
            if ((i - m) % 2 != 0) mpfr_neg(term.v, term.v, MPFR_RNDN);
            mpfr_add(in_z[m].v, in_z[m].v, term.v, MPFR_RNDN);
            mpfr_mul_ui(binom.v, binom.v, static_cast<unsigned long>(i - m), MPFR_RNDN);
            mpfr_div_ui(binom.v, binom.v, static_cast<unsigned long>(m + 1), MPFR_RNDN);
        }
    }
    std::printf("// P(z) = (asin(√z)/√z − 1)/z on [0, 1/4], degree %d: the first two coefficients as double-doubles\n",
                degree);
    printDoubleDouble("kAsinC0", in_z[0]);
    printDoubleDouble("kAsinC1", in_z[1]);
    std::printf("inline constexpr double kAsinTail[] = {  // z^2 …\n");
    std::vector<double> tail;
    for (int i = 2; i < n; ++i) {
        tail.push_back(mpfr_get_d(in_z[i].v, MPFR_RNDN));
        std::printf("    %a,\n", tail.back());
    }
    std::printf("};\n");

    // Largest relative error of the polynomial with these coefficients (exactly evaluated) against P.
    double worst = 0.0;
    for (int g = 0; g <= 20000; ++g) {
        Big z;
        mpfr_set_d(z.v, 0.25 * g / 20000.0, MPFR_RNDN);
        Big exact;
        asinP(exact, z);
        Big poly;
        for (int i = n - 1; i >= 0; --i) {
            mpfr_mul(poly.v, poly.v, z.v, MPFR_RNDN);
            Big c;
            if (i >= 2) {
                mpfr_set_d(c.v, tail[static_cast<std::size_t>(i - 2)], MPFR_RNDN);
            } else {
                c = in_z[i];
            }
            mpfr_add(poly.v, poly.v, c.v, MPFR_RNDN);
        }
        mpfr_sub(poly.v, poly.v, exact.v, MPFR_RNDN);
        mpfr_div(poly.v, poly.v, exact.v, MPFR_RNDN);
        const double e = std::abs(mpfr_get_d(poly.v, MPFR_RNDN));
        if (e > worst) worst = e;
    }
    std::printf("// largest relative error of P's polynomial on [0, 1/4]: %.3g\n", worst);

    // The fast sin and cos: sin(jπ/128) for j = 0 … 255 as double-doubles, 128/π, and π/128 in three pieces
    // for the reduction: the first two of 27 bits, so that their products with k < 2^26 are exact.
    Big step;
    mpfr_div_ui(step.v, pi.v, 128, MPFR_RNDN);
    std::printf("inline constexpr double kInvPiBy128 = %a;\n", 128.0 / mpfr_get_d(pi.v, MPFR_RNDN));
    {
        Big rest = step;
        double pieces[3];
        for (int i = 0; i < 3; ++i) {
            mpfr_t p;
            mpfr_init2(p, i < 2 ? 27 : 53);
            mpfr_set(p, rest.v, MPFR_RNDN);
            pieces[i] = mpfr_get_d(p, MPFR_RNDN);
            mpfr_sub(rest.v, rest.v, p, MPFR_RNDN);
            mpfr_clear(p);
        }
        std::printf("inline constexpr double kPiBy128[3] = {%a, %a, %a};  // what they miss π/128 by: %.3g\n",
                    pieces[0], pieces[1], pieces[2], mpfr_get_d(rest.v, MPFR_RNDN));
    }
    std::printf("// sin(jπ/128), j = 0 … 255\ninline constexpr DoubleDouble kSinTable[256] = {\n");
    for (int j = 0; j < 256; ++j) {
        Big v;
        mpfr_mul_ui(v.v, step.v, static_cast<unsigned long>(j), MPFR_RNDN);
        mpfr_sin(v.v, v.v, MPFR_RNDN);
        const double hi = mpfr_get_d(v.v, MPFR_RNDN);
        Big rest;
        mpfr_sub_d(rest.v, v.v, hi, MPFR_RNDN);
        std::printf("    {%a, %a},\n", hi, mpfr_get_d(rest.v, MPFR_RNDN));
    }
    std::printf("};\n");
    return 0;
}
