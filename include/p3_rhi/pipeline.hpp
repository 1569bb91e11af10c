#pragma once
// Pipeline vocabulary: pipeline handles, the enumerations a pipeline is
// described with, depth state, and the defaults a renderer starts from.

#include <cstdint>

#include "p3_rhi/format.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_rhi {

/// The kinds of pipeline. Values fit in 2 bits.
enum class PipelineType : std::uint8_t { graphics = 0, compute = 1, p3_projective = 2 };

/// Handle of a pipeline: a number tagged with its kind.
struct PipelineId {
    PipelineType type;
    std::uint64_t number;

    [[nodiscard]] static constexpr PipelineId graphics(std::uint64_t number) noexcept {
        return {PipelineType::graphics, number};
    }
    [[nodiscard]] static constexpr PipelineId compute(std::uint64_t number) noexcept {
        return {PipelineType::compute, number};
    }
    [[nodiscard]] static constexpr PipelineId p3Projective(std::uint64_t number) noexcept {
        return {PipelineType::p3_projective, number};
    }

    /// Whether the number is not 0; the kind plays no part.
    [[nodiscard]] constexpr bool isValid() const noexcept { return number != 0; }

    friend constexpr bool operator==(const PipelineId&, const PipelineId&) = default;
};

/// How vertices are assembled into primitives. Values fit in 3 bits.
enum class PrimitiveTopology : std::uint8_t {
    point_list = 0,
    line_list = 1,
    line_strip = 2,
    triangle_list = 3,
    triangle_strip = 4,
    geodesic_list = 5,  ///< P³ geodesic segments
};

/// A factor of the blend equation. Values fit in 2 bits.
enum class BlendFactor : std::uint8_t { zero = 0, one = 1, src_alpha = 2, one_minus_src_alpha = 3 };

/// Comparison of a new value with a stored one. Values fit in 3 bits.
enum class CompareOp : std::uint8_t {
    never = 0,
    less = 1,
    equal = 2,
    less_equal = 3,
    greater = 4,
    not_equal = 5,
    greater_equal = 6,
    always = 7,
};

/// Depth settings of a pipeline; fields are independent.
struct DepthState {
    bool depth_test = true;
    bool depth_write = true;
    CompareOp depth_compare = CompareOp::less;
    bool fs_depth = false;  ///< depth by Fubini–Study distance instead of the projected z
    friend constexpr bool operator==(const DepthState&, const DepthState&) = default;
};

/// Colour blending of a pipeline: result = src·src_factor + dst·dst_factor when enabled.
struct BlendState {
    bool enabled = false;
    BlendFactor src_factor = BlendFactor::one;
    BlendFactor dst_factor = BlendFactor::zero;
    friend constexpr bool operator==(const BlendState&, const BlendState&) = default;
};

/// What a graphics pipeline is made of. The defaults draw opaque, depth-tested triangles into
/// the P³ render target (rgba16_float with a 32-bit float depth buffer).
struct GraphicsPipelineDescriptor {
    PipelineType type = PipelineType::graphics;
    PrimitiveTopology topology = PrimitiveTopology::triangle_list;
    BlendState blend{};
    DepthState depth{};
    Format color_format = ImageDescriptor::initP3RenderTarget(1, 1).format;
    Format depth_format = Format::depth32_float;
    std::uint32_t sample_count = 1;
    /// Width in pixels of the lines a line or geodesic topology draws; above 1 only where the device has wide
    /// lines.
    float line_width = 1.0f;
    friend constexpr bool operator==(const GraphicsPipelineDescriptor&, const GraphicsPipelineDescriptor&) = default;
};

/// What a device can do. The defaults are limits that every desktop GPU of the last decade
/// meets, so a renderer that stays within them runs anywhere.
struct DeviceLimits {
    std::uint32_t max_image_dimension_2d = 8192;
    std::uint32_t max_color_attachments = 8;
    std::uint64_t max_uniform_buffer_binding_size = std::uint64_t{64} << 10;
    std::uint64_t max_storage_buffer_binding_size = std::uint64_t{128} << 20;
    std::uint64_t max_buffer_size = std::uint64_t{256} << 20;
    std::uint32_t max_compute_workgroups_per_dimension = 65535;
    friend constexpr bool operator==(const DeviceLimits&, const DeviceLimits&) = default;
};

}  // namespace p3_rhi
