#pragma once
// PLACEHOLDER until the SPIR-V check lands.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "p3_vulkan/device.hpp"

namespace p3_vulkan {
enum class ShaderStage { compute, vertex, fragment };
struct ShaderFeatures {
    bool float64 = true;
    bool int64 = false;
};
struct ShaderInterface {};
inline Result<ShaderInterface> inspectShader(std::span<const std::uint32_t> words, ShaderStage, const ShaderFeatures&) {
    if (words.empty() || words[0] != 0x07230203u) {
        return Error{ErrorCode::invalid_descriptor, "not SPIR-V: the words do not start with its magic number"};
    }
    return ShaderInterface{};
}
inline std::optional<Error> checkBindings(const ShaderInterface&, std::span<const BindingKind>, std::string_view) {
    return std::nullopt;
}
}  // namespace p3_vulkan
