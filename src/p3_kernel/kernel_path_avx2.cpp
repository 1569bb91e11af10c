// The kernel's fast paths with 256-bit registers, called only where the processor
// reports AVX2. No fused multiply-add can appear: the code uses no FMA intrinsic,
// and -ffp-contract=off keeps the compiler from fusing products into sums even in
// builds where the target has FMA (-march=native).
#define P3_PATH avx2
#define P3_PATH_TABLE avx2_table
#define P3_PATH_TARGET __attribute__((target("avx2")))
#define P3_PATH_AVX 1
#include "vector_kernels.inl"

namespace p3_kernel::detail::avx2 {

// The products reached without the path table (see pgl4_inline.hpp), each with the path's code inside
// rather than a jump to it.
[[gnu::flatten]] P3_PATH_TARGET void runMul(const PGL4& a, const PGL4& b, PGL4& out) noexcept { mul(a, b, out); }
[[gnu::flatten]] P3_PATH_TARGET void runApply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept {
    apply(m, v, out);
}

}  // namespace p3_kernel::detail::avx2
