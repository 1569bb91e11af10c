#pragma once
// p3's own pow: a fixed sequence of IEEE double operations, every product rounded before it is added, so the
// same bits come out on every C library, compiler and processor and in constant evaluation. Not part of the
// API: the public math header calls it.
//
// |x|^y = e^(y·ln|x|). ln|x| = e·ln 2 + 2·atanh((m − 1)/(m + 1)) for |x| = 2^e·m with m in [√½, √2], and
// y·ln|x| = h are double-doubles: an error of 2^-90 in h, the size of the result's ulp near overflow times
// 2^-37, costs a relative 2^-90 in the result. e^h = 2^(k/64)·e^r with r = h − k·ln 2/64, |r| ≤ ln 2/128, by
// a table and a short Taylor series whose leading terms are double-doubles. The result carries a relative
// error near 2^-85 before its one rounding; where that leaves the rounding open (a result within 2^-20 ulp
// of a midpoint between two doubles), an exact test on the integers of x and y decides whether the result
// is that midpoint, which only happens for the few exact powers whose result needs exactly one bit more
// than a double.
//
// The constants come from tools/math_constants/pow_constants.cpp (MPFR), which prints them as below.

#include <bit>
#include <cstdint>

#include "p3_kernel/detail/double_double.hpp"
#include "p3_kernel/detail/fp.hpp"

namespace p3_kernel::detail {
P3_KERNEL_DETAIL_BEGIN

namespace pow_detail {

// ln 2: the exponent of x (|e| < 2^11) times either of the first two pieces is exact.
inline constexpr double kLn2[3] = {0x1.62e42fefa38p-1, 0x1.ef35793c768p-45, -0x1.9ff0342542fc3p-90};
// ln 2 / 64: the reduction index (|k| < 2^17) times either of the first two pieces is exact.
inline constexpr double kLn2By64[3] = {0x1.62e42fefap-7, 0x1.cf79abc9ep-46, 0x1.d9cc01f97b57ap-85};
inline constexpr double kInvLn2By64 = 0x1.71547652b82fep+6;
// atanh(f)/f = sum of f^(2k)/(2k+1): 1/(2k+1) for k in [1, 6] as double-doubles (index k - 1),
// for k in [7, 17] as doubles (index k - 7).
inline constexpr DoubleDouble kAtanhHead[6] = {
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},  {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},  {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59}, {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
};
inline constexpr double kAtanhTail[11] = {
    0x1.1111111111111p-4, 0x1.e1e1e1e1e1e1ep-5, 0x1.af286bca1af28p-5, 0x1.8618618618618p-5,
    0x1.642c8590b2164p-5, 0x1.47ae147ae147bp-5, 0x1.2f684bda12f68p-5, 0x1.1a7b9611a7b96p-5,
    0x1.0842108421084p-5, 0x1.f07c1f07c1f08p-6, 0x1.d41d41d41d41dp-6,
};
// exp(r) = sum of r^n/n!: 1/3! as a double-double, 1/n! for n in [4, 9] as doubles (index n - 4).
inline constexpr DoubleDouble kExpC3 = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
inline constexpr double kExpTail[6] = {
    0x1.5555555555555p-5,  0x1.1111111111111p-7,  0x1.6c16c16c16c17p-10,
    0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-16, 0x1.71de3a556c734p-19,
};
// 2^(j/64) for j in [0, 64).
inline constexpr DoubleDouble kExp2Table[64] = {
    {0x1p+0, 0x0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
inline constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kInfBits = std::uint64_t{0x7ff} << 52;

[[nodiscard]] constexpr std::uint64_t bitsOf(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }
[[nodiscard]] constexpr double fromBits(std::uint64_t b) noexcept { return std::bit_cast<double>(b); }
[[nodiscard]] constexpr bool isNan(double v) noexcept { return (bitsOf(v) & ~kSignBit) > kInfBits; }
[[nodiscard]] constexpr double withSign(double v, bool negative) noexcept {
    return fromBits(bitsOf(v) | (negative ? kSignBit : 0));
}

enum class IntegerKind { not_integer, odd, even };

/// Whether a finite y is an integer, and of which parity (every |y| ≥ 2^53 is even).
[[nodiscard]] constexpr IntegerKind integerKind(double y) noexcept {
    const std::uint64_t b = bitsOf(y) & ~kSignBit;
    if (b == 0) return IntegerKind::even;
    const int e = static_cast<int>(b >> 52) - 1075;  // |y| = M·2^e, M of 53 bits
    if (e >= 1) return IntegerKind::even;
    if (e < -52) return IntegerKind::not_integer;  // |y| < 1 (subnormals included)
    const std::uint64_t m = (b & kMantissaMask) | kImplicitBit;
    const int shift = -e;
    if ((m & ((std::uint64_t{1} << shift) - 1)) != 0) return IntegerKind::not_integer;
    return ((m >> shift) & 1) != 0 ? IntegerKind::odd : IntegerKind::even;
}

/// ln x as a double-double for finite x > 0, subnormals included; relative error about 2^-100.
[[nodiscard]] constexpr DoubleDouble logDD(double x) noexcept {
    std::uint64_t b = bitsOf(x);
    int e = 0;
    if ((b >> 52) == 0) {
        b = bitsOf(x * 0x1p54);  // exact: brings a subnormal into the normal range
        e = -54;
    }
    e += static_cast<int>(b >> 52) - 1023;
    double m = fromBits((b & kMantissaMask) | (std::uint64_t{1023} << 52));  // in [1, 2)
    if (m > 0x1.6a09e667f3bcdp+0) {
        m *= 0.5;
        ++e;
    }
    // ln m = 2·atanh(f) with f = (m − 1)/(m + 1), |f| ≤ 0.1716; m − 1 is exact.
    const DoubleDouble f = ddDiv(DoubleDouble{m - 1.0, 0.0}, twoSum(m, 1.0));
    const DoubleDouble z = ddMul(f, f);
    // atanh(f)/f = Σ z^k/(2k+1): the terms below 2^-37 of the first in doubles, the others in double-doubles.
    double tail = kAtanhTail[10];
    for (int i = 9; i >= 0; --i) tail = rounded(tail * z.hi) + kAtanhTail[i];
    DoubleDouble s = ddAdd(ddMul(z, tail), kAtanhHead[5]);
    for (int i = 4; i >= 0; --i) s = ddAdd(ddMul(s, z), kAtanhHead[i]);
    s = ddAdd(ddMul(s, z), 1.0);
    const DoubleDouble atanh = ddMul(s, f);
    const DoubleDouble ln_m{2.0 * atanh.hi, 2.0 * atanh.lo};
    // e·ln 2: the first two products are exact.
    const auto ed = static_cast<double>(e);
    const DoubleDouble e_ln2 = ddAdd(twoSum(rounded(ed * kLn2[0]), rounded(ed * kLn2[1])), rounded(ed * kLn2[2]));
    return ddAdd(e_ln2, ln_m);
}

/// √c for a perfect square c < 2^53, or 0 if c is not one.
[[nodiscard]] constexpr std::uint64_t exactIntegerRoot(std::uint64_t c) noexcept {
    const auto r = static_cast<std::uint64_t>(sqrtRounded(static_cast<double>(c)));
    return r * r == c ? r : 0;
}

/// Whether |x|^y is exactly b·2^q, for finite x ≠ 0 and an odd b > 0. Only such midpoints between two
/// doubles need this: with x = a·2^p (a odd) and y = n/2^k (n odd unless k = 0), a^n = b^(2^k) in lowest
/// terms means a = c^(2^k) and b = c^n; for a = 1 it means b = 1 and p·y = q.
[[nodiscard]] constexpr bool isExactPower(double ax, double y, std::uint64_t b, int q) noexcept {
    std::uint64_t bx = bitsOf(ax) & ~kSignBit;
    const int biased = static_cast<int>(bx >> 52);
    std::uint64_t a = (bx & kMantissaMask) | (biased == 0 ? 0 : kImplicitBit);
    int p = (biased == 0 ? 1 : biased) - 1075;
    const int tz = std::countr_zero(a);
    a >>= tz;
    p += tz;
    if (a == 1) {
        if (b != 1) return false;
        const DoubleDouble py = twoProd(static_cast<double>(p), y);  // exact: |p| < 2^11
        return py.hi == static_cast<double>(q) && py.lo == 0.0;
    }
    // a^y with a odd > 1 is an odd integer only for y > 0, and beyond y = 64 it exceeds every b < 2^54.
    if (!(y > 0.0) || y > 64.0) return false;
    const std::uint64_t by = bitsOf(y);
    const int ey = static_cast<int>(by >> 52) - 1075;  // y = Y·2^ey (y > 0 is normal here: y ≥ 2^-1022)
    std::uint64_t n = (by & kMantissaMask) | kImplicitBit;
    const int tzy = std::countr_zero(n);
    n >>= tzy;
    const int e2 = ey + tzy;
    if (e2 >= 0) {
        n <<= e2;  // y is an integer ≤ 64
    } else if (e2 < -5) {
        return false;  // a would be a 64th or higher power of an odd c ≥ 3, above 2^53
    }
    const int k = e2 >= 0 ? 0 : -e2;
    std::uint64_t c = a;
    for (int i = 0; i < k; ++i) {
        c = exactIntegerRoot(c);
        if (c == 0) return false;
    }
    if (static_cast<std::int64_t>(p) * static_cast<std::int64_t>(n) != static_cast<std::int64_t>(q) << k) {
        return false;
    }
    std::uint64_t v = 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        v *= c;  // c ≥ 3 and the loop stops once v exceeds b < 2^54: no overflow
        if (v > b) return false;
    }
    return v == b;
}

/// |x|^y = e^h for h = y·ln|x| with −746 ≤ h.hi ≤ 710, rounded once to the nearest double (ties to even),
/// subnormal results included.
[[nodiscard]] constexpr double expRounded(DoubleDouble h, double ax, double y) noexcept {
    constexpr double kShifter = 0x1.8p52;
    const double kd = (rounded(h.hi * kInvLn2By64) + kShifter) - kShifter;
    const int k = static_cast<int>(kd);
    DoubleDouble r = twoSum(h.hi, -rounded(kd * kLn2By64[0]));
    r = ddAdd(r, -rounded(kd * kLn2By64[1]));
    r = ddAdd(r, h.lo - rounded(kd * kLn2By64[2]));
    // e^r for |r| ≤ ln 2/128: terms from r^4/4! in doubles, the others in double-doubles.
    double tail = kExpTail[5];
    for (int i = 4; i >= 0; --i) tail = rounded(tail * r.hi) + kExpTail[i];
    DoubleDouble p = ddAdd(ddMul(r, tail), kExpC3);
    p = ddAdd(ddMul(p, r), 0.5);
    p = ddAdd(ddMul(p, r), 1.0);
    p = ddAdd(ddMul(p, r), 1.0);
    const DoubleDouble v = ddMul(kExp2Table[k & 63], p);  // in [0.99, 2.02); the result is v·2^scale
    const int scale = k >> 6;                             // floor(k/64)
    constexpr double kTieWindow = 0x1p-20;                // in ulps: far beyond the error of v

    if (scale > -1022 || (scale == -1022 && v.hi >= 1.0)) {
        // A normal result: v.hi is v rounded, unless v lies too near a midpoint to tell.
        double hi = v.hi;
        const std::uint64_t hb = bitsOf(hi);
        const int eh = static_cast<int>(hb >> 52) - 1075;  // hi = H·2^eh
        const std::uint64_t big_h = (hb & kMantissaMask) | kImplicitBit;
        const double ulp = pow2(eh);
        const bool at_binade_bottom = v.lo < 0.0 && big_h == kImplicitBit;
        const double half_gap = at_binade_bottom ? 0.25 * ulp : 0.5 * ulp;
        if (constexprAbs(constexprAbs(v.lo) - half_gap) <= kTieWindow * ulp && (big_h & 1) != 0) {
            // Near the midpoint on the side of v.lo; with hi's significand odd, an exact midpoint rounds
            // away from hi (with an even one it stays at hi either way).
            const std::uint64_t b = at_binade_bottom ? 4 * big_h - 1 : (v.lo > 0.0 ? 2 * big_h + 1 : 2 * big_h - 1);
            const int q = (at_binade_bottom ? eh - 2 : eh - 1) + scale;
            if (isExactPower(ax, y, b, q)) hi += v.lo > 0.0 ? ulp : -ulp;
        }
        const int half = scale / 2;
        return hi * pow2(half) * pow2(scale - half);  // exact, or an overflow to ∞ as the rounded result
    }

    // A subnormal result (or the smallest normal): round v·2^(scale+1074), below 2^53, to an integer n; the
    // result is n·2^-1074, whose bits are n.
    const double sc = pow2(scale + 1074);
    const double vh = v.hi * sc;
    const double vl = v.lo * sc;
    const double n0 = vh >= 0x1p52 ? vh : (vh + 0x1p52) - 0x1p52;  // from 2^52 on vh is an integer
    const double d = (vh - n0) + vl;                               // vh − n0 is exact
    auto n = static_cast<std::uint64_t>(n0);
    const double ad = constexprAbs(d);
    if (constexprAbs(ad - 0.5) <= kTieWindow) {
        const std::uint64_t b = d > 0.0 ? 2 * n + 1 : 2 * n - 1;
        if (isExactPower(ax, y, b, -1075)) {
            if ((n & 1) != 0) n = d > 0.0 ? n + 1 : n - 1;
            return fromBits(n);
        }
    }
    if (ad > 0.5) n = d > 0.0 ? n + 1 : n - 1;
    return fromBits(n);
}

}  // namespace pow_detail

/// x^y with the C library's special values, rounded to nearest in all but rare cases (error below 1 ulp).
[[nodiscard]] constexpr double powPlain(double x, double y) noexcept {
    using namespace pow_detail;
    const std::uint64_t bx = bitsOf(x);
    const std::uint64_t by = bitsOf(y);
    if ((by & ~kSignBit) == 0 || bx == bitsOf(1.0)) return 1.0;  // x^±0 and 1^y, NaN included
    if (isNan(x)) return fromBits(bx | (std::uint64_t{1} << 51));
    if (isNan(y)) return fromBits(by | (std::uint64_t{1} << 51));
    const double ax = fromBits(bx & ~kSignBit);
    const bool x_negative = (bx & kSignBit) != 0;
    constexpr double kInf = fromBits(kInfBits);
    if ((by & ~kSignBit) == kInfBits) {
        if (ax == 1.0) return 1.0;  // (−1)^±∞
        return (ax < 1.0) == (y > 0.0) ? 0.0 : kInf;
    }
    const IntegerKind kind = integerKind(y);
    const bool odd = kind == IntegerKind::odd;
    if (ax == 0.0) return y < 0.0 ? withSign(kInf, x_negative && odd) : withSign(0.0, x_negative && odd);
    if (ax == kInf) return y < 0.0 ? withSign(0.0, x_negative && odd) : withSign(kInf, x_negative && odd);
    if (x_negative && kind == IntegerKind::not_integer) return fromBits(kInfBits | (std::uint64_t{1} << 51));
    const bool negative = x_negative && odd;
    if (ax == 1.0) return negative ? -1.0 : 1.0;  // x = −1

    // From |y| = 2^63 on, |y·ln|x|| ≥ 2^63·2^-53 for every |x| ≠ 1: far beyond both ends of the range.
    if (constexprAbs(y) >= 0x1p63) return (ax < 1.0) == (y > 0.0) ? 0.0 : kInf;
    const DoubleDouble h = ddMul(logDD(ax), y);
    if (h.hi > 710.0) return withSign(kInf, negative);
    if (h.hi < -746.0) return withSign(0.0, negative);
    return withSign(expRounded(h, ax, y), negative);
}

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
