// Copy loops that show what moving a batch's bytes costs with 256-bit loads and
// stores, once through the caches and once with streaming stores that bypass
// them. Compiled with -mavx2; p3_bench calls them only where the processor has AVX2.

#include <immintrin.h>

#include <cstddef>

namespace p3_bench {

namespace {

// Sixteen doubles a step: four loads, then four stores, plain or non-temporal.
// The empty asm keeps the compiler from turning the loop back into a call to memcpy.
template <bool streaming>
void copyLoop(const double* src, double* dst, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256d v[4] = {_mm256_loadu_pd(src + i), _mm256_loadu_pd(src + i + 4), _mm256_loadu_pd(src + i + 8),
                              _mm256_loadu_pd(src + i + 12)};
        for (int k = 0; k < 4; ++k) {
            if constexpr (streaming) {
                _mm256_stream_pd(dst + i + 4 * k, v[k]);
            } else {
                _mm256_storeu_pd(dst + i + 4 * k, v[k]);
            }
        }
        asm volatile("" : : : "memory");
    }
    for (; i < count; ++i) dst[i] = src[i];
    // Streaming stores are weakly ordered: make them visible before returning.
    if constexpr (streaming) _mm_sfence();
}

}  // namespace

void copyAvx2(const double* src, double* dst, std::size_t count) noexcept { copyLoop<false>(src, dst, count); }

// Precondition: dst is 32-byte aligned.
void copyAvx2Stream(const double* src, double* dst, std::size_t count) noexcept { copyLoop<true>(src, dst, count); }

}  // namespace p3_bench
