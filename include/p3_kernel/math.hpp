#pragma once
// p3's own elementary functions: the sin, cos, tan, acos and pow the kernel
// computes with, as fixed sequences of IEEE double operations. They give the
// same bits on every C library, compiler, processor and optimisation level, and
// in constant evaluation, which the platform's functions do not: theirs differ
// in the last bit between C libraries and between versions of one.
//
// Each result is within 1 ulp of the exact value and, but in rare cases, the
// correctly rounded one (docs/PERFORMANCE.md has the measured figures). Each
// function first evaluates a fast path with a bound on its error, and falls back
// to a double-double evaluation only where that bound leaves the rounding open.

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/detail/math_pow.hpp"
#include "p3_kernel/detail/math_trig.hpp"
#include "p3_kernel/export.hpp"

// At run time a unit calls the library's functions where its own flags could change inline arithmetic, and where
// it has no fused multiply-add (the x86-64 baseline): the library then takes the exact products' errors from the
// processor's fused multiply-add where it has one (on the AVX2 path), which makes the call worth its cost. The
// bits are the same on either side.
#if P3_KERNEL_UNSAFE_MATH_UNIT || !P3_KERNEL_FMA_PRODUCTS
#define P3_KERNEL_MATH_CALLS_LIBRARY 1
#else
#define P3_KERNEL_MATH_CALLS_LIBRARY 0
#endif

namespace p3_kernel {

namespace detail {
// The functions compiled by the library, for units whose flags could change inline arithmetic or that have no
// fused multiply-add.
[[nodiscard]] P3_KERNEL_EXPORT double runSin(double x) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT double runCos(double x) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT double runTan(double x) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT double runAcos(double x) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT double runPow(double x, double y) noexcept;
}  // namespace detail

namespace math {

/// sin x for any double: NaN for ±∞ and NaN, −0 for −0. Arguments of any size are reduced exactly.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double sin(double x) noexcept {
#if P3_KERNEL_MATH_CALLS_LIBRARY
    if (!std::is_constant_evaluated()) return detail::runSin(x);
#endif
    return detail::sinPlain(x);
}

/// cos x for any double: NaN for ±∞ and NaN.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double cos(double x) noexcept {
#if P3_KERNEL_MATH_CALLS_LIBRARY
    if (!std::is_constant_evaluated()) return detail::runCos(x);
#endif
    return detail::cosPlain(x);
}

/// tan x for any double: NaN for ±∞ and NaN, −0 for −0.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double tan(double x) noexcept {
#if P3_KERNEL_MATH_CALLS_LIBRARY
    if (!std::is_constant_evaluated()) return detail::runTan(x);
#endif
    return detail::tanPlain(x);
}

/// acos x in [0, π] for x in [−1, 1]; NaN outside it and for NaN. acos(1) = +0 and acos(−1) is π rounded.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double acos(double x) noexcept {
#if P3_KERNEL_MATH_CALLS_LIBRARY
    if (!std::is_constant_evaluated()) return detail::runAcos(x);
#endif
    return detail::acosPlain(x);
}

/// x raised to y, with the C standard's results for every special case (pow(x, ±0) = 1 even for NaN x,
/// pow(1, y) = 1 even for NaN y, pow(−1, ±∞) = 1, a negative x to an odd integer keeps its sign, a negative x to
/// a non-integer is NaN, ±∞ on overflow and ±0 or a subnormal on underflow). Exact results come out exact, and
/// halfway cases round to even.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double pow(double x, double y) noexcept {
#if P3_KERNEL_MATH_CALLS_LIBRARY
    if (!std::is_constant_evaluated()) return detail::runPow(x, y);
#endif
    return detail::powPlain(x, y);
}

}  // namespace math
}  // namespace p3_kernel
