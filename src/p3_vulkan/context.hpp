#pragma once
// The instance, the validation layer's log, the choice of device and what it was created with: everything the
// other rooms read and none of them changes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vulkan/vulkan_raii.hpp>

#include "p3_rhi/pipeline.hpp"
#include "p3_vulkan/device_options.hpp"
#include "p3_vulkan/numerics.hpp"
#include "p3_vulkan/result.hpp"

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
    std::array<std::uint32_t, 3> max_workgroup_size = {0, 0, 0};
    std::uint32_t max_workgroup_invocations = 0;
};

/// The float-control execution modes for doubles that the built-in shaders declare (Context::float64_modes).
inline constexpr std::uint32_t float64_denorm_preserve = 1, float64_signed_zero_inf_nan_preserve = 2,
                               float64_rounding_rte = 4, float64_all_modes = 7;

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
    bool int64_enabled = false;    // shaderInt64, enabled where the device has it
    bool fragment_stores = false;  // fragmentStoresAndAtomics, likewise
    bool vertex_stores = false;    // vertexPipelineStoresAndAtomics, likewise
    std::uint32_t float64_modes = 0;
    bool wide_lines = false;  // the wideLines feature, enabled where the device has it
    float line_width_range[2] = {1.0f, 1.0f};
    bool presentation = false;  // VK_KHR_swapchain is enabled

    ~Context();
};

/// Creates the instance (with the validation layer and synchronization validation when asked), picks the best
/// device that has what p3 needs, and creates it with one queue that draws and computes.
[[nodiscard]] Result<std::unique_ptr<Context>> createContext(const DeviceOptions& options);

}  // namespace p3_vulkan
