#pragma once
// The kernel's own sin, cos, tan and acos as fixed sequences of IEEE double
// operations. Not part of the API: p3_kernel/math.hpp calls them.
//
// Each result is computed as a double-double to about 2^-70 relative and then
// rounded once, so that it is the correctly rounded value but in rare cases,
// and never more than 1 ulp away. Arguments of any size are reduced modulo π/2
// exactly: the significand is multiplied by a 256-bit window of the bits of 2/π
// in integer arithmetic, which leaves at least 190 bits after the point, more
// than the 61 bits of cancellation the closest double to a multiple of π/2
// shows.

#include <cstdint>

#include "p3_kernel/detail/double_double.hpp"
#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/detail/math_constants.hpp"

namespace p3_kernel::detail {
P3_KERNEL_DETAIL_BEGIN

/// Whether x is neither infinite nor NaN, by its exponent bits (no arithmetic on ∞ in constant evaluation).
[[nodiscard]] constexpr bool isFinite(double x) noexcept {
    return (__builtin_bit_cast(std::uint64_t, x) & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

[[nodiscard]] constexpr bool signBit(double x) noexcept { return (__builtin_bit_cast(std::uint64_t, x) >> 63) != 0; }

/// a = quadrant·π/2 + r modulo 2π, with |r| ≤ π/4 (a hair more at the ends).
struct ReducedAngle {
    unsigned quadrant;  // 0 … 3
    DoubleDouble r;
};

/// The bits [pos, pos + 32) of the little-endian number held in `words`; bits outside it are 0.
[[nodiscard]] constexpr std::uint32_t bitsAt32(const std::uint32_t (&words)[10], int pos) noexcept {
    const int q = pos >= 0 ? pos / 32 : -((-pos + 31) / 32);
    const int o = pos - 32 * q;
    const auto word = [&](int i) -> std::uint64_t {
        return i >= 0 && i < 10 ? words[static_cast<unsigned>(i)] : std::uint64_t{0};
    };
    const std::uint64_t pair = word(q) | (word(q + 1) << 32);
    return static_cast<std::uint32_t>(pair >> o);
}

[[nodiscard]] constexpr std::uint64_t bitsAt64(const std::uint32_t (&words)[10], int pos) noexcept {
    return std::uint64_t{bitsAt32(words, pos)} | (std::uint64_t{bitsAt32(words, pos + 32)} << 32);
}

/// Reduction of a finite a > π/4 by π/2 (Payne–Hanek): a = m·2^e with an integer m, times 2/π, keeps of the
/// product the two bits above the point (the quadrant modulo 4) and the fraction, rounded to the nearest
/// quarter turn. Terms of 2/π whose product with m·2^e is a multiple of 4 are left out.
[[nodiscard]] constexpr ReducedAngle reduceLarge(double a) noexcept {
    const std::uint64_t bits = __builtin_bit_cast(std::uint64_t, a);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = static_cast<int>(bits >> 52) - 1075;
    const int first = e - 2 >= 0 ? (e - 2) / 32 : 0;  // the first word of 2/π that matters
    constexpr int kWindow = 8;
    std::uint32_t window[kWindow] = {};  // little-endian
    for (int k = 0; k < kWindow; ++k) window[k] = trig::kTwoOverPiWords[first + kWindow - 1 - k];

    std::uint32_t product[10] = {};  // m · window, little-endian
    const auto add_times = [&](std::uint64_t factor, int shift) {
        std::uint64_t carry = 0;
        for (int k = 0; k < kWindow; ++k) {
            const std::uint64_t t = std::uint64_t{window[k]} * factor + product[k + shift] + carry;
            product[k + shift] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        for (int k = kWindow + shift; k < 10 && carry != 0; ++k) {
            const std::uint64_t t = product[k] + carry;
            product[k] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    };
    add_times(m & 0xffffffffu, 0);
    add_times(m >> 32, 1);

    const int point = 32 * (first + kWindow) - e;  // a·2/π ≈ product·2^-point
    unsigned quadrant = bitsAt32(product, point) & 3u;
    bool negative = false;
    if ((bitsAt32(product, point - 1) & 1u) != 0) {
        // Fraction ≥ 1/2: round up to the next quarter turn; the rest is −(1 − fraction), the two's complement.
        quadrant = (quadrant + 1) & 3u;
        negative = true;
        std::uint64_t carry = 1;
        for (auto& w : product) {
            const std::uint64_t t = std::uint64_t{static_cast<std::uint32_t>(~w)} + carry;
            w = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
    }
    int top = point - 1;  // the leading bit of the fraction
    while (top >= point - 200 && (bitsAt32(product, top) & 1u) == 0) --top;
    if (top < point - 200) return {quadrant, {0.0, 0.0}};
    const std::uint64_t high = bitsAt64(product, top - 63);
    const std::uint64_t low = bitsAt64(product, top - 127);
    const auto d1 = static_cast<double>(high >> 11);                             // 53 bits, exact
    const auto d2 = static_cast<double>(((high & 0x7ffu) << 42) | (low >> 22));  // the next 53, exact
    const DoubleDouble fraction = fastTwoSum(d1 * pow2(top - 52 - point), d2 * pow2(top - 105 - point));
    DoubleDouble r = ddMul(fraction, trig::kHalfPi);
    if (negative) r = {-r.hi, -r.lo};
    return {quadrant, r};
}

/// a ≥ 0 and finite, reduced to a quadrant and |r| ≤ π/4.
[[nodiscard]] constexpr ReducedAngle reduceAngle(double a) noexcept {
    if (a <= 0x1.921fb54442d18p-1) return {0, {a, 0.0}};  // the double below π/4
    return reduceLarge(a);
}

/// Σ sign·z^i/(offset + 2i)! for i = 0 … last: the terms from i = 4 on in doubles, where their rounding no
/// longer shows, the first four as double-doubles.
[[nodiscard]] constexpr DoubleDouble trigSeries(DoubleDouble z, int offset, int last) noexcept {
    const auto coefficient = [&](int i) {
        const DoubleDouble c = trig::kInverseFactorial[offset + 2 * i];
        return i % 2 == 0 ? c : DoubleDouble{-c.hi, -c.lo};
    };
    double tail = coefficient(last).hi;
    for (int i = last - 1; i >= 4; --i) tail = rounded(tail * z.hi) + coefficient(i).hi;
    DoubleDouble sum{tail, 0.0};
    for (int i = 3; i >= 0; --i) sum = ddAdd(ddMul(sum, z), coefficient(i));
    return sum;
}

/// sin r for |r| ≤ π/4: r·Σ (−1)^i r^2i/(2i+1)!, truncated where the terms fall below 2^-80 of the sum.
[[nodiscard]] constexpr DoubleDouble sinKernel(DoubleDouble r) noexcept {
    return ddMul(r, trigSeries(ddMul(r, r), 1, 11));
}

/// cos r for |r| ≤ π/4: Σ (−1)^i r^2i/(2i)!.
[[nodiscard]] constexpr DoubleDouble cosKernel(DoubleDouble r) noexcept { return trigSeries(ddMul(r, r), 0, 12); }

// The double-double paths: about 2^-70 relative before the one rounding. The fast paths below fall back to
// them where their own bound leaves the rounding open.

[[nodiscard]] constexpr double sinDoubleDouble(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const double a = constexprAbs(x);
    const ReducedAngle red = reduceAngle(a);
    const DoubleDouble v = (red.quadrant & 1u) == 0 ? sinKernel(red.r) : cosKernel(red.r);
    const double s = (red.quadrant & 2u) == 0 ? v.hi : -v.hi;
    return signBit(x) ? -s : s;  // odd, −0 included
}

[[nodiscard]] constexpr double cosDoubleDouble(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const ReducedAngle red = reduceAngle(constexprAbs(x));
    const DoubleDouble v = (red.quadrant & 1u) == 0 ? cosKernel(red.r) : sinKernel(red.r);
    return red.quadrant == 1 || red.quadrant == 2 ? -v.hi : v.hi;
}

[[nodiscard]] constexpr double tanDoubleDouble(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const double a = constexprAbs(x);
    const ReducedAngle red = reduceAngle(a);
    const DoubleDouble s = sinKernel(red.r);
    const DoubleDouble c = cosKernel(red.r);
    // tan(r + kπ/2) is tan r for even k and −cot r for odd k.
    const double t = (red.quadrant & 1u) == 0 ? ddDiv(s, c).hi : -ddDiv(c, s).hi;
    return signBit(x) ? -t : t;
}

/// A result y = hi + lo (|lo| ≤ ulp(hi)/2) and a bound err on |y − f(x)|.
struct Bounded {
    double hi;
    double lo;
    double err;
};

/// Whether every value within err of y rounds to the same double, which is then f(x) correctly rounded: the
/// rounding of the two ends, since rounding is monotonic. `err` covers the two sums' own rounding of lo ± err
/// (at most 2^-53·(|lo| + err) each), as every bound here carries a factor of at least 1 + 2^-20 and a term
/// of 2^-100·|hi| over its derivation.
[[nodiscard]] constexpr bool decided(const Bounded& y) noexcept {
    return y.hi + (y.lo + y.err) == y.hi + (y.lo - y.err);
}

namespace trig_fast {
// sin r − r = r³·(−1/6 + r²/120 − r⁴/5040), cos r − 1 = r²·(−1/2 + r²/24 − r⁴/720 + r⁶/40320): for
// |r| ≤ 0.01228 the terms left out are below 2^-90·|r| and 2^-84.
inline constexpr double kS3 = -0x1.5555555555555p-3;
inline constexpr double kS5 = 0x1.1111111111111p-7;
inline constexpr double kS7 = -0x1.a01a01a01a01ap-13;
inline constexpr double kC4 = 0x1.5555555555555p-5;
inline constexpr double kC6 = -0x1.6c16c16c16c17p-10;
inline constexpr double kC8 = 0x1.a01a01a01a01ap-16;
}  // namespace trig_fast

/// sin(jπ/128 + r) = S·cos r + C·sin r, S = sin(jπ/128) and C = cos(jπ/128) = sin((j + 64)π/128) from the
/// table, for |r_hi| ≤ π/256 + 2^-40 and r = r_hi + r_lo known to within dr. C·r_hi is exact (twoProd); the
/// rest, below 2^-13 of the result but for j ≡ 0 mod 128, is summed in doubles. Its error:
///  - cos r − 1 = cm: the rounded r_hi² and three roundings, within 3.1·2^-53·|cm|; S·cm rounded: 2^-53 more;
///  - sin r − r = sm: r_hi², r_hi³ and three roundings, within 4.1·2^-53·|sm|; C·sm rounded: 2^-53 more;
///  - the sums of the small terms, six roundings of at most 2^-53·(|S·cm| + |C·sm| + 2^-52), as every other
///    term is below 2^-52 (ulp-sized: S.lo, C.lo·r_hi, C·r_lo, the product's error);
///  - r_lo enters as C·r_lo only: the term −S·r_hi·r_lo left out is below 2^-65.7·|S|, and the series' and
///    coefficients' rounding (1/6, 1/24 are not doubles) below 2^-74·|S| + 2^-85·|r_hi|;
///  - the table's error 2^-106 and C·dr.
/// Hence err = 2^-49·(|S·cm| + |C·sm|) + 2^-65·|S| + 2^-84·|r_hi| + dr + 2^-100·|y|, with 2^-49 = 16·2^-53
/// over the 10.1 and 11.1 ulps above and 2^-65 over the 2^-65.7: within the margin stated at decided().
[[nodiscard]] constexpr Bounded sinTableStep(unsigned j, double r_hi, double r_lo, double dr) noexcept {
    using namespace trig_fast;
    const DoubleDouble s = trig::kSinTable[j & 255u];
    const DoubleDouble c = trig::kSinTable[(j + 64u) & 255u];
    const double r2 = rounded(r_hi * r_hi);
    const double cm = rounded(r2 * (-0.5 + rounded(r2 * (kC4 + rounded(r2 * (kC6 + rounded(r2 * kC8)))))));
    const double sm = rounded(rounded(r2 * r_hi) * (kS3 + rounded(r2 * (kS5 + rounded(r2 * kS7)))));
    const double s_cm = rounded(s.hi * cm);
    const double c_sm = rounded(c.hi * sm);
    const DoubleDouble p = twoProd(c.hi, r_hi);
    const double small = s_cm + (c_sm + ((rounded(c.hi * r_lo) + rounded(c.lo * r_hi)) + s.lo));
    const DoubleDouble head = twoSum(s.hi, p.hi);
    const DoubleDouble y = fastTwoSum(head.hi, head.lo + (p.lo + small));
    const double err = 0x1p-49 * (constexprAbs(s_cm) + constexprAbs(c_sm)) + 0x1p-65 * constexprAbs(s.hi) +
                       0x1p-84 * constexprAbs(r_hi) + dr + 0x1p-100 * constexprAbs(y.hi);
    return {y.hi, y.lo, err};
}

/// a ≥ 0 finite and below 2^20 as j·π/128 + r: k = round(a·128/π) < 2^26, r = ((a − k·P1) − k·P2) − k·P3 with
/// the first two steps exact (k·P1 and k·P2 are, and a − k·P1 by Sterbenz), within dr = |k|·2^-113 + 2^-104·|r|
/// of a − k·π/128: the rounding of k·P3 (2^-53·|k·P3| < |k|·2^-116), of the low part (2^-53 of it), and
/// k·6.8e-37 from the pieces.
struct TableReduced {
    unsigned j;
    double r_hi;
    double r_lo;
    double dr;
};

[[nodiscard]] constexpr TableReduced reduceTable(double a) noexcept {
    constexpr double kShifter = 0x1.8p52;
    const double kd = (rounded(a * trig::kInvPiBy128) + kShifter) - kShifter;
    const double t1 = a - rounded(kd * trig::kPiBy128[0]);
    const DoubleDouble t = twoSum(t1, -rounded(kd * trig::kPiBy128[1]));
    const DoubleDouble r = twoSum(t.hi, t.lo - rounded(kd * trig::kPiBy128[2]));
    const auto j = static_cast<unsigned>(static_cast<std::uint64_t>(kd) & 255u);
    return {j, r.hi, r.lo, kd * 0x1p-113 + 0x1p-104 * constexprAbs(r.hi)};
}

/// Below this |x| sin x and tan x round to x and cos x to 1 (|x|³/3 < ulp(x)/4 and x²/2 < 2^-54).
inline constexpr double kTrigTiny = 0x1p-27;
/// Up to this |x| the fast paths reduce with three pieces of π/128; beyond it, exactly by reduceLarge.
inline constexpr double kTrigFastLimit = 0x1p20;

/// sin x: the fast path where it decides the rounding, else the double-double path.
[[nodiscard]] constexpr double sinPlain(double x) noexcept {
    const double a = constexprAbs(x);
    if (a < kTrigTiny) return x;  // ±0 and subnormals included
    if (a < kTrigFastLimit) {
        const TableReduced red = reduceTable(a);
        const Bounded y = sinTableStep(red.j, red.r_hi, red.r_lo, red.dr);
        if (decided(y)) return signBit(x) ? -y.hi : y.hi;
    }
    return sinDoubleDouble(x);
}

/// cos x = sin(x + π/2): the same step a quarter turn on in the table.
[[nodiscard]] constexpr double cosPlain(double x) noexcept {
    const double a = constexprAbs(x);
    if (a < kTrigTiny) return 1.0;
    if (a < kTrigFastLimit) {
        const TableReduced red = reduceTable(a);
        const Bounded y = sinTableStep(red.j + 64u, red.r_hi, red.r_lo, red.dr);
        if (decided(y)) return y.hi;
    }
    return cosDoubleDouble(x);
}

/// tan x = sin x / cos x: the quotient q of the high parts, corrected by the exact remainder. With s and c
/// within es and ec of sin and cos, the quotient is within (es + |q|·ec)/|c| (to first order; the factor
/// 1 + 2^-20 covers the rest while es, ec < 2^-30·|s|, |c|, and larger bounds leave the rounding open anyway),
/// and the correction's own rounding 2^-104·|q|.
[[nodiscard]] constexpr double tanPlain(double x) noexcept {
    const double a = constexprAbs(x);
    if (a < kTrigTiny) return x;
    if (a < kTrigFastLimit) {
        const TableReduced red = reduceTable(a);
        const Bounded s = sinTableStep(red.j, red.r_hi, red.r_lo, red.dr);
        const Bounded c = sinTableStep(red.j + 64u, red.r_hi, red.r_lo, red.dr);
        const double q = s.hi / c.hi;
        const DoubleDouble qc = twoProd(q, c.hi);
        const double rem = ((s.hi - qc.hi) - qc.lo) + (s.lo - rounded(q * c.lo));
        const DoubleDouble t = fastTwoSum(q, rem / c.hi);
        const double err = rounded((s.err + rounded(constexprAbs(q) * c.err)) / constexprAbs(c.hi) * (1.0 + 0x1p-20)) +
                           0x1p-100 * constexprAbs(q);
        const Bounded y{t.hi, t.lo, err};
        if (decided(y)) return signBit(x) ? -y.hi : y.hi;
    }
    return tanDoubleDouble(x);
}

/// a + b for a ≥ b ≥ 0 (or a = 0 = b) as double-doubles: with no cancellation, one exact sum of the high parts
/// and the low parts added once.
[[nodiscard]] constexpr DoubleDouble ddAddNonNegative(DoubleDouble a, DoubleDouble b) noexcept {
    const DoubleDouble s = fastTwoSum(a.hi, b.hi);
    return fastTwoSum(s.hi, (s.lo + a.lo) + b.lo);
}

/// (asin(√z)/√z − 1)/z for z in [0, 1/4], as a double-double: the terms from z² on in doubles, where their
/// rounding no longer shows in the result.
[[nodiscard]] constexpr DoubleDouble asinSeries(double z) noexcept {
    constexpr int kTail = static_cast<int>(sizeof trig::kAsinTail / sizeof trig::kAsinTail[0]);
    double tail = trig::kAsinTail[kTail - 1];
    for (int i = kTail - 2; i >= 0; --i) tail = rounded(tail * z) + trig::kAsinTail[i];
    const DoubleDouble w = ddAddNonNegative(trig::kAsinC1, twoProd(tail, z));
    return ddAddNonNegative(trig::kAsinC0, ddMul(w, z));
}

/// asin s = s + s·z·P(z) of a ≥ 0 given z = s² ≤ 1/4 and s as double-doubles.
[[nodiscard]] constexpr DoubleDouble asinKernel(DoubleDouble z, DoubleDouble s) noexcept {
    const DoubleDouble zp = ddMul(z, asinSeries(z.hi));
    return ddAddNonNegative(s, ddMul(s, zp));
}

/// acos x = π/2 ∓ asin |x| for |x| ≤ 1/2, else 2·asin √((1 − |x|)/2), taken from π for negative x. In the second
/// form z = (1 − |x|)/2 is exact and s its double-double root, so nothing is lost near ±1. Both forms run the
/// same steps on (z, s), so that lanes of a vector can take either.
[[nodiscard]] constexpr double acosDoubleDouble(double x) noexcept {
    if (x != x) return x;
    const double a = constexprAbs(x);
    if (a > 1.0) return __builtin_nan("");
    if (a <= 0.5) {
        const DoubleDouble asin_a = asinKernel(twoProd(a, a), {a, 0.0});
        return ddAdd(trig::kHalfPi, signBit(x) ? asin_a : DoubleDouble{-asin_a.hi, -asin_a.lo}).hi;
    }
    const double z = (1.0 - a) * 0.5;  // exact: 1 − a by Sterbenz, the halving by a power of two
    const DoubleDouble asin_s = asinKernel({z, 0.0}, ddSqrt(z, sqrtRounded(z)));
    const DoubleDouble twice{2.0 * asin_s.hi, 2.0 * asin_s.lo};
    if (x > 0.0) return twice.hi;
    return ddAdd(trig::kPi, DoubleDouble{-twice.hi, -twice.lo}).hi;
}

/// The fast acos: the double-double path's formulas (and its z and s), with P evaluated in doubles but for its
/// leading term and the products z·P and s·(z·P) exact. With P(z) = C0 + z·(C1 + z·tail):
///  - the polynomial misses P by 1.6e-19·P (< 2^-62·P);
///  - tail (Estrin's scheme, four levels: each term's value passes through at most nine roundings, and the sum
///    of the terms' magnitudes is below 1.01·|tail| for z ≤ 1/4) is within 9.1·2^-53·|tail| < 2^-50·|tail|,
///    and enters P times z² ≤ z/4;
///  - w = C1 + z·tail: two roundings of 2^-53·|w| and 2^-53·|z·tail|, entering times z;
///  - z·w rounded, 2^-53·|z·w|, and the low parts' sums, below 2^-100;
/// so P is within 2^-50·|z·w| + 2^-62·P (the terms above add to 0.75·2^-50·|z·w|). Then z·P and s·(z·P) are
/// exact products plus low parts (2^-104 relative; s·z is formed first, beside the polynomial), and the sums with s,
/// π/2 and π lose 2^-104·|y| each: the result is within f·s·z·(2^-50·|z·w| + 2^-62·P) + 2^-100·|y|, f = 1 for |x| ≤ 1/2
/// and 2 above (the doubled asin). This bound is at least three times the error of the double-double path's own
/// polynomial evaluation wherever that shows, so where it decides, that path gives the same bits.
[[nodiscard]] constexpr double asinTailEstrin(double z) noexcept {
    const double* c = trig::kAsinTail;  // fifteen coefficients, of z^0 … z^14 here
    const double z2 = rounded(z * z);
    const double z4 = rounded(z2 * z2);
    const double z8 = rounded(z4 * z4);
    const auto pair = [&](int i) { return c[i] + rounded(c[i + 1] * z); };
    const double q0 = pair(0) + rounded(z2 * pair(2));
    const double q1 = pair(4) + rounded(z2 * pair(6));
    const double q2 = pair(8) + rounded(z2 * pair(10));
    const double q3 = pair(12) + rounded(z2 * c[14]);
    return (q0 + rounded(z4 * q1)) + rounded(z8 * (q2 + rounded(z4 * q3)));
}

[[nodiscard]] constexpr Bounded acosFast(double x) noexcept {
    const double a = constexprAbs(x);
    const bool big = a > 0.5;
    DoubleDouble z{0.0, 0.0};
    DoubleDouble s{a, 0.0};
    if (big) {
        z.hi = (1.0 - a) * 0.5;  // exact
        s = ddSqrt(z.hi, sqrtRounded(z.hi));
    } else {
        z = twoProd(a, a);
    }
    // s·z, exact but for its low parts, while the polynomial is evaluated.
    const DoubleDouble sz0 = twoProd(s.hi, z.hi);
    const DoubleDouble sz = fastTwoSum(sz0.hi, sz0.lo + (rounded(s.hi * z.lo) + rounded(s.lo * z.hi)));
    const double tail = asinTailEstrin(z.hi);
    const double w = trig::kAsinC1.hi + rounded(z.hi * tail);
    const double zw = rounded(z.hi * w);
    const DoubleDouble p0 = fastTwoSum(trig::kAsinC0.hi, zw);
    const DoubleDouble p{p0.hi, p0.lo + ((trig::kAsinC0.lo + rounded(z.hi * trig::kAsinC1.lo)) + rounded(z.lo * w))};
    const DoubleDouble t0 = twoProd(sz.hi, p.hi);
    const DoubleDouble t = fastTwoSum(t0.hi, t0.lo + (rounded(sz.hi * p.lo) + rounded(sz.lo * p.hi)));
    const DoubleDouble asin_s = ddAddNonNegative(s, t);
    DoubleDouble y;
    if (!big) {
        y = ddAdd(trig::kHalfPi, signBit(x) ? asin_s : DoubleDouble{-asin_s.hi, -asin_s.lo});
    } else {
        y = {2.0 * asin_s.hi, 2.0 * asin_s.lo};
        if (x < 0.0) y = ddAdd(trig::kPi, DoubleDouble{-y.hi, -y.lo});
    }
    const double f = big ? 2.0 : 1.0;
    // Every product rounded on its own: in a unit that contracts, the bound (and so the decision) stays the same.
    const double err =
        rounded(f * rounded(s.hi * z.hi) * (0x1p-50 * constexprAbs(zw) + 0x1p-62 * p.hi) * (1.0 + 0x1p-20)) +
        0x1p-100 * constexprAbs(y.hi);
    return {y.hi, y.lo, err};
}

/// acos x: the fast path where it decides the rounding, else the double-double path.
[[nodiscard]] constexpr double acosPlain(double x) noexcept {
    if (!(constexprAbs(x) <= 1.0)) return x != x ? x : __builtin_nan("");
    const Bounded y = acosFast(x);
    if (decided(y)) return y.hi;
    return acosDoubleDouble(x);
}

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
