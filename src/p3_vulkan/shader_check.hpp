#pragma once
// A user's SPIR-V, checked and reflected before any driver or layer sees it: a module
// that does not validate for Vulkan 1.3, that has no entry point "main" of the stage
// it is given for, that needs a capability the device was not created with, or that
// uses a resource its pipeline's layout does not have, is refused with a one-line
// Error instead of reaching code that may crash on it. Pure: no device is involved.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p3_vulkan/pipeline_shaders.hpp"
#include "p3_vulkan/result.hpp"

namespace p3_vulkan {

enum class ShaderStage : std::uint8_t { compute, vertex, fragment };

/// "compute", "vertex", "fragment".
[[nodiscard]] std::string_view shaderStageName(ShaderStage stage) noexcept;

/// The optional device features a shader may rely on: each is true when the device was created with it
/// enabled. Everything Vulkan 1.3 has without a feature is always allowed.
struct ShaderFeatures {
    bool float64 = false;                                  ///< shaderFloat64: Float64
    bool int64 = false;                                    ///< shaderInt64: Int64
    bool int64_atomics = false;                            ///< shaderBufferInt64Atomics: Int64Atomics
    bool int16 = false;                                    ///< shaderInt16: Int16
    bool int8 = false;                                     ///< shaderInt8: Int8
    bool float16 = false;                                  ///< shaderFloat16: Float16
    bool storage_buffer_16bit_access = false;              ///< StorageBuffer16BitAccess
    bool uniform_and_storage_buffer_16bit_access = false;  ///< UniformAndStorageBuffer16BitAccess
    bool storage_push_constant16 = false;                  ///< StoragePushConstant16
    bool storage_input_output16 = false;                   ///< StorageInputOutput16
    bool storage_buffer_8bit_access = false;               ///< StorageBuffer8BitAccess
    bool uniform_and_storage_buffer_8bit_access = false;   ///< UniformAndStorageBuffer8BitAccess
    bool storage_push_constant8 = false;                   ///< StoragePushConstant8
    bool variable_pointers_storage_buffer = false;         ///< VariablePointersStorageBuffer
    bool variable_pointers = false;                        ///< VariablePointers
    bool shader_draw_parameters = false;                   ///< DrawParameters
    bool multiview = false;                                ///< MultiView
    bool shader_clip_distance = false;                     ///< ClipDistance
    bool shader_cull_distance = false;                     ///< CullDistance
    bool vulkan_memory_model = false;                      ///< VulkanMemoryModel
    bool vulkan_memory_model_device_scope = false;         ///< VulkanMemoryModelDeviceScope
    bool shader_demote_to_helper_invocation = false;       ///< DemoteToHelperInvocation
    bool shader_integer_dot_product = false;               ///< DotProduct, DotProductInput*
    /// vertexPipelineStoresAndAtomics, fragmentStoresAndAtomics: without them, every storage buffer the stage uses
    /// must be read-only (NonWritable).
    bool vertex_pipeline_stores_and_atomics = false;
    bool fragment_stores_and_atomics = false;
    /// Block layouts the validator accepts beyond the standard ones.
    bool scalar_block_layout = false;
    bool uniform_buffer_standard_layout = false;
    /// VkPhysicalDeviceSubgroupProperties: supportedOperations (VkSubgroupFeatureFlags, the GroupNonUniform*
    /// capabilities) and supportedStages (VkShaderStageFlags) they are available in.
    std::uint32_t subgroup_operations = 0;
    std::uint32_t subgroup_stages = 0;
    /// maxComputeWorkGroupSize and maxComputeWorkGroupInvocations: Vulkan's minimums unless the device says more.
    std::array<std::uint32_t, 3> max_workgroup_size = {128, 128, 64};
    std::uint32_t max_workgroup_invocations = 128;
};

/// A binding of descriptor set 0 that the entry point uses.
struct ShaderBinding {
    std::uint32_t binding = 0;
    BindingKind kind = BindingKind::storage_buffer;
    /// Descriptors at this binding: 1 for a single buffer, n for an array of n, 0 for an array of unknown size.
    std::uint32_t array_size = 1;
    /// A storage buffer the shader may write: not every member read-only (NonWritable).
    bool writable = false;
    friend bool operator==(const ShaderBinding&, const ShaderBinding&) = default;
};

/// The components of a vertex input, as a vertex format must provide them.
enum class ComponentType : std::uint8_t {
    float32,  ///< float formats, unorm and snorm included
    sint32,
    uint32,
    other,  ///< 16- or 64-bit components, or a structure: no p3 vertex format provides them
};

/// Locations [location, location + count) of a vertex input (a matrix or an array takes several).
struct VertexInput {
    std::uint32_t location = 0;
    std::uint32_t count = 1;
    ComponentType component = ComponentType::float32;
    friend bool operator==(const VertexInput&, const VertexInput&) = default;
};

/// What the entry point "main" of a checked module uses.
struct ShaderInterface {
    ShaderStage stage = ShaderStage::compute;
    std::vector<ShaderBinding> bindings;      ///< set 0, by binding number
    std::vector<std::uint32_t> capabilities;  ///< SPIR-V Capability values, as the module declares them
    bool push_constants = false;              ///< the entry point uses a push-constant block
    std::vector<VertexInput> vertex_inputs;   ///< vertex shaders: inputs by location (built-ins excluded)
    /// Compute shaders: the work-group size, when the module gives it (specialisation constants at their
    /// defaults, which is what a pipeline without specialisation data runs with).
    std::optional<std::array<std::uint32_t, 3>> local_size;
};

/// Validates `words` for Vulkan 1.3 (SPIRV-Tools) and reflects its entry point "main". Refused
/// (invalid_descriptor, one line): no words, a module that does not validate or ends early, not exactly one
/// entry point "main" of stage `expected` (the message names the stage found), a capability or SPIR-V
/// extension the device lacks (the message names it), a resource in a set other than 0, or a resource other
/// than a storage or uniform buffer, a vertex or fragment shader that may write a storage buffer on a device
/// without the stage's stores. Refused as limit_exceeded: a compute shader's work-group size beyond the device's
/// (the message names the limit). Never reads outside `words`.
[[nodiscard]] Result<ShaderInterface> inspectShader(std::span<const std::uint32_t> words, ShaderStage expected,
                                                    const ShaderFeatures& enabled);

/// Checks that a pipeline whose set 0 has binding k of kind declared[k] (one descriptor each, no push
/// constants) has every resource the shader uses: each used binding declared, of the same kind, not an
/// array. Declared kinds outside BindingKind are refused; declared bindings the shader does not use are
/// fine. `stage_name` starts the message ("vertex shader: binding 1: ...") when not empty.
[[nodiscard]] std::optional<Error> checkBindings(const ShaderInterface& shader, std::span<const BindingKind> declared,
                                                 std::string_view stage_name);

/// The name of a SPIR-V capability ("Int64"), or "capability <n>" for one SPIRV-Tools does not know.
[[nodiscard]] std::string capabilityName(std::uint32_t capability);

}  // namespace p3_vulkan
