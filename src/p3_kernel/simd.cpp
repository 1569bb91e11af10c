// Out of line so that the library's own floating-point flags (no contraction
// into fused multiply-adds) govern the operation that takes a square root.

#include "p3_kernel/simd.hpp"

#include <cmath>

namespace p3_kernel {

F32x4 simdNormalize3(F32x4 v) noexcept {
    const float d = simdDot4(v, v);
    // Strict: a d of exactly 1e-15f still divides; a NaN d falls through and propagates.
    if (d < 1e-15f) return f32x4(0.0f, 0.0f, 0.0f, 1.0f);
    const float len = std::sqrt(d);
    // True 4-lane division: multiplying by 1/len differs in the last bit.
    return v / F32x4{len, len, len, len};
}

}  // namespace p3_kernel

namespace p3_kernel::detail {

float runSimdDot4(F32x4 a, F32x4 b) noexcept { return simdDot4(a, b); }

double runCordicInvSqrt(double x) noexcept { return cordicInvSqrt(x); }

}  // namespace p3_kernel::detail
