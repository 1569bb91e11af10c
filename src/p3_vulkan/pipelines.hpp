#pragma once
// Pipelines: the built-in ones (the Fubini–Study distance, never handed out; the point transform; the P³
// projective pipeline per set of attachment formats) and users' compute and graphics pipelines from checked
// SPIR-V. Ids come from one generational pool; an equal descriptor with equal shaders gives a new id for the
// pipeline already compiled; compiled code goes through a VkPipelineCache a user can save and load.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

#include "context.hpp"
#include "handle_pool.hpp"
#include "p3_rhi/pipeline.hpp"
#include "p3_vulkan/pipeline_shaders.hpp"

namespace p3_vulkan {

enum class PipelineRole : std::uint8_t { fs_distance, transform, user_compute, user_graphics, projective };

struct Pipeline {
    PipelineRole role = PipelineRole::user_compute;
    p3_rhi::GraphicsPipelineDescriptor descriptor{};  // graphics and projective pipelines
    std::vector<BindingKind> bindings;                // set 0
    std::optional<vk::Format> vertex_format;          // user graphics pipelines with a vertex input
    std::uint32_t vertex_stride = 0;
    std::uint32_t writable = 0;  // user pipelines: bit k, a stage may write binding k (a storage buffer)
    vk::raii::DescriptorSetLayout set_layout{nullptr};
    vk::raii::PipelineLayout layout{nullptr};
    vk::raii::Pipeline pipeline{nullptr};
    // Projective triangle lists: the variant that lets the device read the indices, for compact positions.
    vk::raii::Pipeline device_indexed{nullptr};
    std::string key;                     // what makes two requests the same pipeline
    mutable std::uint64_t last_use = 0;  // the ticket of the last submission that used it
};

// The built-in shaders' push constants: the run-time zero their sums start from (a literal 0.0 would be folded
// away by some drivers, turning +0.0 results into −0.0) and the element count.
struct PushConstants {
    double zero;
    std::uint32_t count;
    std::uint32_t padding;
};
static_assert(sizeof(PushConstants) == 16);

// The projective shaders' push constants (projective_interface.glsl).
struct ProjectivePushConstants {
    float color[4];
    float eye[4];  // unit, when flags has eye_known
    double zero;
    std::uint32_t flags;
    std::uint32_t padding;
    static constexpr std::uint32_t indexed = 1, eye_known = 2, attributes = 4;
};
static_assert(sizeof(ProjectivePushConstants) == 48);

// The projective pipeline's set 0: positions, transform, indices, per-vertex attributes; surfaces add the
// lighting uniform.
inline constexpr std::uint32_t projective_lighting_binding = 4;

inline constexpr std::uint32_t builtin_workgroup_size = 64;  // local_size_x of the built-in compute shaders
inline constexpr std::uint32_t max_bindings = 16;

class PipelineStore {
public:
    static Result<std::unique_ptr<PipelineStore>> create(const Context& context, std::span<const std::byte> cache_data);

    Result<p3_rhi::PipelineId> createCompute(std::span<const std::uint32_t> spirv,
                                             std::span<const BindingKind> bindings);
    Result<p3_rhi::PipelineId> createGraphics(const p3_rhi::GraphicsPipelineDescriptor& descriptor,
                                              const GraphicsShaders& shaders);
    Result<p3_rhi::PipelineId> createProjective(const p3_rhi::GraphicsPipelineDescriptor& descriptor);

    /// The live pipeline an id names (its kind must match), or why not.
    [[nodiscard]] Result<const Pipeline*> find(p3_rhi::PipelineId id) const;
    /// Takes an id out; it is stale from now on. The compiled pipeline stays while other ids share it. Built-in
    /// pipelines are refused.
    Result<std::shared_ptr<Pipeline>> remove(p3_rhi::PipelineId id);

    [[nodiscard]] p3_rhi::PipelineId transformId() const noexcept { return transform_id_; }
    [[nodiscard]] const Pipeline& fsDistance() const noexcept { return *fs_distance_; }
    Result<std::vector<std::byte>> cacheData() const;
    /// Pipelines compiled (not found equal to an existing one), for tests and measurements.
    [[nodiscard]] std::uint64_t compiled() const noexcept { return compiled_; }

    PipelineStore(const Context& context, vk::raii::PipelineCache cache);

private:
    Result<p3_rhi::PipelineId> insert(Pipeline&& pipeline);
    Result<p3_rhi::PipelineId> insertShared(std::shared_ptr<Pipeline> pipeline);
    /// A new id for the compiled pipeline of an equal request, if one is alive.
    std::optional<Result<p3_rhi::PipelineId>> existing(const std::string& key);
    Pipeline makeCompute(PipelineRole role, std::span<const std::uint32_t> spirv, std::span<const BindingKind> bindings,
                         bool push_constants);

    const Context& context_;
    vk::raii::PipelineCache cache_;
    HandlePool<std::shared_ptr<Pipeline>> pool_;  // equal requests get ids of their own that share one pipeline
    std::unordered_map<std::string, std::weak_ptr<Pipeline>> by_key_;
    std::unique_ptr<Pipeline> fs_distance_;
    p3_rhi::PipelineId transform_id_{};
    std::vector<std::uint32_t> projective_vertex_;  // the projective vertex stage, as this device declares it
    std::uint64_t compiled_ = 0;
};

}  // namespace p3_vulkan
