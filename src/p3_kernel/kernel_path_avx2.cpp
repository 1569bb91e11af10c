// The kernel's fast paths with 256-bit registers. Compiled with -mavx2 but never
// -mfma, and called only where the processor reports AVX2.
#define P3_PATH avx2
#define P3_PATH_TABLE avx2_table
#include "vector_kernels.inl"
