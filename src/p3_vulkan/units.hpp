#pragma once
// Points of P³ handed to shaders as unit representatives in single precision.

#include <array>

#include "p3_kernel/hom_vec4.hpp"

namespace p3_vulkan {

/// v / |v|, computed in double precision (sum of squares in x, y, z, w order) and then rounded to floats; zero
/// for a zero or non-finite v.
[[nodiscard]] std::array<float, 4> unitFloats(const p3_kernel::HomVec4& v) noexcept;

}  // namespace p3_vulkan
