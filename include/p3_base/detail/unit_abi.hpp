#pragma once
// What a p3 header's inline code does about the translation unit that includes it. Not part of the API; shared by
// every p3 module.
//
// Every unit that uses an inline function emits its own copy, and the linker keeps one of them for the whole
// program, whatever each unit was compiled for. A program may mix units: one compiled for AVX2 beside a baseline
// main, or one with -ffast-math. Then a copy compiled for AVX would be an illegal instruction on a processor
// without it, and a copy compiled with value-changing optimisations could compute other bits. So in such a unit
// every inline function of p3's headers gets another mangled name: P3_UNIT_ABI, an ABI tag naming the unit's
// kind, on each public inline function (free or member, constexpr or not, defaulted comparisons included), and
// P3_UNIT_DETAIL_BEGIN / P3_UNIT_DETAIL_END, inline namespaces of the same kind, around internal inline code. Types
// keep their names: the libraries' out-of-line functions take them. A unit of the baseline with ordinary
// floating-point settings gets no tag, so its copies stay the ones the libraries themselves were built with.
//
// Inline code that runs at run time calls no inline function of the standard library that computes or moves
// floating-point values (std::bit_cast, std::array's comparisons, std::abs, ...): those cannot be tagged, so
// their copies from another unit could be the ones kept.

// Value-changing optimisations: -ffast-math or one of its parts.
#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || \
    defined(__NO_SIGNED_ZEROS__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#define P3_UNSAFE_MATH_UNIT 1
#else
#define P3_UNSAFE_MATH_UNIT 0
#endif

// The widest x86 vector extension the unit may use: a processor with an older one cannot run its code.
#if defined(__AVX512F__)
#define P3_UNIT_ISA_TAG "p3_avx512"
#define P3_UNIT_ISA_BEGIN inline namespace avx512_unit {
#elif defined(__AVX2__)
#define P3_UNIT_ISA_TAG "p3_avx2"
#define P3_UNIT_ISA_BEGIN inline namespace avx2_unit {
#elif defined(__AVX__)
#define P3_UNIT_ISA_TAG "p3_avx"
#define P3_UNIT_ISA_BEGIN inline namespace avx_unit {
#endif

#if P3_UNSAFE_MATH_UNIT && defined(P3_UNIT_ISA_TAG)
#define P3_UNIT_ABI [[gnu::abi_tag(P3_UNIT_ISA_TAG, "p3_unsafe_math")]]
#define P3_UNIT_DETAIL_BEGIN P3_UNIT_ISA_BEGIN inline namespace unsafe_math_unit {
#define P3_UNIT_DETAIL_END \
    }                      \
    }
#elif P3_UNSAFE_MATH_UNIT
#define P3_UNIT_ABI [[gnu::abi_tag("p3_unsafe_math")]]
#define P3_UNIT_DETAIL_BEGIN inline namespace unsafe_math_unit {
#define P3_UNIT_DETAIL_END }
#elif defined(P3_UNIT_ISA_TAG)
#define P3_UNIT_ABI [[gnu::abi_tag(P3_UNIT_ISA_TAG)]]
#define P3_UNIT_DETAIL_BEGIN P3_UNIT_ISA_BEGIN
#define P3_UNIT_DETAIL_END }
#else
#define P3_UNIT_ABI
#define P3_UNIT_DETAIL_BEGIN
#define P3_UNIT_DETAIL_END
#endif
