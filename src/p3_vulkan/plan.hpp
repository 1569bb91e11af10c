#pragma once
// A checked command list, resolved: every id looked up, every implicit binding and dispatch made explicit, so
// that recording needs no lookups and cannot fail on the list's account.

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <vulkan/vulkan.hpp>

#include "pipelines.hpp"
#include "resources.hpp"

namespace p3_vulkan {

inline constexpr std::uint32_t max_pass_colors = 8;

struct BufferRange {
    Buffer* buffer = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Bindings {
    std::array<BufferRange, max_bindings> ranges{};
    std::uint32_t count = 0;
    std::uint32_t written = 0;  // bit k: binding k may be written
};

struct UploadStep {
    Buffer* target;
    std::span<const std::byte> bytes;
};
struct DispatchStep {
    const Pipeline* pipeline;
    Bindings bindings;
    std::array<std::uint32_t, 3> groups;
    std::optional<PushConstants> push;
};
struct ClearImageStep {
    Image* image;
    vk::ClearColorValue color;
    float depth;
};
struct ClearAttachmentStep {
    std::uint32_t attachment;
    vk::ClearColorValue color;
    Image* depth_image;  // cleared too when the pass has one
    float depth;
};
struct BeginPassStep {
    std::array<Image*, max_pass_colors> colors{};
    std::uint32_t color_count = 0;
    Image* depth = nullptr;
    vk::Extent2D extent;
    std::uint32_t samples = 1;  // 4: the pass renders into the device's multisampled images, resolved at its end
    Image* multisampled_color = nullptr;  // filled in before recording
    Image* multisampled_depth = nullptr;
};
struct EndPassStep {};
struct ProjectiveStep {
    const Pipeline* pipeline;
    Bindings bindings;  // positions, transform, indices, attributes (the positions again where absent); lighting
    std::uint32_t vertices;
    ProjectivePushConstants push;
    Buffer* device_indices = nullptr;  // a triangle list over compact positions: the device reads these indices
};
struct DrawStep {
    const Pipeline* pipeline;
    Bindings bindings;
    Buffer* vertices;  // null without vertex input
    std::uint64_t vertex_offset;
    std::uint64_t vertex_stride;
    Buffer* indices;
    std::uint32_t index_count;
    std::uint32_t instance_count;
};

using Step = std::variant<UploadStep, DispatchStep, ClearImageStep, ClearAttachmentStep, BeginPassStep, EndPassStep,
                          ProjectiveStep, DrawStep>;

// What a list leaves in the host copies of transform buffers once it has run.
struct ShadowUpdate {
    Buffer* buffer;
    TransformShadow shadow;
};
// What it leaves of what the host knows of a positions buffer (Buffer::compact).
struct CompactUpdate {
    Buffer* buffer;
    bool compact;
};

struct Plan {
    explicit Plan(std::pmr::memory_resource* resource) : steps(resource), shadows(resource), compact(resource) {}
    std::pmr::vector<Step> steps;
    std::pmr::vector<ShadowUpdate> shadows;
    std::pmr::vector<CompactUpdate> compact;
    std::uint64_t upload_bytes = 0;  // staging space, each upload aligned to 16 bytes
    std::uint32_t descriptor_sets = 0;
    std::uint32_t storage_descriptors = 0;
    std::uint32_t uniform_descriptors = 0;
};

}  // namespace p3_vulkan
