#pragma once
// Fault injection for p3's own tests: failures a driver produces rarely, on demand. Not installed.

#include <cstdint>

#include "p3_vulkan/device.hpp"
#include "p3_vulkan/export.hpp"

namespace p3_vulkan {

struct P3_VULKAN_EXPORT DeviceTesting {
    /// The (n+1)-th device-memory allocation from now fails with out_of_memory.
    static void failAllocationsAfter(Device& device, std::uint64_t n);
    /// The next submission to the queue fails as a driver's out-of-memory would, after recording.
    static void failNextSubmit(Device& device);
    /// The device reports itself lost from the next call on, as after VK_ERROR_DEVICE_LOST.
    static void loseDevice(Device& device);
    /// From now on the driver's calls on the device's queue fail with VK_ERROR_DEVICE_LOST, as a real loss
    /// shows itself: in whatever call meets it first.
    static void loseDeviceInDriver(Device& device);
    /// The float-control execution modes for doubles that the built-in shaders declare: bit 0 DenormPreserve,
    /// bit 1 SignedZeroInfNanPreserve, bit 2 RoundingModeRTE.
    static std::uint32_t float64Modes(const Device& device);
};

}  // namespace p3_vulkan
