#pragma once
// How p3_rhi's vocabulary maps onto Vulkan's: formats, aspects, usages, blend factors, topologies, clear values.

#include <optional>
#include <vulkan/vulkan.hpp>

#include "p3_rhi/gpu_command.hpp"
#include "p3_rhi/pipeline.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_vulkan {

/// The Vulkan format of an image format; nullopt for the buffer-only formats (homvec4_f64, pgl4_f64) and undefined.
[[nodiscard]] std::optional<vk::Format> imageFormat(p3_rhi::Format format) noexcept;
[[nodiscard]] bool isDepthFormat(p3_rhi::Format f) noexcept;
[[nodiscard]] bool hasStencil(p3_rhi::Format f) noexcept;
/// The unsigned-integer colour formats (r32_uint, rg32_uint, rgba32_uint).
[[nodiscard]] bool isIntegerFormat(p3_rhi::Format f) noexcept;
[[nodiscard]] vk::ImageAspectFlags aspects(p3_rhi::Format f) noexcept;
/// Every image can be cleared and read back, so transfer source and destination are always added.
[[nodiscard]] vk::ImageUsageFlags imageUsage(p3_rhi::ImageUsage usage) noexcept;
[[nodiscard]] vk::BlendFactor blendFactor(p3_rhi::BlendFactor f) noexcept;
/// nullopt for geodesic_list, which only the projective pipeline draws.
[[nodiscard]] std::optional<vk::PrimitiveTopology> topology(p3_rhi::PrimitiveTopology t) noexcept;
/// The clear colour in the form the image's format takes: integers for the uint formats (each channel rounded
/// to the nearest integer, negative values and NaN as 0), floats otherwise.
[[nodiscard]] vk::ClearColorValue clearColor(p3_rhi::Format format, const p3_rhi::ClearCommand& c) noexcept;

}  // namespace p3_vulkan
