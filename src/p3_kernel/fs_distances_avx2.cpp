// fsDistances four pairs at a time in 256-bit registers, called only where the
// processor reports AVX2 and FMA. Each lane performs exactly the operations of
// the scalar fsDistance and of math::acos's fast path, in the same order, and
// takes its rounding test: a lane the test leaves open gets the scalar
// double-double path, so every lane has the scalar bits. acos runs the same
// steps on (z, s) for both of its forms, and the lanes differ only in which
// form's z and s they start from and which end they keep. Products are kept
// apart from sums by rounded() and by -ffp-contract=off; the one fused
// multiply-add, in twoProd, is a product's exact error (double_double.hpp).

#include <immintrin.h>

#include <cstddef>

#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/math.hpp"

namespace p3_kernel::detail::avx2 {
namespace {

#define P3_AVX2 __attribute__((target("avx2,fma")))

struct Dd4 {
    __m256d hi;
    __m256d lo;
};

[[gnu::always_inline]] P3_AVX2 inline __m256d splat(double v) noexcept { return _mm256_set1_pd(v); }
[[gnu::always_inline]] P3_AVX2 inline __m256d add(__m256d a, __m256d b) noexcept { return _mm256_add_pd(a, b); }
[[gnu::always_inline]] P3_AVX2 inline __m256d sub(__m256d a, __m256d b) noexcept { return _mm256_sub_pd(a, b); }
// A product in a register the optimiser cannot see into, so that it is never fused with a sum.
[[gnu::always_inline]] P3_AVX2 inline __m256d mul(__m256d a, __m256d b) noexcept {
    __m256d p = _mm256_mul_pd(a, b);
    asm("" : "+x"(p));
    return p;
}
// −v: the sign bit flipped, as unary minus does (0 − v would give +0 for +0).
[[gnu::always_inline]] P3_AVX2 inline __m256d negate(__m256d v) noexcept { return _mm256_xor_pd(v, splat(-0.0)); }
[[gnu::always_inline]] P3_AVX2 inline __m256d select(__m256d mask, __m256d if_true, __m256d if_false) noexcept {
    return _mm256_blendv_pd(if_false, if_true, mask);
}

// The double-double steps of double_double.hpp, lane by lane.
[[gnu::always_inline]] P3_AVX2 inline Dd4 fastTwoSum(__m256d a, __m256d b) noexcept {
    const __m256d s = add(a, b);
    return {s, sub(b, sub(s, a))};
}
[[gnu::always_inline]] P3_AVX2 inline Dd4 twoSum(__m256d a, __m256d b) noexcept {
    const __m256d s = add(a, b);
    const __m256d bb = sub(s, a);
    return {s, add(sub(a, sub(s, bb)), sub(b, bb))};
}
// A product's exact error from one fused multiply-add, as twoProd takes it in units with FMA.
[[gnu::always_inline]] P3_AVX2 inline Dd4 twoProd(__m256d a, __m256d b) noexcept {
    const __m256d p = mul(a, b);
    return {p, _mm256_fmsub_pd(a, b, p)};
}
[[gnu::always_inline]] P3_AVX2 inline Dd4 ddAdd(Dd4 a, Dd4 b) noexcept {
    const Dd4 s = twoSum(a.hi, b.hi);
    const Dd4 t = twoSum(a.lo, b.lo);
    const Dd4 r = fastTwoSum(s.hi, add(s.lo, t.hi));
    return fastTwoSum(r.hi, add(r.lo, t.lo));
}
[[gnu::always_inline]] P3_AVX2 inline Dd4 ddAddNonNegative(Dd4 a, Dd4 b) noexcept {
    const Dd4 s = fastTwoSum(a.hi, b.hi);
    return fastTwoSum(s.hi, add(add(s.lo, a.lo), b.lo));
}
[[gnu::always_inline]] P3_AVX2 inline Dd4 constant(DoubleDouble c) noexcept { return {splat(c.hi), splat(c.lo)}; }

[[gnu::always_inline]] P3_AVX2 inline __m256d abs(__m256d v) noexcept { return _mm256_andnot_pd(splat(-0.0), v); }

// asinTailEstrin and acosFast of math_trig.hpp for x in [0, 1]: y = y.hi + y.lo and the bound on its error.
[[gnu::always_inline]] P3_AVX2 inline __m256d asinTailEstrin(__m256d z) noexcept {
    const double* c = trig::kAsinTail;
    const __m256d z2 = mul(z, z);
    const __m256d z4 = mul(z2, z2);
    const __m256d z8 = mul(z4, z4);
    const auto pair = [&](int i) P3_AVX2 { return add(splat(c[i]), mul(splat(c[i + 1]), z)); };
    const __m256d q0 = add(pair(0), mul(z2, pair(2)));
    const __m256d q1 = add(pair(4), mul(z2, pair(6)));
    const __m256d q2 = add(pair(8), mul(z2, pair(10)));
    const __m256d q3 = add(pair(12), mul(z2, splat(c[14])));
    return add(add(q0, mul(z4, q1)), mul(z8, add(q2, mul(z4, q3))));
}

struct Bounded4 {
    Dd4 y;
    __m256d err;
};

[[gnu::always_inline]] P3_AVX2 inline Bounded4 acosFast(__m256d x) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d big = _mm256_cmp_pd(x, splat(0.5), _CMP_GT_OQ);
    // |x| ≤ 1/2: z = x² as a double-double and s = x.
    const Dd4 z_small = twoProd(x, x);
    // |x| > 1/2: z = (1 − x)/2 exactly and s its double-double root (0 at x = 1).
    const __m256d z_big = mul(sub(splat(1.0), x), splat(0.5));
    const __m256d root = _mm256_sqrt_pd(z_big);
    const Dd4 square = twoProd(root, root);
    const Dd4 s_big_raw = fastTwoSum(root, _mm256_div_pd(sub(sub(z_big, square.hi), square.lo), mul(splat(2.0), root)));
    const __m256d root_zero = _mm256_cmp_pd(root, zero, _CMP_EQ_OQ);
    const Dd4 s_big{select(root_zero, root, s_big_raw.hi), select(root_zero, zero, s_big_raw.lo)};

    const Dd4 z{select(big, z_big, z_small.hi), select(big, zero, z_small.lo)};
    const Dd4 s{select(big, s_big.hi, x), select(big, s_big.lo, zero)};
    const Dd4 sz0 = twoProd(s.hi, z.hi);
    const Dd4 sz = fastTwoSum(sz0.hi, add(sz0.lo, add(mul(s.hi, z.lo), mul(s.lo, z.hi))));
    const __m256d tail = asinTailEstrin(z.hi);
    const __m256d w = add(splat(trig::kAsinC1.hi), mul(z.hi, tail));
    const __m256d zw = mul(z.hi, w);
    const Dd4 p0 = fastTwoSum(splat(trig::kAsinC0.hi), zw);
    const Dd4 p{p0.hi, add(p0.lo, add(add(splat(trig::kAsinC0.lo), mul(z.hi, splat(trig::kAsinC1.lo))), mul(z.lo, w)))};
    const Dd4 t0 = twoProd(sz.hi, p.hi);
    const Dd4 t = fastTwoSum(t0.hi, add(t0.lo, add(mul(sz.hi, p.lo), mul(sz.lo, p.hi))));
    const Dd4 asin_s = ddAddNonNegative(s, t);

    const Dd4 from_half_pi = ddAdd(constant(trig::kHalfPi), Dd4{negate(asin_s.hi), negate(asin_s.lo)});
    const Dd4 twice{mul(splat(2.0), asin_s.hi), mul(splat(2.0), asin_s.lo)};
    const Dd4 y{select(big, twice.hi, from_half_pi.hi), select(big, twice.lo, from_half_pi.lo)};
    const __m256d f = select(big, splat(2.0), splat(1.0));
    const __m256d bound =
        mul(mul(mul(f, mul(s.hi, z.hi)), add(mul(splat(0x1p-50), abs(zw)), mul(splat(0x1p-62), p.hi))),
            splat(1.0 + 0x1p-20));
    return {y, add(bound, mul(splat(0x1p-100), abs(y.hi)))};
}

// Four points as columns x, y, z, w of four lanes each.
[[gnu::always_inline]] P3_AVX2 inline void loadColumns(const HomVec4* p, __m256d& x, __m256d& y, __m256d& z,
                                                       __m256d& w) noexcept {
    const __m256d p0 = _mm256_loadu_pd(&p[0].x);
    const __m256d p1 = _mm256_loadu_pd(&p[1].x);
    const __m256d p2 = _mm256_loadu_pd(&p[2].x);
    const __m256d p3 = _mm256_loadu_pd(&p[3].x);
    const __m256d xz01 = _mm256_unpacklo_pd(p0, p1);  // x0 x1 z0 z1
    const __m256d yw01 = _mm256_unpackhi_pd(p0, p1);  // y0 y1 w0 w1
    const __m256d xz23 = _mm256_unpacklo_pd(p2, p3);  // x2 x3 z2 z3
    const __m256d yw23 = _mm256_unpackhi_pd(p2, p3);  // y2 y3 w2 w3
    x = _mm256_permute2f128_pd(xz01, xz23, 0x20);
    y = _mm256_permute2f128_pd(yw01, yw23, 0x20);
    z = _mm256_permute2f128_pd(xz01, xz23, 0x31);
    w = _mm256_permute2f128_pd(yw01, yw23, 0x31);
}

[[gnu::always_inline]] P3_AVX2 inline __m256d sum4(__m256d p0, __m256d p1, __m256d p2, __m256d p3) noexcept {
    return add(add(add(p0, p1), p2), p3);
}

// fsDistance of a[0..3] and b[0..3].
[[gnu::always_inline]] P3_AVX2 inline __m256d distances4(const HomVec4* a, const HomVec4* b) noexcept {
    __m256d ax, ay, az, aw, bx, by, bz, bw;
    loadColumns(a, ax, ay, az, aw);
    loadColumns(b, bx, by, bz, bw);
    const __m256d n1 = _mm256_sqrt_pd(sum4(mul(ax, ax), mul(ay, ay), mul(az, az), mul(aw, aw)));
    const __m256d n2 = _mm256_sqrt_pd(sum4(mul(bx, bx), mul(by, by), mul(bz, bz), mul(bw, bw)));
    const __m256d d = sum4(mul(ax, bx), mul(ay, by), mul(az, bz), mul(aw, bw));
    const __m256d abs_d = _mm256_andnot_pd(splat(-0.0), d);
    __m256d ct = _mm256_div_pd(abs_d, mul(n1, n2));
    // Below 1 stays; above 1 and NaN become 1, as in fsDistance.
    ct = select(_mm256_cmp_pd(ct, splat(1.0), _CMP_LT_OQ), ct, splat(1.0));
    const __m256d tiny =
        _mm256_or_pd(_mm256_cmp_pd(n1, splat(1e-15), _CMP_LT_OQ), _mm256_cmp_pd(n2, splat(1e-15), _CMP_LT_OQ));
    const Bounded4 acos = acosFast(ct);
    // The rounding test of math::acos, lane by lane; the lanes it leaves open take the double-double path.
    const __m256d up = add(acos.y.hi, add(acos.y.lo, acos.err));
    const __m256d down = add(acos.y.hi, sub(acos.y.lo, acos.err));
    __m256d result = acos.y.hi;
    const int open = _mm256_movemask_pd(_mm256_cmp_pd(up, down, _CMP_NEQ_UQ));
    if (open != 0) [[unlikely]] {
        alignas(32) double lanes[4];
        alignas(32) double cosines[4];
        _mm256_store_pd(lanes, result);
        _mm256_store_pd(cosines, ct);
        for (int k = 0; k < 4; ++k) {
            if ((open >> k) & 1) lanes[k] = acosDoubleDouble(cosines[k]);
        }
        result = _mm256_load_pd(lanes);
    }
    return select(tiny, _mm256_setzero_pd(), result);
}

}  // namespace

P3_AVX2 void fsDistances(const HomVec4* a, const HomVec4* b, double* out, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, distances4(a + i, b + i));
    for (; i < count; ++i) out[i] = fsDistance(a[i], b[i]);
}

#undef P3_AVX2

}  // namespace p3_kernel::detail::avx2
