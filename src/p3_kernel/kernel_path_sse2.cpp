// The kernel's fast paths for the x86-64 baseline: every vector is two 128-bit registers.
#define P3_PATH sse2
#define P3_PATH_TABLE sse2_table
#include "vector_kernels.inl"
