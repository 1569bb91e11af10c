// The elementary functions for processors with AVX2 and FMA, called by the
// library's run-time functions while the AVX2 path is active. This unit is
// compiled with -mavx2 -mfma (and -ffp-contract=off, as every unit): twoProd
// takes a product's exact error from one fused multiply-add instead of
// Dekker's split, and nothing else is fused. Its inline copies carry the AVX2
// units' names, so they never replace the baseline ones, and each function has
// them inlined (flatten): every instruction of this unit lies in the AVX2 path's
// namespace, where the baseline-instruction test allows it.

#include "p3_kernel/math.hpp"

namespace p3_kernel::detail::avx2 {

#if !defined(__FMA__) || !defined(__AVX2__)
#error "math_fma.cpp must be compiled with -mavx2 -mfma"
#endif

[[gnu::flatten]] double sin(double x) noexcept { return sinPlain(x); }
[[gnu::flatten]] double cos(double x) noexcept { return cosPlain(x); }
[[gnu::flatten]] double tan(double x) noexcept { return tanPlain(x); }
[[gnu::flatten]] double acos(double x) noexcept { return acosPlain(x); }
[[gnu::flatten]] double pow(double x, double y) noexcept { return powPlain(x, y); }

}  // namespace p3_kernel::detail::avx2
