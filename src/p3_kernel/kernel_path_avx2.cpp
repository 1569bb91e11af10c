// The kernel's fast paths with 256-bit registers: AVX2 but never FMA, which would
// fuse products into sums and change results. Called only where the processor
// reports AVX2.
#define P3_PATH avx2
#define P3_PATH_TABLE avx2_table
#define P3_PATH_TARGET __attribute__((target("avx2,no-fma")))
#define P3_PATH_AVX 1
#include "vector_kernels.inl"
