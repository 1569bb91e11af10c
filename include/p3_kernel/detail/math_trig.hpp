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

[[nodiscard]] constexpr double sinPlain(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const double a = constexprAbs(x);
    const ReducedAngle red = reduceAngle(a);
    const DoubleDouble v = (red.quadrant & 1u) == 0 ? sinKernel(red.r) : cosKernel(red.r);
    const double s = (red.quadrant & 2u) == 0 ? v.hi : -v.hi;
    return signBit(x) ? -s : s;  // odd, −0 included
}

[[nodiscard]] constexpr double cosPlain(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const ReducedAngle red = reduceAngle(constexprAbs(x));
    const DoubleDouble v = (red.quadrant & 1u) == 0 ? cosKernel(red.r) : sinKernel(red.r);
    return red.quadrant == 1 || red.quadrant == 2 ? -v.hi : v.hi;
}

[[nodiscard]] constexpr double tanPlain(double x) noexcept {
    if (!isFinite(x)) return x != x ? x : __builtin_nan("");
    const double a = constexprAbs(x);
    const ReducedAngle red = reduceAngle(a);
    const DoubleDouble s = sinKernel(red.r);
    const DoubleDouble c = cosKernel(red.r);
    // tan(r + kπ/2) is tan r for even k and −cot r for odd k.
    const double t = (red.quadrant & 1u) == 0 ? ddDiv(s, c).hi : -ddDiv(c, s).hi;
    return signBit(x) ? -t : t;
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
[[nodiscard]] constexpr double acosPlain(double x) noexcept {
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

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
