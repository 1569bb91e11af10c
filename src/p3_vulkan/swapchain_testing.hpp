#pragma once
// Fault injection for p3's own swapchain tests: what a window system reports rarely, on demand. Not installed.

#include <cstdint>

#include "p3_vulkan/export.hpp"
#include "p3_vulkan/swapchain.hpp"

namespace p3_vulkan {

struct P3_VULKAN_EXPORT SwapchainTesting {
    /// The next n acquires that reach the window system hear VK_ERROR_OUT_OF_DATE_KHR instead.
    static void outOfDate(Swapchain& swapchain, std::uint32_t n);
    /// The next creation of a swapchain fails as a driver out of host memory would.
    static void failNextCreation(Swapchain& swapchain);
    /// Whether the current swapchain was made clipped (its obscured pixels undefined).
    [[nodiscard]] static bool clipped(const Swapchain& swapchain);
};

}  // namespace p3_vulkan
