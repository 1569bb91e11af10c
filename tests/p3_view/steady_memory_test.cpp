// A fly-through must run for hours: frame after frame of lit surfaces, with the camera moving, the process keeps
// the memory it had after its first frames (whatever the driver does with the shaders' uniforms).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <memory_resource>
#include <string>
#include <variant>

#include "camera.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "scene_gpu.hpp"
#include "scenes.hpp"

namespace {

// Resident memory now, in bytes.
std::uint64_t residentBytes() {
    // The second field of /proc/self/statm is the resident size in pages, counted here as 4096
    // bytes each.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4096;
}

// Memory is read at frame 50, after the first frames, and after the last of 400 frames, on a small
// 64×48 target.
TEST(SteadyMemory, frameAfterFrameOfLitSurfacesKeepsTheMemoryOfTheFirstFrames) {
    constexpr std::uint32_t frames = 400, settled = 50, width = 64, height = 48;
    // Validation is on so the messages can be counted at the end, and two frames in flight match
    // the two tickets kept below.
    auto made = p3_vulkan::Device::create({.validation = true, .device_name = {}, .frames_in_flight = 2});
    ASSERT_TRUE(made) << made.error().message;
    p3_vulkan::Device& device = made.value();

    // The world: lit, fogged surfaces under three lights, and geodesics.
    p3_render::Camera camera = p3_render::defaultCamera("world", double{width} / height);
    camera.fixed.reset();
    const auto view = p3_render::viewRotation(camera);
    ASSERT_TRUE(std::holds_alternative<p3_kernel::PGL4>(view));
    const auto scene = p3_render::makeScene("world", camera);
    // makeScene returns either a Scene or an error string, which is printed when the scene cannot
    // be made.
    ASSERT_TRUE(std::holds_alternative<p3_render::Scene>(scene)) << std::get<std::string>(scene);
    // A world without surfaces would draw nothing lit, and the test would prove nothing.
    ASSERT_FALSE(std::get<p3_render::Scene>(scene).indices.empty()) << "the world has no surfaces";

    const auto color = device.createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::bgra8_srgb, width, height,
                                                                          p3_rhi::ImageUsage::color_attachment));
    ASSERT_TRUE(color) << color.error().message;
    const auto depth = device.createImage(p3_rhi::ImageDescriptor::init2D(
        p3_rhi::Format::depth32_float, width, height, p3_rhi::ImageUsage::depth_stencil_attachment));
    ASSERT_TRUE(depth) << depth.error().message;
    auto on_device =
        p3_render::SceneOnDevice::create(device, std::get<p3_render::Scene>(scene), p3_rhi::Format::bgra8_srgb, 1);
    ASSERT_TRUE(on_device) << on_device.error().message;
    // Counted after the scene is on the device, so any pipeline compiled while drawing shows up at
    // the end.
    const std::uint64_t pipelines = device.stats().pipelines_compiled;

    std::deque<p3_vulkan::Ticket> tickets;
    std::uint64_t at_settled = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Waits for the oldest frame while two are queued, so with the new one at most two are in
        // flight: before frame 5 it waits for frame 3.
        while (tickets.size() >= 2) {
            ASSERT_TRUE(device.wait(tickets.front()));
            tickets.pop_front();
        }
        // Read before frame 50 is recorded, when 50 frames have been submitted.
        if (f == settled) at_settled = residentBytes();
        // The camera's place on the flight path depends on f, so each frame draws with a different
        // transform.
        const p3_kernel::PGL4 transform = p3_render::cameraTransform(
            p3_render::cameraOnPath(camera, std::get<p3_kernel::PGL4>(view), p3_render::CameraPath::flight, f, frames),
            double{width} / height);
        // A new frame graph each frame, allocated with new and delete.
        p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        ASSERT_EQ(on_device.value().addPasses(graph, transform, color.value(), depth.value()),
                  p3_rhi::AllocError::none);
        const auto ticket = device.executeAsync(graph);
        ASSERT_TRUE(ticket) << "frame " << f << ": " << ticket.error().message;
        tickets.push_back(ticket.value());
    }
    // All frames have finished before the last reading, so work still in flight does not count.
    for (const p3_vulkan::Ticket t : tickets) ASSERT_TRUE(device.wait(t));
    const std::uint64_t at_end = residentBytes();

    EXPECT_EQ(device.stats().pipelines_compiled, pipelines) << "pipelines were compiled while drawing";
    // Growing by a compiled shader per frame comes to hundreds of kilobytes a frame: 100 MB and more here.
    constexpr std::uint64_t tolerance = 24u << 20;
    EXPECT_LE(at_end, at_settled + tolerance)
        << "resident memory grew from " << at_settled / (1 << 20) << " MB at frame " << settled << " to "
        << at_end / (1 << 20) << " MB at frame " << frames;
    // On a failure the first validation message is printed.
    EXPECT_EQ(device.validationMessageCount(), 0u) << device.firstValidationMessage();
}

}  // namespace
