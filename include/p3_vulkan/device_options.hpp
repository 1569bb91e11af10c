#pragma once
// How to create a Vulkan executor device (p3_vulkan::Device::create).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace p3_vulkan {

/// How to create a device.
struct DeviceOptions {
    /// Turns on VK_LAYER_KHRONOS_validation with synchronization validation; every message it
    /// reports is counted (validationMessageCount) and kept (lastValidationMessage).
    bool validation = false;
    /// Only devices whose name contains this text. Empty: the environment variable
    /// P3_VULKAN_DEVICE, if set, else any device.
    std::string device_name;
    /// Submissions that may be in flight at once (frame slots, each with its own command pool, descriptor pools
    /// and staging rings); at least 1.
    std::uint32_t frames_in_flight = 2;
    /// Compiled pipelines saved by pipelineCacheData(), to start from; bytes of another driver or version are
    /// ignored.
    std::vector<std::byte> pipeline_cache{};
    /// Instance extensions a window system needs for its surfaces (for one, p3_window::Window::instanceExtensions);
    /// creation fails with no_vulkan, naming the extension, when the Vulkan loader lacks one.
    std::vector<std::string> instance_extensions{};
    /// Enables VK_KHR_swapchain, so that a Swapchain can present on this device; devices without it are passed
    /// over. Headless use needs neither this nor instance_extensions.
    bool presentation = false;
};

}  // namespace p3_vulkan
