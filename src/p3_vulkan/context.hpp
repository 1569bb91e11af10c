#pragma once
// The instance, the validation layer's log, the choice of device and what it was created with: everything the
// other rooms read and none of them changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vulkan/vulkan_raii.hpp>

#include "p3_rhi/pipeline.hpp"
#include "p3_vulkan/device.hpp"

namespace p3_vulkan {

/// What the validation layer reported: the first message (usually the cause), the last, and counts.
struct ValidationLog {
    std::atomic<std::uint64_t> count{0};
    std::mutex mutex;
    std::string first;
    std::string last;
};

/// The device's limits as the validation pass needs them.
struct ExecutorLimits {
    p3_rhi::DeviceLimits rhi;
    std::uint64_t min_storage_offset_alignment = 1;
    std::uint64_t min_uniform_offset_alignment = 1;
    std::uint64_t max_storage_range = 0;
    std::uint64_t max_uniform_range = 0;
    std::uint32_t max_groups[3] = {0, 0, 0};
    std::uint32_t max_vertex_stride = 0;
    std::uint32_t max_image_dimension[4] = {0, 0, 0, 0};  // 1D, 2D, 3D, cube
};

struct Context {
    ValidationLog validation;  // first: the messenger points at it
    vk::raii::Context loader;
    vk::raii::Instance instance{nullptr};
    std::optional<vk::raii::DebugUtilsMessengerEXT> messenger;
    vk::raii::PhysicalDevice physical{nullptr};
    vk::raii::Device device{nullptr};
    vk::raii::Queue queue{nullptr};
    std::uint32_t queue_family = 0;
    vk::PhysicalDeviceLimits vk_limits{};
    ExecutorLimits limits;
    Numerics numerics{};
    std::string name;
    std::uint64_t tag = 0;
    bool int64_enabled = false;
    bool wide_lines = false;  // the wideLines feature, enabled where the device has it
    float line_width_range[2] = {1.0f, 1.0f};
    bool presentation = false;  // VK_KHR_swapchain is enabled

    ~Context();
};

/// Creates the instance (with the validation layer and synchronization validation when asked), picks the best
/// device that has what p3 needs, and creates it with one queue that draws and computes.
[[nodiscard]] Result<std::unique_ptr<Context>> createContext(const DeviceOptions& options);

}  // namespace p3_vulkan
