// p3_render: draws a scene of P³ on a Vulkan device and writes it as a PNG, or a sequence of frames along a
// camera path as numbered PNGs or one strip.
//
// Scenes: `geodesics`, the edges of a cube and the twisted cubic seen from an eye whose lines of sight through
// the plane at infinity bring the edges behind it back into the picture; `world`, lit and fogged meshes all
// around the eye; or a mesh file. Fubini–Study depth decides what is in front. See --help for the options.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "camera.hpp"
#include "options.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/lighting.hpp"
#include "pictures.hpp"
#include "scene_gpu.hpp"
#include "scenes.hpp"

namespace {

using p3_kernel::PGL4;
using p3_render::Scene;

// The vector is taken by value, so sorting leaves the caller's frame times in order. An odd count
// gives the middle value; an even count gives the mean of the two middle ones: {4, 1, 3, 2} sorts
// to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. It is called only after at least one frame, since
// --frames is at least 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = p3_render::parseOptions(argc, argv);
    if (auto* exit = std::get_if<p3_render::OptionsExit>(&parsed)) {
        // --help and errors both arrive as OptionsExit: status 0 prints the usage on stdout
        // without a prefix, and any other status prints the prefixed message on stderr.
        std::fprintf(exit->status == 0 ? stdout : stderr, "%s%s\n",
                     exit->status == 0 ? "" : "p3_render: ", exit->message.c_str());
        return exit->status;
    }
    const p3_render::Options options = std::get<p3_render::Options>(std::move(parsed));
    const bool terminal = isatty(STDERR_FILENO) == 1;
    // On a terminal, \r returns to the start of the line and \033[K erases it, so progress
    // rewrites a single status line in place. line_start clears that line before a final message.
    // Off a terminal, progress prints nothing and line_start is empty.
    const char* const line_start = terminal ? "\r\033[K" : "";
    const auto progress = [&](const char* step) {
        if (terminal) std::fprintf(stderr, "\r\033[Kp3_render: %s", step);
    };
    const auto refuse = [&](const std::string& message, int status) {
        std::fprintf(stderr, "%sp3_render: %s\n", line_start, message.c_str());
        return status;
    };

    // For example, 1920 × 1080 gives about 1.778; option parsing keeps the height at least 1.
    const double aspect = static_cast<double>(options.width) / options.height;
    p3_render::Camera camera = p3_render::defaultCamera(options.scene, aspect);
    if (options.eye) camera.eye = *options.eye;
    if (options.target) camera.target = *options.target;
    if (options.fov_deg) camera.fov_deg = *options.fov_deg;
    // Any override resets camera.fixed, so only a camera left wholly at the scene's defaults keeps
    // it.
    if (options.eye || options.target || options.fov_deg) camera.fixed.reset();
    const auto view = p3_render::viewRotation(camera);
    // A camera that viewRotation refuses comes from the command line, so it exits with status 2
    // like other option errors; failures from here on exit with 1.
    if (const auto* why = std::get_if<std::string>(&view)) return refuse(*why, 2);

    progress("preparing the scene");
    auto made_scene = p3_render::makeScene(options.scene, camera);
    if (const auto* why = std::get_if<std::string>(&made_scene)) return refuse(*why, 1);
    const Scene& scene = std::get<Scene>(made_scene);

    progress("opening the device");
    auto made = p3_vulkan::Device::create({.validation = options.validation, .device_name = {}});
    if (!made) return refuse(made.error().message, 1);
    p3_vulkan::Device& device = made.value();
    const auto fail = [&](const p3_vulkan::Error& e) { return refuse(e.message, 1); };

    // The colour target is read back below as four 16-bit values per pixel, matching the
    // rgba16_float format the scene is prepared for.
    const auto color = device.createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(options.width, options.height));
    if (!color) return fail(color.error());
    const auto depth = device.createImage(p3_rhi::ImageDescriptor::init2D(
        p3_rhi::Format::depth32_float, options.width, options.height, p3_rhi::ImageUsage::depth_stencil_attachment));
    if (!depth) return fail(depth.error());
    auto on_device = p3_render::SceneOnDevice::create(device, scene, p3_rhi::Format::rgba16_float, options.samples);
    if (!on_device) return fail(on_device.error());

    // The count is widened to size_t before multiplying: 1920 · 1080 · 4 = 8,294,400 values. The
    // buffer is reused, and each frame's read overwrites it.
    std::vector<std::uint16_t> texels(std::size_t{options.width} * options.height * 4);
    std::vector<std::uint16_t> strip;
    std::vector<double> frame_ms;
    std::string written;
    for (std::uint32_t f = 0; f < options.frames; ++f) {
        // A single frame uses the camera as it stands. Otherwise frame f of frames is placed along
        // the chosen path from the view rotation, which holds a PGL4 here because the string case
        // returned above.
        const p3_render::Camera at = options.frames == 1 ? camera
                                                         : p3_render::cameraOnPath(camera, std::get<PGL4>(view),
                                                                                   options.path, f, options.frames);
        // Each frame builds a new graph from the global new/delete resource.
        p3_rhi::FrameGraph frame = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        if (on_device.value().addPasses(frame, p3_render::cameraTransform(at, aspect), color.value(), depth.value()) !=
            p3_rhi::AllocError::none) {
            return refuse("out of memory", 1);
        }
        progress("drawing");
        // Only device.execute is timed, so building the graph, reading back and writing the PNG
        // are not part of frame_ms.
        const auto start = std::chrono::steady_clock::now();
        const p3_vulkan::Status ran = device.execute(frame);
        frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!ran) return fail(ran.error());

        progress("reading the picture back");
        if (const auto read = device.readImage(color.value(), std::as_writable_bytes(std::span(texels))); !read) {
            return fail(read.error());
        }
        // With --strip, each frame is copied into its place in the strip, and only the whole strip
        // is written after the loop.
        if (options.strip) {
            p3_render::placeInStrip(texels, options.width, options.height, f, options.frames, strip);
            continue;
        }
        progress("writing the PNG");
        // Several frames get numbered files such as PATH_0000.png; a single frame goes to the
        // output path as given.
        written = options.frames == 1 ? options.output : p3_render::numberedPath(options.output, f);
        if (const auto why = p3_render::writePicture(written, options.width, options.height, texels, options.srgb8)) {
            return refuse(*why, 1);
        }
    }
    std::uint32_t picture_width = options.width;
    if (options.strip) {
        progress("writing the PNG");
        written = options.output;
        // parseOptions has already limited width · frames to max_extent: for example, 8 frames of
        // 1920 make 15360 ≤ 16384.
        picture_width = options.width * options.frames;
        if (const auto why = p3_render::writePicture(written, picture_width, options.height, strip, options.srgb8)) {
            return refuse(*why, 1);
        }
    }
    const std::string_view name = device.name();
    if (options.frames == 1) {
        std::fprintf(stderr, "%sp3_render: wrote %s (%u×%u; the frame took %.1f ms on %.*s)\n", line_start,
                     written.c_str(), options.width, options.height, frame_ms[0], static_cast<int>(name.size()),
                     name.data());
    } else {
        // "as" names the one strip file; "up to" names the last of the numbered files.
        std::fprintf(stderr,
                     "%sp3_render: wrote %u frames (%u×%u) %s %s; per frame: median %.1f ms, %.1f to %.1f ms on %.*s\n",
                     line_start, options.frames, options.width, options.height, options.strip ? "as" : "up to",
                     written.c_str(), median(frame_ms), *std::min_element(frame_ms.begin(), frame_ms.end()),
                     *std::max_element(frame_ms.begin(), frame_ms.end()), static_cast<int>(name.size()), name.data());
    }
    // With validation on, any message fails the run with status 1, even though the pictures were
    // written.
    if (options.validation && device.validationMessageCount() != 0) {
        std::fprintf(stderr, "p3_render: %llu validation messages; the first: %s\n",
                     static_cast<unsigned long long>(device.validationMessageCount()),
                     device.firstValidationMessage().c_str());
        return 1;
    }
    return 0;
}
