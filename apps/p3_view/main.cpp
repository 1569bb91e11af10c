// p3_view: a window on a scene of P³, and a camera that flies through elliptic space in real time.
//
// Each frame: acquire the window's next image, add the frame's passes (the camera's upload, the scene drawn into
// the image), present. The CPU prepares up to --frames-in-flight frames ahead of the device. --frames flies once
// around the world along a fixed path and exits; with --headless the same frames are drawn into an image of the
// window's format instead, which is how the tests check what the window showed.

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory_resource>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera.hpp"
#include "flight.hpp"
#include "options.hpp"
#include "p3_kernel/camera.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/swapchain.hpp"
#include "p3_window/window.hpp"
#include "pictures.hpp"
#include "scene_gpu.hpp"
#include "scenes.hpp"

namespace {

using p3_kernel::PGL4;
using Clock = std::chrono::steady_clock;

// Milliseconds since start, as a fraction.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank: k = ceil(p/100 · n) − 1. With n = 10, p = 50 gives index 4 (the fifth smallest)
// and p = 99 gives ceil(9.9) − 1 = 9 (the largest). The min keeps k within the array, and an empty
// set gives 0, so a run with no frames still reports.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto k = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
    return values[std::min(k, values.size() - 1)];
}

// Returns the status so that callers can write return refuse(...).
int refuse(const std::string& message, int status) {
    std::fprintf(stderr, "p3_view: %s\n", message.c_str());
    return status;
}

// What a run measured, frame by frame: the whole frame, the CPU's work in p3 (adding passes, checking, recording,
// submitting, presenting) and the time spent waiting (for an image to draw into, for the device to free a frame).
struct Timings {
    // Parallel lists with one entry per frame, pushed together at the end of each frame.
    std::vector<double> frame_ms, cpu_ms, wait_ms;

    void report(const char* what, std::uint32_t width, std::uint32_t height, std::string_view device) const {
        const std::size_t n = frame_ms.size();
        double total = 0;
        for (const double v : frame_ms) total += v;
        // The rate comes from the summed frame times: 100 frames totalling 2000 ms give 1000 · 100
        // / 2000 = 50 frames/s; it is 0 when there are no frames or no time.
        std::fprintf(stderr,
                     "p3_view: %zu frames %s (%u×%u) on %.*s: median %.2f ms, 99th percentile %.2f ms, %.1f frames/s; "
                     "per frame %.2f ms in p3, %.2f ms waiting\n",
                     n, what, width, height, static_cast<int>(device.size()), device.data(), percentile(frame_ms, 50),
                     percentile(frame_ms, 99), n == 0 || total == 0 ? 0.0 : 1000.0 * static_cast<double>(n) / total,
                     percentile(cpu_ms, 50), percentile(wait_ms, 50));
    }
};

// Waits, before a frame is recorded, for the one whose slot it takes (frames_in_flight frames back), so that the
// time recording takes is the CPU's own.
p3_vulkan::Status waitForSlot(p3_vulkan::Device& device, std::deque<p3_vulkan::Ticket>& tickets,
                              std::uint32_t frames_in_flight) {
    // tickets holds the submitted frames, oldest first. While frames_in_flight of them are
    // outstanding, the oldest is waited for and dropped, so the frame about to be submitted makes
    // at most frames_in_flight. With 2 in flight and frames 0 and 1 outstanding, frame 2 waits for
    // frame 0.
    while (tickets.size() >= frames_in_flight) {
        if (auto s = device.wait(tickets.front()); !s) return s;
        tickets.pop_front();
    }
    return p3_vulkan::Done{};
}

// The starting camera and its view rotation are computed once in main and shared by the headless
// and windowed runs.
struct Start {
    p3_render::Camera camera;
    PGL4 view;
};

// Both loops call this, so headless frames follow the same flight path, frame for frame, as
// scripted windowed ones; the aspect is that of the image being drawn.
PGL4 scriptedTransform(const Start& start, const p3_view::Options& o, std::uint32_t frame, double aspect) {
    return p3_render::cameraTransform(
        p3_render::cameraOnPath(start.camera, start.view, p3_render::CameraPath::flight, frame, o.frames), aspect);
}

int runHeadless(const p3_view::Options& o, const Start& start, const p3_render::Scene& scene) {
    auto made = p3_vulkan::Device::create(
        {.validation = o.validation, .device_name = {}, .frames_in_flight = o.frames_in_flight});
    if (!made) return refuse(made.error().message, 1);
    p3_vulkan::Device& device = made.value();
    const auto fail = [](const p3_vulkan::Error& e) { return refuse(e.message, 1); };
    // The colour target is a plain image of the window's format, standing where a swapchain image
    // would.
    const auto color = device.createImage(
        p3_rhi::ImageDescriptor::init2D(o.format, o.width, o.height, p3_rhi::ImageUsage::color_attachment));
    if (!color) return fail(color.error());
    const auto depth = device.createImage(p3_rhi::ImageDescriptor::init2D(
        p3_rhi::Format::depth32_float, o.width, o.height, p3_rhi::ImageUsage::depth_stencil_attachment));
    if (!depth) return fail(depth.error());
    auto on_device = p3_render::SceneOnDevice::create(device, scene, o.format, o.samples);
    if (!on_device) return fail(on_device.error());
    const double aspect = static_cast<double>(o.width) / o.height;
    std::deque<p3_vulkan::Ticket> tickets;
    Timings t;
    for (std::uint32_t f = 0; f < o.frames; ++f) {
        const auto frame_start = Clock::now();
        if (auto s = waitForSlot(device, tickets, o.frames_in_flight); !s) return fail(s.error());
        // The time before a slot is free counts as waiting, not as the CPU's work.
        const double waited = msSince(frame_start);
        const auto cpu_start = Clock::now();
        p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        if (on_device.value().addPasses(graph, scriptedTransform(start, o, f, aspect), color.value(), depth.value()) !=
            p3_rhi::AllocError::none) {
            return refuse("out of memory", 1);
        }
        // The frame is submitted without waiting; its ticket joins the queue that waitForSlot
        // drains.
        auto ticket = device.executeAsync(graph);
        if (!ticket) return fail(ticket.error());
        tickets.push_back(ticket.value());
        t.cpu_ms.push_back(msSince(cpu_start));
        t.wait_ms.push_back(waited);
        t.frame_ms.push_back(msSince(frame_start));
    }
    if (!o.screenshot.empty()) {
        // The colour image holds the last frame drawn; each pixel is four bytes.
        std::vector<std::byte> texels(std::size_t{o.width} * o.height * 4);
        if (auto s = device.readImage(color.value(), texels); !s) return fail(s.error());
        if (auto why = p3_render::writeBgra8(o.screenshot, o.width, o.height, texels)) return refuse(*why, 1);
    }
    t.report("drawn headless", o.width, o.height, device.name());
    // With validation on, any message fails the run with status 1, after the timings are reported.
    if (o.validation && device.validationMessageCount() != 0) {
        return refuse(std::to_string(device.validationMessageCount()) +
                          " validation messages; the first: " + device.firstValidationMessage(),
                      1);
    }
    return 0;
}

// Keyboard and mouse: the keys held for motion read once per frame, the one-off keys from their events.
class Controls {
public:
    // The window's user pointer points at events_, and the captureless lambda, which converts to
    // the plain function pointer GLFW takes, reads it back on each key event. Because the pointer
    // targets a member, copying is deleted. The destructor clears the callback and the pointer, so
    // no event reaches a destroyed events_.
    explicit Controls(GLFWwindow* window) : window_(window) {
        glfwSetWindowUserPointer(window_, &events_);
        glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int, int action, int) {
            static_cast<p3_view::KeyEvents*>(glfwGetWindowUserPointer(w))->key(key, action);
        });
    }
    ~Controls() {
        glfwSetKeyCallback(window_, nullptr);
        glfwSetWindowUserPointer(window_, nullptr);
    }
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    // The one-off keys pressed since the last frame (Esc closes the window here).
    p3_view::KeyActions actions() {
        const p3_view::KeyActions taken = events_.take();
        // Esc only sets the window's close flag; the main loop stops when it next tests
        // shouldClose.
        if (taken.quit) glfwSetWindowShouldClose(window_, GLFW_TRUE);
        return taken;
    }

    // The motion for a frame of `dt` seconds.
    p3_view::Motion motion(double dt) {
        const auto down = [&](int key) { return glfwGetKey(window_, key) == GLFW_PRESS; };
        // +1 when only plus is held, −1 when only minus is held, 0 when both or neither are.
        const auto axis = [&](int plus, int minus) { return (down(plus) ? 1.0 : 0.0) - (down(minus) ? 1.0 : 0.0); };
        const bool faster = down(GLFW_KEY_EQUAL) || down(GLFW_KEY_KP_ADD);
        const bool slower = down(GLFW_KEY_MINUS) || down(GLFW_KEY_KP_SUBTRACT);
        // Holding a key doubles the speed (or halves it) per second of holding: a 16 ms frame
        // multiplies it by 2^0.016 ≈ 1.011. The speed stays within 0.01 to 3.
        if (faster) speed_ = std::min(speed_ * std::pow(2.0, dt), 3.0);
        if (slower) speed_ = std::max(speed_ * std::pow(0.5, dt), 0.01);
        // Turning runs at a fixed 1.2 radians per second.
        const double step = speed_ * dt, turn = 1.2 * dt;
        p3_view::Motion m;
        m.forward = step * axis(GLFW_KEY_W, GLFW_KEY_S);
        m.right = step * axis(GLFW_KEY_D, GLFW_KEY_A);
        m.up = step * axis(GLFW_KEY_R, GLFW_KEY_F);
        m.yaw = turn * axis(GLFW_KEY_LEFT, GLFW_KEY_RIGHT);
        m.pitch = turn * axis(GLFW_KEY_UP, GLFW_KEY_DOWN);
        m.roll = turn * axis(GLFW_KEY_E, GLFW_KEY_Q);
        double x = 0, y = 0;
        glfwGetCursorPos(window_, &x, &y);
        // The drag adds only when the button was already down on the previous frame, so the first
        // frame of a press does not jump by the cursor's travel since then. 0.003 rad per pixel:
        // moving the cursor 100 pixels left yaws 0.3 rad to the left.
        if (glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS && dragging_) {
            m.yaw += 0.003 * (last_x_ - x);
            m.pitch += 0.003 * (last_y_ - y);
        }
        dragging_ = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
        last_x_ = x;
        last_y_ = y;
        return m;
    }

private:
    GLFWwindow* window_;
    double speed_ = 0.3;  // radians of P³ per second
    double last_x_ = 0, last_y_ = 0;
    bool dragging_ = false;
    p3_view::KeyEvents events_;
};

}  // namespace

int main(int argc, char** argv) {
    auto parsed = p3_view::parseOptions(argc, argv);
    if (auto* exit = std::get_if<p3_view::OptionsExit>(&parsed)) {
        std::fprintf(exit->status == 0 ? stdout : stderr, "%s%s\n",
                     exit->status == 0 ? "" : "p3_view: ", exit->message.c_str());
        return exit->status;
    }
    const p3_view::Options o = std::get<p3_view::Options>(std::move(parsed));
    // --frames N gives a run of exactly N drawn frames along the flight path; 0 gives an
    // interactive run until the window closes.
    const bool scripted = o.frames != 0;

    // The identity view is replaced by the camera's rotation once viewRotation accepts it.
    Start start{p3_render::defaultCamera(o.scene, static_cast<double>(o.width) / o.height), PGL4::identity()};
    // A window's picture changes shape: the scene's own fixed projection does not follow it.
    start.camera.fixed.reset();
    const auto view = p3_render::viewRotation(start.camera);
    if (const auto* why = std::get_if<std::string>(&view)) return refuse(*why, 2);
    start.view = std::get<PGL4>(view);
    auto made_scene = p3_render::makeScene(o.scene, start.camera);
    if (const auto* why = std::get_if<std::string>(&made_scene)) return refuse(*why, 1);
    const p3_render::Scene& scene = std::get<p3_render::Scene>(made_scene);
    // A headless run returns before any window, swapchain or input is made.
    if (o.headless) return runHeadless(o, start, scene);

    auto window = p3_window::Window::create({"p3_view", o.width, o.height, true});
    if (!window) return refuse(window.error().message, 1);
    // The window's instance extensions and presentation are asked for so that a swapchain can be
    // made on the window's surface.
    auto made = p3_vulkan::Device::create({.validation = o.validation,
                                           .device_name = {},
                                           .frames_in_flight = o.frames_in_flight,
                                           .pipeline_cache = {},
                                           .instance_extensions = p3_window::Window::instanceExtensions(),
                                           .presentation = true});
    if (!made) return refuse(made.error().message, 1);
    p3_vulkan::Device& device = made.value();
    const auto fail = [](const p3_vulkan::Error& e) { return refuse(e.message, 1); };
    auto chain = p3_vulkan::Swapchain::create(device, window.value().surfaceSource(),
                                              {.present_mode = o.present_mode, .format = o.format, .image_count = 3});
    if (!chain) return fail(chain.error());
    p3_vulkan::Swapchain& swapchain = chain.value();
    auto on_device = p3_render::SceneOnDevice::create(device, scene, o.format, o.samples);
    if (!on_device) return fail(on_device.error());

    Controls controls(window.value().native());
    PGL4 view_rotation = start.view;
    // The field of view is converted from degrees to radians (60° ≈ 1.047) and fixed for the run,
    // while the aspect follows each acquired image.
    const double fov = start.camera.fov_deg * std::numbers::pi / 180.0;
    // Depth is made on the first drawn frame at the acquired image's size, and remade whenever
    // that size changes.
    std::optional<p3_rhi::ImageId> depth;
    std::uint32_t depth_width = 0, depth_height = 0;
    std::deque<p3_vulkan::Ticket> tickets;
    Timings t;
    std::uint32_t frame = 0, screenshots = 0;
    auto last = Clock::now(), title_at = last;
    std::vector<double> title_window;
    while (!window.value().shouldClose() && (!scripted || frame < o.frames)) {
        const auto frame_start = Clock::now();
        // The first frame's dt is the short time since just before the loop.
        const double dt = std::chrono::duration<double>(frame_start - last).count();
        last = frame_start;
        p3_window::Window::pollEvents();
        // resize_at 0 never resizes. At that frame the window shrinks to three quarters, for
        // example 1920 × 1080 to 1440 × 810, and the loop polls up to 200 × 10 ms for the drawable
        // size to change.
        if (scripted && o.resize_at != 0 && frame == o.resize_at) {
            // Shrink the window and wait (at most two seconds) for the window system to say it has.
            const auto before = window.value().drawableSize();
            window.value().resize(o.width * 3 / 4, o.height * 3 / 4);
            for (int k = 0; k < 200 && window.value().drawableSize() == before; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                p3_window::Window::pollEvents();
            }
        }
        const p3_view::KeyActions keys = controls.actions();
        // Keys are still taken in scripted runs, so Esc and F12 work, but motion only steers
        // interactive runs.
        if (!scripted) view_rotation = p3_view::fly(view_rotation, controls.motion(dt));
        // Several presses of F12 within a frame take one picture: they would all be the same.
        const bool screenshot = scripted ? frame + 1 == o.frames && !o.screenshot.empty() : keys.screenshots != 0;

        const auto wait_start = Clock::now();
        if (auto s = waitForSlot(device, tickets, o.frames_in_flight); !s) return fail(s.error());
        auto acquired = swapchain.acquire();
        if (!acquired) return fail(acquired.error());
        const double waited = msSince(wait_start);
        // An acquire that succeeds without an image skips the frame. The continue also skips
        // ++frame, so a scripted run still draws its full count. waitEvents blocks until the
        // window changes instead of spinning while minimised.
        if (!acquired.value()) {
            // Minimised: nothing to draw until the window has an area again. Otherwise the swapchain was out of
            // date, and the next acquire makes a new one.
            const auto [w, h] = window.value().drawableSize();
            if (w == 0 || h == 0) p3_window::Window::waitEvents();
            continue;
        }
        const p3_vulkan::SwapchainFrame target = *acquired.value();
        const auto cpu_start = Clock::now();
        // The old depth image is destroyed before one of the new size is made, so a resized
        // swapchain is always drawn with a matching depth buffer.
        if (!depth || depth_width != target.width || depth_height != target.height) {
            if (depth) {
                if (auto s = device.destroyImage(*depth); !s) return fail(s.error());
            }
            auto made_depth = device.createImage(
                p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, target.width, target.height,
                                                p3_rhi::ImageUsage::depth_stencil_attachment));
            if (!made_depth) return fail(made_depth.error());
            depth = made_depth.value();
            depth_width = target.width;
            depth_height = target.height;
        }
        const double aspect = static_cast<double>(target.width) / target.height;
        // Interactive frames apply the view rotation first, then the perspective for the current
        // aspect.
        const PGL4 transform = scripted ? scriptedTransform(start, o, frame, aspect)
                                        : p3_kernel::pglPerspective(fov, aspect) * view_rotation;
        p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        if (on_device.value().addPasses(graph, transform, target.image, *depth) != p3_rhi::AllocError::none) {
            return refuse("out of memory", 1);
        }
        // The result carries the frame's ticket, the time spent inside the present call, and a
        // capture when one was asked for.
        auto presented = swapchain.present(graph, screenshot);
        if (!presented) return fail(presented.error());
        tickets.push_back(presented.value().ticket);
        // The present call's time is the window system's (with lavapipe, waiting for the frame to be drawn).
        const double in_present = std::chrono::duration<double, std::milli>(presented.value().present_call).count();
        // Time inside the present call is moved from the CPU's share to waiting.
        const double cpu = msSince(cpu_start) - in_present;

        if (presented.value().capture) {
            std::vector<std::byte> texels(std::size_t{target.width} * target.height * 4);
            if (auto s = device.takeRead(*presented.value().capture, texels); !s) return fail(s.error());
            char numbered[32];
            // Interactive screenshots are numbered from 1 (p3_view_0001.png), counting on across
            // the session.
            std::snprintf(numbered, sizeof numbered, "p3_view_%04u.png", ++screenshots);
            const std::string path = scripted ? o.screenshot : numbered;
            if (auto why = p3_render::writeBgra8(path, target.width, target.height, texels)) return refuse(*why, 1);
            if (!scripted) std::fprintf(stderr, "p3_view: wrote %s\n", path.c_str());
        }
        t.cpu_ms.push_back(cpu);
        t.wait_ms.push_back(waited + in_present);
        t.frame_ms.push_back(msSince(frame_start));
        title_window.push_back(t.frame_ms.back());
        // Every half second the title shows the median of the frames since the last update: 16.7
        // ms gives about 60 frames/s.
        if (std::chrono::duration<double>(Clock::now() - title_at).count() >= 0.5) {
            const double ms = percentile(title_window, 50);
            char title[160];
            std::snprintf(title, sizeof title, "p3_view — %.1f ms per frame (%.0f frames/s), %s, %u in flight", ms,
                          1000.0 / ms, std::string(p3_vulkan::presentModeName(swapchain.presentMode())).c_str(),
                          o.frames_in_flight);
            window.value().setTitle(title);
            title_window.clear();
            title_at = Clock::now();
        }
        ++frame;
    }
    // Every outstanding frame is waited for before reporting, so a device failure in the last
    // frames still fails the run.
    for (const p3_vulkan::Ticket ticket : tickets) {
        if (auto s = device.wait(ticket); !s) return fail(s.error());
    }
    // The report uses the swapchain's final extent, which differs from the requested size after a
    // resize.
    const auto [w, h] = swapchain.extent();
    const std::string what = std::string("presented, ") +
                             std::string(p3_vulkan::presentModeName(swapchain.presentMode())) + ", " +
                             std::to_string(o.frames_in_flight) + " in flight, swapchain made " +
                             std::to_string(swapchain.generations()) + "×";
    t.report(what.c_str(), w, h, device.name());
    if (o.validation && device.validationMessageCount() != 0) {
        return refuse(std::to_string(device.validationMessageCount()) +
                          " validation messages; the first: " + device.firstValidationMessage(),
                      1);
    }
    return 0;
}
