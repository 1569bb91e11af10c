// The elementary functions compiled with the library's own flags, for units
// whose flags could change inline arithmetic or that have no fused multiply-add.
// On x86-64 the AVX2 path's copies (math_fma.cpp) take the exact products'
// errors from the processor's fused multiply-add; the bits are the same.

#include "p3_kernel/math.hpp"

#include <atomic>

#include "p3_kernel/pgl4.hpp"  // avx2_active

namespace p3_kernel::detail {

#if P3_X86_KERNEL_PATHS
namespace avx2 {
double sin(double x) noexcept;
double cos(double x) noexcept;
double tan(double x) noexcept;
double acos(double x) noexcept;
double pow(double x, double y) noexcept;
}  // namespace avx2
#define P3_MATH_FMA_OR(call) \
    if (avx2_active.load(std::memory_order_relaxed)) return avx2::call
#else
#define P3_MATH_FMA_OR(call) static_cast<void>(0)
#endif

double runSin(double x) noexcept {
    P3_MATH_FMA_OR(sin(x));
    return sinPlain(x);
}
double runCos(double x) noexcept {
    P3_MATH_FMA_OR(cos(x));
    return cosPlain(x);
}
double runTan(double x) noexcept {
    P3_MATH_FMA_OR(tan(x));
    return tanPlain(x);
}
double runAcos(double x) noexcept {
    P3_MATH_FMA_OR(acos(x));
    return acosPlain(x);
}
double runPow(double x, double y) noexcept {
    P3_MATH_FMA_OR(pow(x, y));
    return powPlain(x, y);
}

#undef P3_MATH_FMA_OR

}  // namespace p3_kernel::detail
