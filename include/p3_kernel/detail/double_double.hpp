#pragma once
// Double-double arithmetic for the kernel's own elementary functions. Not part
// of the API.
//
// A value hi + lo with |lo| ≤ ulp(hi)/2 carries about 106 bits. The kernel's bits
// must not depend on whether a compiler fuses, so every product passes through
// rounded() and is never contracted into a sum. The exact error of a product,
// a·b − rounded(a·b), is another matter: it is one value, and a fused
// multiply-add computes it as one correctly rounded operation, exactly, as
// Veltkamp–Dekker's split computes it from rounded operations alone. So where the
// unit's processor has a fused multiply-add (every aarch64 one, x86 units built
// for FMA) twoProd uses it, and elsewhere, and in constant evaluation, the split:
// the same bits either way, for the arguments the kernel passes (|a|, |b| below
// 2^995, where the split cannot overflow, and products far above the subnormal
// range, where the error term is exact in both). Everything here is constexpr.

#include <cstdint>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"

// Whether twoProd takes a product's error from a fused multiply-add (a single instruction here).
#if defined(__aarch64__) || defined(__FMA__)
#define P3_KERNEL_FMA_PRODUCTS 1
#else
#define P3_KERNEL_FMA_PRODUCTS 0
#endif

namespace p3_kernel::detail {
P3_KERNEL_DETAIL_BEGIN

struct DoubleDouble {
    double hi;
    double lo;
};

/// 2^n exactly, for n in the normal range [−1022, 1023].
[[nodiscard]] constexpr double pow2(int n) noexcept {
    return __builtin_bit_cast(double, static_cast<std::uint64_t>(n + 1023) << 52);
}

/// a + b exactly as hi + lo, for |a| ≥ |b| (or a = 0).
[[nodiscard]] constexpr DoubleDouble fastTwoSum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

/// a + b exactly as hi + lo, whatever the magnitudes.
[[nodiscard]] constexpr DoubleDouble twoSum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

/// a as two halves of at most 26 significant bits each, whose products with each other are exact. For
/// |a| < 2^995, where 134217729·a cannot overflow.
[[nodiscard]] constexpr DoubleDouble split(double a) noexcept {
    const double c = rounded(134217729.0 * a);  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

/// a·b exactly as hi + lo (barring underflow of the error term): by a fused multiply-add where the unit has one,
/// else by Dekker's split; both give the same bits.
[[nodiscard]] constexpr DoubleDouble twoProd(double a, double b) noexcept {
    const double p = rounded(a * b);
#if P3_KERNEL_FMA_PRODUCTS
    if (!std::is_constant_evaluated()) return {p, __builtin_fma(a, b, -p)};
#endif
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    const double err =
        ((rounded(as.hi * bs.hi) - p) + rounded(as.hi * bs.lo) + rounded(as.lo * bs.hi)) + rounded(as.lo * bs.lo);
    return {p, err};
}

/// a + b, relative error about 2^-104.
[[nodiscard]] constexpr DoubleDouble ddAdd(DoubleDouble a, DoubleDouble b) noexcept {
    const DoubleDouble s = twoSum(a.hi, b.hi);
    const DoubleDouble t = twoSum(a.lo, b.lo);
    DoubleDouble r = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(r.hi, r.lo + t.lo);
}

/// a + b for a double b.
[[nodiscard]] constexpr DoubleDouble ddAdd(DoubleDouble a, double b) noexcept {
    const DoubleDouble s = twoSum(a.hi, b);
    return fastTwoSum(s.hi, s.lo + a.lo);
}

/// a·b, relative error about 2^-102.
[[nodiscard]] constexpr DoubleDouble ddMul(DoubleDouble a, DoubleDouble b) noexcept {
    const DoubleDouble p = twoProd(a.hi, b.hi);
    const double cross = rounded(a.hi * b.lo) + rounded(a.lo * b.hi);
    return fastTwoSum(p.hi, p.lo + cross);
}

/// a·b for a double b.
[[nodiscard]] constexpr DoubleDouble ddMul(DoubleDouble a, double b) noexcept {
    const DoubleDouble p = twoProd(a.hi, b);
    return fastTwoSum(p.hi, p.lo + rounded(a.lo * b));
}

/// a / b, relative error about 2^-100: one quotient and a correction from the exact remainder.
[[nodiscard]] constexpr DoubleDouble ddDiv(DoubleDouble a, DoubleDouble b) noexcept {
    const double q = a.hi / b.hi;
    const DoubleDouble qb = ddMul(b, q);
    const DoubleDouble rem = ddAdd(a, DoubleDouble{-qb.hi, -qb.lo});
    return fastTwoSum(q, rem.hi / b.hi);
}

/// The correctly rounded √a, as the processor's square root gives it, also in constant evaluation (where the
/// standard library's sqrt is not usable): the integer square root of the significand scaled to 108 bits,
/// rounded to nearest. For a ≥ 0, +∞ and NaN alike.
[[nodiscard]] constexpr double sqrtRounded(double a) noexcept {
    if (!std::is_constant_evaluated()) return __builtin_sqrt(a);
    if (!(a > 0.0) || a == __builtin_huge_val()) return a < 0.0 ? __builtin_nan("") : a;
    __extension__ using U128 = unsigned __int128;
    const std::uint64_t bits = __builtin_bit_cast(std::uint64_t, a);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = static_cast<int>(bits >> 52);
    if (e == 0) {
        e = 1;  // subnormal: normalise the significand
        while (m < (std::uint64_t{1} << 52)) {
            m <<= 1;
            --e;
        }
    } else {
        m |= std::uint64_t{1} << 52;
    }
    e -= 1075;  // a = m·2^e
    if (e % 2 != 0) {
        m <<= 1;
        e -= 1;
    }
    U128 n = static_cast<U128>(m) << 54;  // in [2^106, 2^108): its root has 54 bits
    U128 root = 0;
    U128 bit = U128{1} << 106;
    while (bit > n) bit >>= 2;
    while (bit != 0) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    auto q = static_cast<std::uint64_t>(root >> 1);
    // The root is never a midpoint of two doubles, so the last bit alone decides.
    if ((root & 1) != 0) ++q;
    return static_cast<double>(q) * pow2((e - 54) / 2 + 1);
}

/// √a for a ≥ 0 as a double-double: the rounded root and a correction from its exact square.
[[nodiscard]] constexpr DoubleDouble ddSqrt(double a, double root) noexcept {
    if (root == 0.0) return {root, 0.0};
    const DoubleDouble sq = twoProd(root, root);
    return fastTwoSum(root, ((a - sq.hi) - sq.lo) / (2.0 * root));
}

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
