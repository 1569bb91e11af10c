#pragma once
// Operators built from given 4×4 matrices: the resonance A − Aᵀ, the projector
// onto the null space of a matrix, and the ε-deformed product. Entry-wise passes
// run over the sixteen stored entries; every product is rounded before it is added.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/export.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_kernel {

namespace detail {
// The constructions compiled by the library, for units whose flags could change inline arithmetic.
[[nodiscard]] P3_KERNEL_EXPORT PGL4 runComputeResonance(const PGL4& a) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT PGL4 runComputeProjector(const PGL4& jc, double delta) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT PGL4 runDeformedTensorProduct(const PGL4& x, const PGL4& y, double epsilon) noexcept;
}  // namespace detail

/// Iteration budget of the Newton–Schulz inverse inside computeProjector.
inline constexpr std::uint32_t PROJECTOR_MAX_ITER = 8;

/// J = A − Aᵀ entry by entry, with no factor ½; J(r, c) = −J(c, r) exactly and the diagonal is +0 for finite input.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 computeResonance(const PGL4& a) noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runComputeResonance(a);
#endif
    const PGL4 at = a.transpose();
    PGL4 result{};
    for (std::size_t i = 0; i < 16; ++i) result.data[i] = a.data[i] - at.data[i];
    return result;
}

/// Π = I − (Jᵀ·X)·J with X = (J·Jᵀ + δ·I).inverse(δ, PROJECTOR_MAX_ITER), so δ is added twice and X
/// approximates (J·Jᵀ + 2δ·I)⁻¹; about the projector onto the null space of J for small δ. Never fails:
/// an ill-conditioned J·Jᵀ + 2δ·I leaves X partly refined, and non-finite entries propagate.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 computeProjector(const PGL4& jc, double delta) noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runComputeProjector(jc, delta);
#endif
    const PGL4 i4 = PGL4::identity();
    const PGL4 jct = jc.transpose();
    PGL4 jjt = mul(jc, jct);
    // The inverse adds delta to the diagonal once more; the doubled regularisation is intended.
    for (std::size_t i = 0; i < 4; ++i) jjt.data[i * 4 + i] = jjt.data[i * 4 + i] + delta;
    const PGL4 jjt_inv = jjt.inverse(delta, PROJECTOR_MAX_ITER);
    const PGL4 middle = mul(jct, jjt_inv);
    const PGL4 projector_part = mul(middle, jc);
    PGL4 pi_lambda{};
    for (std::size_t i = 0; i < 16; ++i) pi_lambda.data[i] = i4.data[i] - projector_part.data[i];
    return pi_lambda;
}

/// mul(x, y) + ε·(x ∘ y): each entry is mul(x, y) entry + (ε·x entry)·y entry, multiplied in that order.
/// ε = 0 still adds the term, so an infinite entry of x or y gives NaN there (0·∞).
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr PGL4 deformedTensorProduct(const PGL4& x, const PGL4& y,
                                                                      double epsilon) noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    if (!std::is_constant_evaluated()) return detail::runDeformedTensorProduct(x, y, epsilon);
#endif
    const PGL4 linear = mul(x, y);
    PGL4 result{};
    for (std::size_t i = 0; i < 16; ++i)
        result.data[i] = linear.data[i] + detail::rounded(detail::rounded(epsilon * x.data[i]) * y.data[i]);
    return result;
}

}  // namespace p3_kernel
