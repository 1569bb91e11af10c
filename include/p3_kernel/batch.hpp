#pragma once
// Operations over spans of points: the CPU counterpart of the transform and
// distance work that GPU commands describe. Every element's result equals the
// single-value operation bit for bit.

#include <span>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// out[i] = m.apply(in[i]). `in` and `out` may be the same span.
/// Precondition: out.size() == in.size(), and the spans do not partly overlap.
P3_KERNEL_EXPORT void transformPoints(const PGL4& m, std::span<const HomVec4> in, std::span<HomVec4> out) noexcept;

/// out[i] = in[i].normalize(). `in` and `out` may be the same span.
/// Precondition: out.size() == in.size(), and the spans do not partly overlap.
P3_KERNEL_EXPORT void normalizePoints(std::span<const HomVec4> in, std::span<HomVec4> out) noexcept;

/// out[i] = in[i].inverseWithReport(delta, max_iter), bit for bit, each matrix with its own iteration count; the
/// fast paths run independent matrices side by side. Precondition: out.size() == in.size().
P3_KERNEL_EXPORT void invertMatrices(std::span<const PGL4> in, double delta, std::uint32_t max_iter,
                                     std::span<InverseReport> out) noexcept;

/// out[i] = fsDistance(a[i], b[i]).
/// Precondition: a.size() == b.size() == out.size().
P3_KERNEL_EXPORT void fsDistances(std::span<const HomVec4> a, std::span<const HomVec4> b,
                                  std::span<double> out) noexcept;

}  // namespace p3_kernel
