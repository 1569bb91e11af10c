#pragma once
// What a user gives for a pipeline of their own: the kinds of its bindings and its shaders.

#include <cstdint>
#include <span>

#include "p3_rhi/format.hpp"

namespace p3_vulkan {

/// The kind of a binding of a user's compute pipeline.
enum class BindingKind : std::uint8_t { storage_buffer = 0, uniform_buffer = 1 };

/// The shaders and inputs of a user's graphics pipeline.
struct GraphicsShaders {
    std::span<const std::uint32_t> vertex;    ///< SPIR-V, entry point "main"
    std::span<const std::uint32_t> fragment;  ///< SPIR-V, entry point "main"
    /// The format of vertex input location 0, read from the draw's vertex buffer with that buffer's stride (at
    /// least the format's size); undefined: no vertex input (the shader makes its positions itself). The vertex
    /// shader reads location 0 exactly when it is given, in its component type (float for the float formats,
    /// uint for the uint ones), and no other location.
    p3_rhi::Format vertex_format = p3_rhi::Format::undefined;
    /// The kind of each binding of descriptor set 0, seen by both stages and bound with bind_uniform.
    std::span<const BindingKind> bindings;
};

}  // namespace p3_vulkan
