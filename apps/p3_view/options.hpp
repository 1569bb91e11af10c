#pragma once
// p3_view's command line, in p3_render's manner: every valued option as --name=value or --name value, each
// value checked against its range, and a one-line message naming the option and the range when it is not.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "p3_rhi/format.hpp"
#include "p3_vulkan/swapchain.hpp"

namespace p3_view {

struct Options {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    /// A built-in scene's name (geodesics, world) or a .gltf, .glb or .obj file.
    std::string scene = "world";
    /// Scripted: this many frames along the flight around the world, then exit. 0: interactive.
    std::uint32_t frames = 0;
    /// The last scripted frame as a PNG, read back from the presented image.
    std::string screenshot;
    std::uint32_t samples = 1;
    std::uint32_t frames_in_flight = 2;
    p3_vulkan::PresentMode present_mode = p3_vulkan::PresentMode::fifo;
    p3_rhi::Format format = p3_rhi::Format::bgra8_srgb;
    /// Scripted: the window is resized to three quarters of its size before this frame (0: never).
    std::uint32_t resize_at = 0;
    /// Draws the scripted frames into an image instead of a window (the same commands, the same format).
    bool headless = false;
    bool validation = false;
};

struct OptionsExit {
    std::string message;
    int status;
};

inline constexpr std::uint32_t max_extent = 16384;
inline constexpr std::uint32_t max_frames = 1000000;

extern const char* const usage;

[[nodiscard]] std::variant<Options, OptionsExit> parseOptions(int argc, const char* const* argv);

}  // namespace p3_view
