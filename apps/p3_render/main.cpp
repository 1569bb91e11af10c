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
#include "p3_vulkan/surface.hpp"
#include "pictures.hpp"
#include "scenes.hpp"

namespace {

using p3_kernel::PGL4;
using p3_render::Scene;

// The device's buffers of a scene, filled once; only the camera changes from frame to frame.
struct SceneBuffers {
    p3_rhi::BufferId positions{}, vertices{}, indices{}, lighting{}, camera{};
    std::vector<p3_rhi::BufferId> segments;
};

std::span<const std::byte> bytesOf(const auto& values) { return std::as_bytes(std::span(values)); }

p3_vulkan::Result<SceneBuffers> upload(p3_vulkan::Device& device, const Scene& scene) {
    SceneBuffers b;
    const auto make = [&](const p3_rhi::BufferDescriptor& d, p3_rhi::BufferId& out) -> p3_vulkan::Status {
        auto made = device.createBuffer(d);
        if (!made) return made.error();
        out = made.value();
        return p3_vulkan::Done{};
    };
    const auto check = [](std::size_t count, const char* what) -> p3_vulkan::Status {
        if (count <= p3_rhi::BufferDescriptor::MAX_P3_POSITIONS) return p3_vulkan::Done{};
        return p3_vulkan::Error{p3_vulkan::ErrorCode::limit_exceeded,
                                std::string("the scene has more ") + what + " than one buffer holds"};
    };
    std::vector<p3_rhi::GpuCommand> uploads;
    if (auto s = make(p3_rhi::BufferDescriptor::initP3Transforms(1), b.camera); !s) return s.error();
    if (!scene.indices.empty()) {
        if (auto s = check(scene.positions.size(), "points"); !s) return s.error();
        if (auto s = check(scene.indices.size(), "indices"); !s) return s.error();
        const auto points = static_cast<std::uint32_t>(scene.positions.size());
        const std::uint64_t vertex_bytes = sizeof(p3_vulkan::SurfaceVertex) * std::uint64_t{points};
        const std::uint64_t index_bytes = 4 * std::uint64_t{scene.indices.size()};
        const p3_rhi::BufferDescriptor vertices{vertex_bytes,
                                                sizeof(p3_vulkan::SurfaceVertex),
                                                p3_rhi::BufferType::vertex,
                                                p3_rhi::Format::undefined,
                                                p3_rhi::HeapType::device_local,
                                                false};
        const p3_rhi::BufferDescriptor indices{
            index_bytes, 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint, p3_rhi::HeapType::device_local, false};
        for (auto s : {make(p3_rhi::BufferDescriptor::initP3Positions(points), b.positions), make(vertices, b.vertices),
                       make(indices, b.indices),
                       make(p3_rhi::BufferDescriptor::initUniform(sizeof(p3_vulkan::SurfaceLighting)), b.lighting)}) {
            if (!s) return s.error();
        }
        uploads.push_back({p3_rhi::P3UploadPositionsCommand{b.positions, scene.positions}});
        for (auto s : {device.writeBuffer(b.vertices, 0, bytesOf(scene.vertices)),
                       device.writeBuffer(b.indices, 0, bytesOf(scene.indices)),
                       device.writeBuffer(b.lighting, 0, std::as_bytes(std::span(&scene.lighting, 1)))}) {
            if (!s) return s.error();
        }
    }
    for (const p3_render::Segments& segments : scene.segments) {
        if (auto s = check(segments.pairs.size(), "points"); !s) return s.error();
        p3_rhi::BufferId id{};
        const auto count = static_cast<std::uint32_t>(segments.pairs.size());
        if (auto s = make(p3_rhi::BufferDescriptor::initP3Positions(count), id); !s) return s.error();
        b.segments.push_back(id);
        uploads.push_back({p3_rhi::P3UploadPositionsCommand{id, segments.pairs}});
    }
    if (auto s = device.submit(uploads); !s) return s.error();
    return b;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = p3_render::parseOptions(argc, argv);
    if (auto* exit = std::get_if<p3_render::OptionsExit>(&parsed)) {
        std::fprintf(exit->status == 0 ? stdout : stderr, "%s%s\n",
                     exit->status == 0 ? "" : "p3_render: ", exit->message.c_str());
        return exit->status;
    }
    const p3_render::Options options = std::get<p3_render::Options>(std::move(parsed));
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const char* const line_start = terminal ? "\r\033[K" : "";
    const auto progress = [&](const char* step) {
        if (terminal) std::fprintf(stderr, "\r\033[Kp3_render: %s", step);
    };
    const auto refuse = [&](const std::string& message, int status) {
        std::fprintf(stderr, "%sp3_render: %s\n", line_start, message.c_str());
        return status;
    };

    const double aspect = static_cast<double>(options.width) / options.height;
    p3_render::Camera camera = p3_render::defaultCamera(options.scene, aspect);
    if (options.eye) camera.eye = *options.eye;
    if (options.target) camera.target = *options.target;
    if (options.fov_deg) camera.fov_deg = *options.fov_deg;
    if (options.eye || options.target || options.fov_deg) camera.fixed.reset();
    const auto view = p3_render::viewRotation(camera);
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

    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.depth.fs_depth = true;
    pd.sample_count = options.samples;
    // Only the pipelines the scene draws with: each costs a compilation.
    const auto pipeline = [&](p3_rhi::PrimitiveTopology topology, bool used) -> p3_vulkan::Result<p3_rhi::PipelineId> {
        if (!used) return p3_rhi::PipelineId{};
        pd.topology = topology;
        return device.createProjectivePipeline(pd);
    };
    const auto surfaces = pipeline(p3_rhi::PrimitiveTopology::triangle_list, !scene.indices.empty());
    if (!surfaces) return fail(surfaces.error());
    const auto lines = pipeline(p3_rhi::PrimitiveTopology::geodesic_list, !scene.segments.empty());
    if (!lines) return fail(lines.error());
    const auto color = device.createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(options.width, options.height));
    if (!color) return fail(color.error());
    const auto depth = device.createImage(p3_rhi::ImageDescriptor::init2D(
        p3_rhi::Format::depth32_float, options.width, options.height, p3_rhi::ImageUsage::depth_stencil_attachment));
    if (!depth) return fail(depth.error());
    const auto buffers_made = upload(device, scene);
    if (!buffers_made) return fail(buffers_made.error());
    const SceneBuffers& buffers = buffers_made.value();

    // The commands of a frame; only the camera they upload changes.
    PGL4 transform = PGL4::identity();
    const std::array<p3_rhi::ImageId, 1> targets = {color.value()};
    const std::array<p3_rhi::ImageId, 2> pass_writes = {color.value(), depth.value()};
    const auto& bg = scene.background;
    std::vector<p3_rhi::GpuCommand> setup = {
        {p3_rhi::P3UploadPgl4Command{buffers.camera, std::span(&transform, 1)}},
        {p3_rhi::BindUniformCommand{buffers.camera, 0, sizeof(PGL4), 0}},
    };
    std::vector<p3_rhi::GpuCommand> draw = {
        {p3_rhi::BeginPassCommand{targets, depth.value()}},
        // Inside the pass: a multisampled pass starts undefined.
        {p3_rhi::ClearCommand{color.value(), bg[0], bg[1], bg[2], bg[3], 1.0f}},
    };
    if (!scene.indices.empty()) {
        setup.push_back({p3_rhi::BindUniformCommand{buffers.lighting, 0, sizeof(p3_vulkan::SurfaceLighting), 4}});
        draw.push_back({p3_rhi::DrawCommand{surfaces.value(), buffers.vertices, buffers.indices, buffers.camera,
                                            buffers.positions, static_cast<std::uint32_t>(scene.indices.size()), 1}});
    }
    if (!scene.segments.empty()) draw.push_back({lines.value()});
    for (std::size_t k = 0; k < scene.segments.size(); ++k) {
        const auto& s = scene.segments[k];
        draw.push_back({p3_rhi::P3RenderGeodesicsCommand{
            buffers.segments[k], static_cast<std::uint32_t>(s.pairs.size()), s.color[0], s.color[1], s.color[2]}});
    }
    draw.push_back({p3_rhi::EndPassCommand{}});

    std::vector<std::uint16_t> texels(std::size_t{options.width} * options.height * 4);
    std::vector<std::uint16_t> strip;
    std::vector<double> frame_ms;
    std::string written;
    for (std::uint32_t f = 0; f < options.frames; ++f) {
        const p3_render::Camera at = options.frames == 1 ? camera
                                                         : p3_render::cameraOnPath(camera, std::get<PGL4>(view),
                                                                                   options.path, f, options.frames);
        transform = p3_render::cameraTransform(at, aspect);
        p3_rhi::FrameGraph frame = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        if (frame.addPass({"camera", {}, {}, setup, p3_rhi::PassType::clear}) != p3_rhi::AllocError::none ||
            frame.addPass({"scene", {}, pass_writes, draw, p3_rhi::PassType::geometry}) != p3_rhi::AllocError::none) {
            return refuse("out of memory", 1);
        }
        progress("drawing");
        const auto start = std::chrono::steady_clock::now();
        const p3_vulkan::Status ran = device.execute(frame);
        frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!ran) return fail(ran.error());

        progress("reading the picture back");
        if (const auto read = device.readImage(color.value(), std::as_writable_bytes(std::span(texels))); !read) {
            return fail(read.error());
        }
        if (options.strip) {
            p3_render::placeInStrip(texels, options.width, options.height, f, options.frames, strip);
            continue;
        }
        progress("writing the PNG");
        written = options.frames == 1 ? options.output : p3_render::numberedPath(options.output, f);
        if (const auto why = p3_render::writePicture(written, options.width, options.height, texels, options.srgb8)) {
            return refuse(*why, 1);
        }
    }
    std::uint32_t picture_width = options.width;
    if (options.strip) {
        progress("writing the PNG");
        written = options.output;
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
        std::fprintf(stderr,
                     "%sp3_render: wrote %u frames (%u×%u) %s %s; per frame: median %.1f ms, %.1f to %.1f ms on %.*s\n",
                     line_start, options.frames, options.width, options.height, options.strip ? "as" : "up to",
                     written.c_str(), median(frame_ms), *std::min_element(frame_ms.begin(), frame_ms.end()),
                     *std::max_element(frame_ms.begin(), frame_ms.end()), static_cast<int>(name.size()), name.data());
    }
    if (options.validation && device.validationMessageCount() != 0) {
        std::fprintf(stderr, "p3_render: %llu validation messages; the first: %s\n",
                     static_cast<unsigned long long>(device.validationMessageCount()),
                     device.firstValidationMessage().c_str());
        return 1;
    }
    return 0;
}
