/*
 * Turns a homogeneous point into a unit-length float 4-vector and packs it with a colour and an
 * intensity into a PointLight.
 */
#include "p3_vulkan/lighting.hpp"

#include <cmath>

#include "units.hpp"

namespace p3_vulkan {

std::array<float, 4> unitFloats(const p3_kernel::HomVec4& v) noexcept {
    const double n = std::sqrt(((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w);
    // A zero, NaN or infinite norm gives the all-zero vector instead of a division by it.
    if (!(n > 0.0) || !std::isfinite(n)) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {static_cast<float>(v.x / n), static_cast<float>(v.y / n), static_cast<float>(v.z / n),
            static_cast<float>(v.w / n)};
}

PointLight pointLight(const p3_kernel::HomVec4& at, std::array<float, 3> rgb, float intensity) noexcept {
    return PointLight{unitFloats(at), {rgb[0], rgb[1], rgb[2], intensity}};
}

}  // namespace p3_vulkan
