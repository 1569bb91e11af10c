/*
 * Translates the RHI's formats, usages, blend factors, topologies and clear values into their
 * Vulkan equivalents. The format predicates here also drive aspect selection and integer clears.
 * Conversions with no Vulkan counterpart return nullopt so callers can refuse them.
 */
#include "formats.hpp"

#include <array>
#include <cmath>
#include <cstdint>

namespace p3_vulkan {

std::optional<vk::Format> imageFormat(p3_rhi::Format format) noexcept {
    using F = p3_rhi::Format;
    switch (format) {
        case F::r8_unorm: return vk::Format::eR8Unorm;
        case F::rg8_unorm: return vk::Format::eR8G8Unorm;
        case F::rgba8_unorm: return vk::Format::eR8G8B8A8Unorm;
        case F::rgba8_srgb: return vk::Format::eR8G8B8A8Srgb;
        case F::bgra8_unorm: return vk::Format::eB8G8R8A8Unorm;
        case F::bgra8_srgb: return vk::Format::eB8G8R8A8Srgb;
        case F::r16_float: return vk::Format::eR16Sfloat;
        case F::rg16_float: return vk::Format::eR16G16Sfloat;
        case F::rgba16_float: return vk::Format::eR16G16B16A16Sfloat;
        case F::r32_float: return vk::Format::eR32Sfloat;
        case F::rg32_float: return vk::Format::eR32G32Sfloat;
        case F::rgb32_float: return vk::Format::eR32G32B32Sfloat;
        case F::rgba32_float: return vk::Format::eR32G32B32A32Sfloat;
        case F::r32_uint: return vk::Format::eR32Uint;
        case F::rg32_uint: return vk::Format::eR32G32Uint;
        case F::rgba32_uint: return vk::Format::eR32G32B32A32Uint;
        case F::depth16_unorm: return vk::Format::eD16Unorm;
        case F::depth24_unorm_stencil8_uint: return vk::Format::eD24UnormS8Uint;
        case F::depth32_float: return vk::Format::eD32Sfloat;
        case F::depth32_float_stencil8_uint: return vk::Format::eD32SfloatS8Uint;
        // These formats have no Vulkan image format, so they return nullopt and the caller decides
        // how to refuse them.
        case F::undefined:
        case F::homvec4_f64:
        case F::pgl4_f64: return std::nullopt;
    }
    // This is reached only by a value cast from outside the enumeration.
    return std::nullopt;
}

bool isDepthFormat(p3_rhi::Format f) noexcept {
    using F = p3_rhi::Format;
    return f == F::depth16_unorm || f == F::depth24_unorm_stencil8_uint || f == F::depth32_float ||
           f == F::depth32_float_stencil8_uint;
}

bool isIntegerFormat(p3_rhi::Format f) noexcept {
    return f == p3_rhi::Format::r32_uint || f == p3_rhi::Format::rg32_uint || f == p3_rhi::Format::rgba32_uint;
}

bool hasStencil(p3_rhi::Format f) noexcept {
    return f == p3_rhi::Format::depth24_unorm_stencil8_uint || f == p3_rhi::Format::depth32_float_stencil8_uint;
}

vk::ImageAspectFlags aspects(p3_rhi::Format f) noexcept {
    // Every non-depth format is treated as colour. Depth formats add the stencil aspect only when
    // hasStencil is true. For example, depth32_float gives depth only, and
    // depth24_unorm_stencil8_uint gives depth plus stencil.
    if (!isDepthFormat(f)) return vk::ImageAspectFlagBits::eColor;
    return hasStencil(f) ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
                         : vk::ImageAspectFlags(vk::ImageAspectFlagBits::eDepth);
}

vk::ImageUsageFlags imageUsage(p3_rhi::ImageUsage usage) noexcept {
    // p3_homogeneous says what the values mean, not how they are used.
    vk::ImageUsageFlags flags = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
    // Each RHI usage bit is tested separately, so a usage with several bits maps to the union of
    // their Vulkan flags.
    if (usage.bits & p3_rhi::ImageUsage::sampled.bits) flags |= vk::ImageUsageFlagBits::eSampled;
    if (usage.bits & p3_rhi::ImageUsage::storage.bits) flags |= vk::ImageUsageFlagBits::eStorage;
    if (usage.bits & p3_rhi::ImageUsage::color_attachment.bits) flags |= vk::ImageUsageFlagBits::eColorAttachment;
    if (usage.bits & p3_rhi::ImageUsage::depth_stencil_attachment.bits) {
        flags |= vk::ImageUsageFlagBits::eDepthStencilAttachment;
    }
    if (usage.bits & p3_rhi::ImageUsage::input_attachment.bits) flags |= vk::ImageUsageFlagBits::eInputAttachment;
    return flags;
}

vk::BlendFactor blendFactor(p3_rhi::BlendFactor f) noexcept {
    switch (f) {
        case p3_rhi::BlendFactor::zero: return vk::BlendFactor::eZero;
        case p3_rhi::BlendFactor::one: return vk::BlendFactor::eOne;
        case p3_rhi::BlendFactor::src_alpha: return vk::BlendFactor::eSrcAlpha;
        case p3_rhi::BlendFactor::one_minus_src_alpha: return vk::BlendFactor::eOneMinusSrcAlpha;
    }
    // This is reached only outside the enumeration, and falls back to eOne.
    return vk::BlendFactor::eOne;
}

std::optional<vk::PrimitiveTopology> topology(p3_rhi::PrimitiveTopology t) noexcept {
    switch (t) {
        case p3_rhi::PrimitiveTopology::point_list: return vk::PrimitiveTopology::ePointList;
        case p3_rhi::PrimitiveTopology::line_list: return vk::PrimitiveTopology::eLineList;
        case p3_rhi::PrimitiveTopology::line_strip: return vk::PrimitiveTopology::eLineStrip;
        case p3_rhi::PrimitiveTopology::triangle_list: return vk::PrimitiveTopology::eTriangleList;
        case p3_rhi::PrimitiveTopology::triangle_strip: return vk::PrimitiveTopology::eTriangleStrip;
        // Geodesic lists have no Vulkan topology and return nullopt, like an out-of-range value.
        case p3_rhi::PrimitiveTopology::geodesic_list: return std::nullopt;
    }
    return std::nullopt;
}

vk::ClearColorValue clearColor(p3_rhi::Format format, const p3_rhi::ClearCommand& c) noexcept {
    if (isIntegerFormat(format)) {
        const auto u = [](float x) -> std::uint32_t {
            // The `!(x > 0)` form also catches NaN, so NaN and anything at or below zero clear to
            // 0.
            if (!(x > 0.0f)) return 0;
            // The float constant rounds to 2^32, so any value at or above it saturates to the
            // largest uint32.
            if (x >= 4294967295.0f) return 4294967295u;
            // Everything in between is rounded half away from zero through double, so 2.5 becomes
            // 3 and 0.4 becomes 0.
            return static_cast<std::uint32_t>(std::lround(static_cast<double>(x)));
        };
        return vk::ClearColorValue(std::array<std::uint32_t, 4>{u(c.r), u(c.g), u(c.b), u(c.a)});
    }
    // Float and normalized formats take the four components unchanged.
    return vk::ClearColorValue(std::array<float, 4>{c.r, c.g, c.b, c.a});
}

}  // namespace p3_vulkan
