#pragma once
// How the kernel's inline code keeps its bits whatever the including translation
// unit was compiled with. Not part of the API: included by the public headers.
//
// Two consumer settings could change results of code compiled in the consumer's
// unit: contraction of a product and a sum into one fused multiply-add (the
// default of some compilers, and -ffp-contract=fast), and the value-changing
// optimisations of -ffast-math and its parts (reassociation, reciprocals, no
// signed zeros, no NaN). Against the first, every product that inline code adds
// passes through rounded(), which the optimiser cannot look into, so it cannot
// be fused. Against the second nothing written in the header can help, so in such
// a unit every run-time path that computes goes out of line, to code compiled by
// p3 with its own flags.

#include <type_traits>

#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || \
    defined(__NO_SIGNED_ZEROS__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#define P3_KERNEL_UNSAFE_MATH_UNIT 1
#else
#define P3_KERNEL_UNSAFE_MATH_UNIT 0
#endif

// A unit compiled for AVX (with no unsafe math) computes the small products in
// its own 256-bit registers, inline: there a call into the library would cost as
// much as the arithmetic. Other units call the library's widest path for them,
// which on the 128-bit baseline is faster than two inline halves.
#if !P3_KERNEL_UNSAFE_MATH_UNIT && defined(__AVX__) && (defined(__GNUC__) || defined(__clang__))
#define P3_KERNEL_INLINE_AVX 1
#else
#define P3_KERNEL_INLINE_AVX 0
#endif

// Inline functions that compute are emitted by every unit that uses them and the
// linker keeps one copy. In a unit with unsafe math they live in another inline
// namespace, so that such a unit's copy, compiled with its flags, can never be the
// one the rest of the program (the library included) ends up calling.
#if P3_KERNEL_UNSAFE_MATH_UNIT
#define P3_KERNEL_DETAIL_BEGIN inline namespace unsafe_math_unit {
#define P3_KERNEL_DETAIL_END }
#elif P3_KERNEL_INLINE_AVX
// Likewise an AVX unit's copies, which a processor without AVX cannot run.
#define P3_KERNEL_DETAIL_BEGIN inline namespace avx_unit {
#define P3_KERNEL_DETAIL_END }
#else
#define P3_KERNEL_DETAIL_BEGIN
#define P3_KERNEL_DETAIL_END
#endif

// The public inline functions whose bodies an AVX unit computes in AVX registers
// carry a tag in their mangled names there, for the same reason: a program whose
// units differ in instruction set keeps apart copies that differ in it.
#if P3_KERNEL_INLINE_AVX
#define P3_KERNEL_UNIT_ABI [[gnu::abi_tag("p3_avx")]]
#else
#define P3_KERNEL_UNIT_ABI
#endif

namespace p3_kernel::detail {
P3_KERNEL_DETAIL_BEGIN

/// `v`, held in a register the optimiser cannot see into: a product passed through here is rounded on its own
/// and cannot be fused with the sum it goes into. A no-op in constant evaluation, where nothing is fused.
template <typename T>
[[nodiscard, gnu::always_inline]] constexpr T rounded(T v) noexcept {
    if (!std::is_constant_evaluated()) {
#if defined(__x86_64__) || defined(__i386__)
        asm("" : "+x"(v));
#elif defined(__aarch64__)
        asm("" : "+w"(v));
#else
        asm("" : "+m"(v));
#endif
    }
    return v;
}

/// |v| usable in constant expressions; a NaN stays NaN, so it still fails every comparison.
[[nodiscard]] constexpr double constexprAbs(double v) noexcept { return v < 0.0 ? -v : v; }

P3_KERNEL_DETAIL_END
}  // namespace p3_kernel::detail
