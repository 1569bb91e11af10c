#pragma once
// Presentation: a swapchain on a window's surface, whose images frame graphs draw into. A frame is acquired
// (acquire), drawn by a graph whose passes name the frame's image as a colour attachment, and presented
// (present), with the device's frames in flight: the CPU records the next frame while the device draws this one.
//
// The window system stays outside: a SurfaceSource makes the surface for the device's instance and tells the
// window's size (p3_window::Window gives one for a GLFW window). A resized window, or a swapchain the window
// system reports out of date, is re-created at the next acquire; a window without area (minimised) gives no
// frame until it has one again. Every failure, a lost device included, is an error value.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p3_rhi/format.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/resources.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/export.hpp"

namespace p3_vulkan {

/// How presented images reach the screen.
enum class PresentMode : std::uint8_t {
    fifo,          ///< vsync: one image per refresh, the CPU waits when the queue is full; every device has it
    fifo_relaxed,  ///< vsync, but a late image is shown at once
    mailbox,       ///< vsync without waiting: the newest image replaces a queued one (low latency)
    immediate,     ///< no vsync: shown at once, with tearing
};

/// "fifo", "mailbox", ...
[[nodiscard]] P3_VULKAN_EXPORT std::string_view presentModeName(PresentMode mode) noexcept;

/// What a window system provides.
struct SurfaceSource {
    /// Creates a VkSurfaceKHR for `instance` (a VkInstance) and returns it as its 64-bit handle, or returns 0 and
    /// says why in `why`. The swapchain destroys the surface.
    std::function<std::uint64_t(void* instance, std::string& why)> create_surface;
    /// The window's drawable size in pixels now (0 × 0 while minimised).
    std::function<std::pair<std::uint32_t, std::uint32_t>()> drawable_size;
};

struct SwapchainOptions {
    /// fifo (vsync) unless asked otherwise; a mode the surface lacks falls back to fifo (see presentMode()).
    PresentMode present_mode = PresentMode::fifo;
    /// bgra8_srgb (shaders write linear colour, the image holds it on the sRGB curve) or bgra8_unorm.
    p3_rhi::Format format = p3_rhi::Format::bgra8_srgb;
    /// Images in the swapchain, within what the surface allows (at least its minimum).
    std::uint32_t image_count = 3;
};

/// An acquired image to draw the next frame into.
struct SwapchainFrame {
    p3_rhi::ImageId image;  ///< bgra8 colour attachment of the window's size; valid until the next acquire
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    p3_rhi::Format format = p3_rhi::Format::undefined;
};

/// A presented frame: its ticket, and the copy of its image when present was asked to capture it.
struct Presented {
    Ticket ticket;
    /// The image's texels (p3_rhi::size(format) bytes each, rows from the top), for Device::takeRead.
    std::optional<PendingRead> capture;
    /// Time spent in the window system's present call. Where the device draws on the CPU (lavapipe) it includes
    /// waiting for the frame to be drawn; elsewhere it is the window system's own.
    std::chrono::nanoseconds present_call{0};
};

class P3_VULKAN_EXPORT Swapchain {
public:
    /// A swapchain on the surface `source` makes, on a device created with presentation (and the window system's
    /// instance_extensions). Fails with invalid_descriptor when the device was created without presentation or
    /// the format is not bgra8_unorm or bgra8_srgb, no_suitable_device when the device's queue cannot present to
    /// the surface or the surface offers neither format, and with the window system's reason when the surface
    /// cannot be made. The device must outlive the swapchain.
    [[nodiscard]] static Result<Swapchain> create(Device& device, SurfaceSource source,
                                                  const SwapchainOptions& options = {});

    Swapchain(Swapchain&&) noexcept;
    Swapchain& operator=(Swapchain&&) noexcept;
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;
    /// Waits for the device's work, then destroys the images (their ids become stale), the swapchain and the
    /// surface.
    ~Swapchain();

    /// The image to draw the next frame into; nullopt while the window has no area, and when the window system
    /// reports the swapchain out of date (try again: the next acquire makes a new one). Re-creates the swapchain
    /// first when the window's size changed or the window system reported it out of date or suboptimal; that
    /// waits only for the frames drawn into the old images. A re-creation that fails is an error and leaves no
    /// swapchain; the next acquire tries again. Called again before present, it returns the same frame.
    [[nodiscard]] Result<std::optional<SwapchainFrame>> acquire();

    /// Runs `graph` as Device::executeAsync does, with the acquired image as a valid target, then presents the
    /// image. With `capture`, the image as presented is also copied for Device::takeRead. Refused with
    /// invalid_command when no frame is acquired; a graph the device refuses leaves the frame acquired (present
    /// again with another graph).
    [[nodiscard]] Result<Presented> present(p3_rhi::FrameGraph& graph, bool capture = false);

    [[nodiscard]] PresentMode presentMode() const noexcept;
    /// The present modes the surface offers.
    [[nodiscard]] std::vector<PresentMode> availablePresentModes() const;
    [[nodiscard]] p3_rhi::Format format() const noexcept;
    [[nodiscard]] std::uint32_t imageCount() const noexcept;
    /// The size of the current images (0 × 0 before the first acquire and while minimised).
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> extent() const noexcept;
    /// How often the swapchain was made: 1 after the first acquire, one more for each re-creation.
    [[nodiscard]] std::uint64_t generations() const noexcept;

private:
    friend struct SwapchainTesting;
    struct Impl;
    explicit Swapchain(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace p3_vulkan
