// Copy loops that show what moving a batch's bytes costs with 256-bit loads and
// stores, once through the caches and once with streaming stores that bypass
// them. Compiled with -mavx2; p3_bench calls them only where the processor has AVX2.

#include <immintrin.h>

#include <cstddef>

namespace p3_bench {

// Sixteen doubles a step: four loads, then four stores. The empty asm keeps
// the compiler from turning the loop back into a call to memcpy.
void copyAvx2(const double* src, double* dst, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256d a = _mm256_loadu_pd(src + i);
        const __m256d b = _mm256_loadu_pd(src + i + 4);
        const __m256d c = _mm256_loadu_pd(src + i + 8);
        const __m256d d = _mm256_loadu_pd(src + i + 12);
        _mm256_storeu_pd(dst + i, a);
        _mm256_storeu_pd(dst + i + 4, b);
        _mm256_storeu_pd(dst + i + 8, c);
        _mm256_storeu_pd(dst + i + 12, d);
        asm volatile("" : : : "memory");
    }
    for (; i < count; ++i) dst[i] = src[i];
}

// As copyAvx2, with non-temporal stores. Precondition: dst is 32-byte aligned.
void copyAvx2Stream(const double* src, double* dst, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256d a = _mm256_loadu_pd(src + i);
        const __m256d b = _mm256_loadu_pd(src + i + 4);
        const __m256d c = _mm256_loadu_pd(src + i + 8);
        const __m256d d = _mm256_loadu_pd(src + i + 12);
        _mm256_stream_pd(dst + i, a);
        _mm256_stream_pd(dst + i + 4, b);
        _mm256_stream_pd(dst + i + 8, c);
        _mm256_stream_pd(dst + i + 12, d);
        asm volatile("" : : : "memory");
    }
    for (; i < count; ++i) dst[i] = src[i];
    // Streaming stores are weakly ordered: make them visible before returning.
    _mm_sfence();
}

}  // namespace p3_bench
