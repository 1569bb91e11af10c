// The kernel's fast paths for the x86-64 baseline: every vector is two 128-bit registers.
#define P3_PATH sse2
#define P3_PATH_TABLE sse2_table
#define P3_PATH_TARGET
#define P3_PATH_AVX 0
#include "vector_kernels.inl"
