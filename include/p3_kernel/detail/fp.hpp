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

#include "p3_base/detail/unit_abi.hpp"

#define P3_KERNEL_UNSAFE_MATH_UNIT P3_UNSAFE_MATH_UNIT

// A unit compiled for AVX (with no unsafe math) computes the small products in
// its own 256-bit registers, inline: there a call into the library would cost as
// much as the arithmetic. Other units call the library's widest path for them,
// which on the 128-bit baseline is faster than two inline halves.
#if !P3_KERNEL_UNSAFE_MATH_UNIT && defined(__AVX__) && (defined(__GNUC__) || defined(__clang__))
#define P3_KERNEL_INLINE_AVX 1
#else
#define P3_KERNEL_INLINE_AVX 0
#endif

// Every inline function of the kernel's headers carries P3_KERNEL_UNIT_ABI on its
// first declaration, and internal inline code sits between P3_KERNEL_DETAIL_BEGIN
// and P3_KERNEL_DETAIL_END: in a unit compiled for AVX or with unsafe math their
// names differ, so that such a unit's copies are never the ones the rest of the
// program (the library included) calls (p3_base/detail/unit_abi.hpp).
#define P3_KERNEL_UNIT_ABI P3_UNIT_ABI
#define P3_KERNEL_DETAIL_BEGIN P3_UNIT_DETAIL_BEGIN
#define P3_KERNEL_DETAIL_END P3_UNIT_DETAIL_END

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
