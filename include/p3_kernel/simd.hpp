#pragma once
// Single-precision 4-lane fast paths and a bit-level inverse square root. Each
// step is rounded on its own and lane sums run in a fixed order, so results are
// reproducible bit for bit like the rest of the kernel.

#include <bit>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Four IEEE single-precision lanes 0..3, 16 bytes, 16-byte aligned, one SSE register; arithmetic is lane-wise.
using F32x4 = float __attribute__((vector_size(16)));

static_assert(sizeof(F32x4) == 16);
static_assert(alignof(F32x4) == 16);

namespace detail {
// simdDot4 and cordicInvSqrt compiled by the library, for units whose flags could change inline arithmetic.
[[nodiscard]] P3_KERNEL_EXPORT float runSimdDot4(F32x4 a, F32x4 b) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT double runCordicInvSqrt(double x) noexcept;
}  // namespace detail

/// The vector with lanes (x, y, z, w) in order 0, 1, 2, 3.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr F32x4 f32x4(float x, float y, float z, float w) noexcept {
    return F32x4{x, y, z, w};
}

/// ((p0 + p1) + p2) + p3 with p = a·b lane by lane, every product and sum rounded to single precision.
[[nodiscard]] P3_KERNEL_UNIT_ABI inline float simdDot4(F32x4 a, F32x4 b) noexcept {
    // Not constexpr: clang 14 cannot read a vector lane in a constant expression.
#if P3_KERNEL_UNSAFE_MATH_UNIT
    return detail::runSimdDot4(a, b);
#else
    const F32x4 p = detail::rounded(a * b);
    // Left to right on purpose: a pairwise or horizontal-add order rounds differently.
    return ((p[0] + p[1]) + p[2]) + p[3];
#endif
}

/// v / sqrt(d) lane by lane with d = simdDot4(v, v) over all four lanes, w included; (0, 0, 0, 1) when
/// d < 1e-15f. No rescaling: d may overflow or underflow, and a NaN d gives NaN lanes.
[[nodiscard]] P3_KERNEL_EXPORT F32x4 simdNormalize3(F32x4 v) noexcept;

/// About 1/sqrt(x): the bit estimate 0x5FE6EB50C7B537A9 − (bits(x) >> 1), then three Newton–Raphson steps
/// y ← y·(1.5 − ((0.5·x)·y)·y); +0.0 for x ≤ 0, −∞ for +∞, NaN for a positive NaN, subnormals not rescaled.
/// A NaN with its sign bit set, whose shifted bits would wrap the subtraction, is returned unchanged.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double cordicInvSqrt(double x) noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runCordicInvSqrt(x);
#endif
    constexpr std::uint64_t magic = 0x5FE6EB50C7B537A9;
    // Catches +0, −0, negatives and −∞, but not a NaN of either sign.
    if (x <= 0.0) return 0.0;
    // The builtin rather than std::bit_cast, whose inline copy from another unit could be the one kept.
    const std::uint64_t half_bits = __builtin_bit_cast(std::uint64_t, x) >> 1;
    // Only a NaN with its sign bit set gets here with half_bits above magic; the subtraction would wrap.
    if (half_bits > magic) return x;
    auto y = __builtin_bit_cast(double, magic - half_bits);
    const double half_x = 0.5 * x;
    // Three steps written out; (half_x·y)·y is rounded in this order, half_x·(y·y) would differ.
    using detail::rounded;
    y = y * (1.5 - rounded(rounded(half_x * y) * y));
    y = y * (1.5 - rounded(rounded(half_x * y) * y));
    y = y * (1.5 - rounded(rounded(half_x * y) * y));
    return y;
}

}  // namespace p3_kernel
