#pragma once
// A window of the desktop's window system (through GLFW) that a p3_vulkan::Swapchain presents to: its surface
// source, the Vulkan instance extensions it needs, and its input. One thread (the main one) uses windows.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p3_vulkan/device.hpp"
#include "p3_vulkan/swapchain.hpp"

struct GLFWwindow;

namespace p3_window {

struct WindowOptions {
    std::string title = "p3";
    std::uint32_t width = 1280;  ///< in screen coordinates; the drawable size may differ on high-density screens
    std::uint32_t height = 720;
    bool resizable = true;
};

class Window {
public:
    /// A window, or no_vulkan with the window system's one-line reason (no display, no Vulkan support in the
    /// window system).
    [[nodiscard]] static p3_vulkan::Result<Window> create(const WindowOptions& options);

    /// The instance extensions a device needs to present to windows (DeviceOptions::instance_extensions).
    /// Empty when the window system cannot be reached.
    [[nodiscard]] static std::vector<std::string> instanceExtensions();

    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    /// The surface and size of this window for Swapchain::create; valid while the window lives.
    [[nodiscard]] p3_vulkan::SurfaceSource surfaceSource() const;
    /// The drawable size in pixels (0 × 0 while minimised).
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> drawableSize() const;
    /// Asks the window system for another size in screen coordinates; it may take a few events to arrive.
    void resize(std::uint32_t width, std::uint32_t height);
    void setTitle(const std::string& title);
    /// Whether the user asked to close the window (or requestClose was called).
    [[nodiscard]] bool shouldClose() const;
    void requestClose();
    /// Handles pending events without waiting; waitEvents waits for one (while minimised, say).
    static void pollEvents();
    static void waitEvents();
    /// The GLFW window, for input callbacks and key state.
    [[nodiscard]] GLFWwindow* native() const noexcept;

private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace p3_window
