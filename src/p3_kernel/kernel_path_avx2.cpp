// The kernel's fast paths with 256-bit registers, called only where the processor
// reports AVX2. No fused multiply-add can appear: the code uses no FMA intrinsic,
// and -ffp-contract=off keeps the compiler from fusing products into sums even in
// builds where the target has FMA (-march=native).
#define P3_PATH avx2
#define P3_PATH_TABLE avx2_table
#define P3_PATH_TARGET __attribute__((target("avx2")))
#define P3_PATH_AVX 1
#include "vector_kernels.inl"
