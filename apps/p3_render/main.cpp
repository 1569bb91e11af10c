// p3_render: draws a scene of P³ on a Vulkan device and writes it as a 16-bit PNG.
//
// The scene: the edges of a cube and the twisted cubic (t, t², t³), seen by a projective camera whose eye sits
// inside the cube, so that the edges behind the eye run through the plane at infinity and come back into the
// picture from the opposite side; Fubini–Study depth decides what is in front.
//
//   p3_render [--width=N] [--height=N] [--output=PATH] [--validation]

#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/png.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;

struct Options {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string output = "p3_render.png";
    bool validation = false;
};

constexpr const char* usage = "usage: p3_render [--width=N] [--height=N] [--output=PATH] [--validation]";

bool parseSize(std::string_view text, std::uint32_t& out) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v == 0 || v > 16384) return false;
    out = v;
    return true;
}

// Rotation about the y axis, then about the x axis, as row-major 4×4.
PGL4 turn(double about_y, double about_x) {
    const double cy = std::cos(about_y), sy = std::sin(about_y), cx = std::cos(about_x), sx = std::sin(about_x);
    const PGL4 ry = PGL4::fromRowMajor({{{cy, 0, sy, 0}, {0, 1, 0, 0}, {-sy, 0, cy, 0}, {0, 0, 0, 1}}});
    const PGL4 rx = PGL4::fromRowMajor({{{1, 0, 0, 0}, {0, cx, -sx, 0}, {0, sx, cx, 0}, {0, 0, 0, 1}}});
    return rx * ry;
}

// A camera at z = eye_z looking down −z: clip x and y are scaled by `focal`, w is the distance along the view
// (negative behind the eye), and z = w/2 (Fubini–Study depth replaces it).
PGL4 camera(double focal, double aspect, double eye_z) {
    return PGL4::fromRowMajor(
        {{{focal / aspect, 0, 0, 0}, {0, focal, 0, 0}, {0, 0, -0.5, 0.5 * eye_z}, {0, 0, -1, eye_z}}});
}

std::vector<HomVec4> cubeEdges() {
    std::vector<HomVec4> pairs;
    for (int a = 0; a < 8; ++a) {
        for (int axis = 0; axis < 3; ++axis) {
            const int b = a ^ (1 << axis);
            if (b < a) continue;
            const auto corner = [](int k) {
                return HomVec4{k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0, 1.0};
            };
            pairs.push_back(corner(a));
            pairs.push_back(corner(b));
        }
    }
    return pairs;
}

std::vector<HomVec4> twistedCubic(int segments) {
    std::vector<HomVec4> pairs;
    const auto at = [](double t) { return HomVec4{0.9 * t, 0.9 * t * t - 0.5, 0.6 * t * t * t, 1.0}; };
    for (int k = 0; k < segments; ++k) {
        const double t0 = -1.4 + 2.8 * k / segments, t1 = -1.4 + 2.8 * (k + 1) / segments;
        pairs.push_back(at(t0));
        pairs.push_back(at(t1));
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        bool ok = true;
        if (arg.starts_with("--width=")) {
            ok = parseSize(arg.substr(8), options.width);
        } else if (arg.starts_with("--height=")) {
            ok = parseSize(arg.substr(9), options.height);
        } else if (arg.starts_with("--output=") && arg.size() > 9) {
            options.output = std::string(arg.substr(9));
        } else if (arg == "--validation") {
            options.validation = true;
        } else if (arg == "--help") {
            std::printf("%s\n", usage);
            return 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "p3_render: unrecognized argument: %s\n%s\n", argv[i], usage);
            return 2;
        }
    }
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const auto progress = [&](const char* step) {
        if (terminal) std::fprintf(stderr, "\r\033[Kp3_render: %s", step);
    };

    progress("opening the device");
    auto made = p3_vulkan::Device::create({.validation = options.validation, .device_name = {}});
    if (!made) {
        std::fprintf(stderr, "%sp3_render: %s\n", terminal ? "\r\033[K" : "", made.error().message.c_str());
        return 1;
    }
    p3_vulkan::Device& device = made.value();
    const auto fail = [&](const p3_vulkan::Error& e) {
        std::fprintf(stderr, "%sp3_render: %s\n", terminal ? "\r\033[K" : "", e.message.c_str());
        return 1;
    };

    progress("preparing the scene");
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    pd.depth.fs_depth = true;
    const auto pipeline = device.createProjectivePipeline(pd);
    if (!pipeline) return fail(pipeline.error());
    const auto color = device.createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(options.width, options.height));
    if (!color) return fail(color.error());
    const auto depth = device.createImage(p3_rhi::ImageDescriptor::init2D(
        p3_rhi::Format::depth32_float, options.width, options.height, p3_rhi::ImageUsage::depth_stencil_attachment));
    if (!depth) return fail(depth.error());

    const double aspect = static_cast<double>(options.width) / options.height;
    const PGL4 view = camera(0.9, aspect, 1.45) * turn(0.7, 0.45);
    const std::vector<HomVec4> cube = cubeEdges();
    const std::vector<HomVec4> cubic = twistedCubic(240);
    const auto points = [&](const std::vector<HomVec4>& p) {
        return device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(static_cast<std::uint32_t>(p.size())));
    };
    const auto cube_buffer = points(cube);
    const auto cubic_buffer = points(cubic);
    const auto view_buffer = device.createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1));
    for (const auto* r : {&cube_buffer, &cubic_buffer, &view_buffer}) {
        if (!*r) return fail(r->error());
    }

    // What the passes write: a pass touches only the images it declares.
    const std::array<p3_rhi::ImageId, 1> targets = {color.value()};
    const std::array<p3_rhi::ImageId, 2> pass_writes = {color.value(), depth.value()};
    const p3_rhi::GpuCommand setup[] = {
        {p3_rhi::P3UploadPositionsCommand{cube_buffer.value(), cube}},
        {p3_rhi::P3UploadPositionsCommand{cubic_buffer.value(), cubic}},
        {p3_rhi::P3UploadPgl4Command{view_buffer.value(), std::span(&view, 1)}},
        {p3_rhi::ClearCommand{color.value(), 0.02f, 0.02f, 0.05f, 1.0f, 1.0f}},
        {p3_rhi::ClearCommand{depth.value(), 0, 0, 0, 0, 1.0f}},
        {p3_rhi::BindUniformCommand{view_buffer.value(), 0, sizeof(PGL4), 0}},
    };
    const p3_rhi::GpuCommand draw[] = {
        {p3_rhi::BeginPassCommand{targets, depth.value()}},
        {pipeline.value()},
        {p3_rhi::P3RenderGeodesicsCommand{cube_buffer.value(), static_cast<std::uint32_t>(cube.size()), 1.0f, 0.8f,
                                          0.3f}},
        {p3_rhi::P3RenderGeodesicsCommand{cubic_buffer.value(), static_cast<std::uint32_t>(cubic.size()), 0.3f, 0.7f,
                                          1.0f}},
        {p3_rhi::EndPassCommand{}},
    };
    p3_rhi::FrameGraph frame = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    if (frame.addPass({"setup", {}, pass_writes, setup, p3_rhi::PassType::clear}) != p3_rhi::AllocError::none ||
        frame.addPass({"geodesics", {}, pass_writes, draw, p3_rhi::PassType::p3_geodesic}) !=
            p3_rhi::AllocError::none) {
        std::fprintf(stderr, "p3_render: out of memory\n");
        return 1;
    }

    progress("drawing");
    const auto start = std::chrono::steady_clock::now();
    const p3_vulkan::Status ran = device.execute(frame);
    const auto frame_time = std::chrono::steady_clock::now() - start;
    frame.deinit();
    if (!ran) return fail(ran.error());

    progress("reading the picture back");
    std::vector<std::uint16_t> texels(std::size_t{options.width} * options.height * 4);
    if (const auto read = device.readImage(color.value(), std::as_writable_bytes(std::span(texels))); !read) {
        return fail(read.error());
    }
    progress("writing the PNG");
    if (const auto written = p3_vulkan::writePngRgba16(options.output, options.width, options.height, texels);
        !written) {
        return fail(written.error());
    }
    const auto ms = std::chrono::duration<double, std::milli>(frame_time).count();
    std::fprintf(stderr, "%sp3_render: wrote %s (%u×%u; the frame took %.1f ms on %.*s)\n", terminal ? "\r\033[K" : "",
                 options.output.c_str(), options.width, options.height, ms, static_cast<int>(device.name().size()),
                 device.name().data());
    if (options.validation && device.validationMessageCount() != 0) {
        std::fprintf(stderr, "p3_render: %llu validation messages; the last: %s\n",
                     static_cast<unsigned long long>(device.validationMessageCount()),
                     device.lastValidationMessage().c_str());
        return 1;
    }
    return 0;
}
