// Rows surfaces/<pipeline>/samples:<n>: one frame of a 100,000-triangle mesh at 1920×1080, cleared, drawn and
// waited for, by the projective pipeline (both representatives in double precision, lit, fogged, Fubini–Study
// depth) and by a plain single-precision pipeline (one representative, one float matrix, a flat colour); and
// loadMesh/glb_100k, the same mesh read from a binary glTF file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p3_kernel/camera.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_mesh/generate.hpp"
#include "p3_mesh/load.hpp"
#include "p3_mesh/model_mesh.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/lighting.hpp"

namespace p3_bench {

namespace {

// SPIR-V words for the vertex stage of the plain pipeline, paired with plain_frag in the shader
// set passed to createGraphicsPipeline.
constexpr std::uint32_t plain_vert[] = {
#include "plain_vert.spv.inc"
};
constexpr std::uint32_t plain_frag[] = {
#include "plain_frag.spv.inc"
};

// Size of both the colour and depth images, and the aspect ratio of the perspective: 1920 / 1080 ≈
// 1.778.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// Holds the device and every resource that all four frame rows share; surfaceBench builds it once,
// and each row only adds its own pipeline.
struct SurfaceBench {
    p3_vulkan::Device device;
    std::uint32_t index_count = 0;
    // The projective draw reads points, transform, attributes and lighting; the plain draw reads
    // floats and camera; both read indices.
    p3_rhi::BufferId points, indices, attributes, floats, transform, lighting, camera;
    p3_rhi::ImageId color, depth;
};

// Creates a device-local buffer sized to the span's bytes and writes the span into it at offset 0;
// for example, 300,000 indices at stride 4 give 1,200,000 bytes.
template <class T>
p3_rhi::BufferId filled(p3_vulkan::Device& device, std::span<const T> values, std::uint64_t stride,
                        p3_rhi::BufferType type, p3_rhi::Format format) {
    const p3_rhi::BufferId b =
        device.createBuffer({values.size_bytes(), stride, type, format, p3_rhi::HeapType::device_local, false}).value();
    (void)device.writeBuffer(b, 0, std::as_bytes(values));
    return b;
}

SurfaceBench* surfaceBench() {
    // A function-local static, so the lambda runs once on the first call and later rows reuse its
    // result; a nullopt from any failed step makes every row skip.
    static std::optional<SurfaceBench> bench = []() -> std::optional<SurfaceBench> {
        auto made = p3_vulkan::Device::create({});
        if (!made) return std::nullopt;
        // A torus of 100,000 triangles, 400 km across, 0.1 rad ahead of the eye.
        const p3_mesh::ModelMesh model = p3_mesh::makeTorus(150e3, 50e3, 500, 100);
        p3_mesh::Placement placement;
        placement.isometry = p3_kernel::pglTranslateElliptic(0.0, 0.0, -1.0, 0.1);
        auto placed = p3_mesh::placeModel(model, placement, "torus");
        // placeModel returns a variant; anything other than a Mesh ends setup with nullopt.
        if (!std::holds_alternative<p3_mesh::Mesh>(placed)) return std::nullopt;
        const p3_mesh::Mesh& mesh = std::get<p3_mesh::Mesh>(placed);
        // The nine resource handles start empty and are assigned below, once the device is inside
        // b.
        SurfaceBench b{std::move(made).value(),
                       static_cast<std::uint32_t>(mesh.indices.size()),
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {}};
        p3_vulkan::Device& d = b.device;
        std::vector<p3_vulkan::SurfaceVertex> attributes(mesh.positions.size());
        std::vector<std::array<float, 4>> floats(mesh.positions.size());
        // Narrows each double position to a float copy for the plain pipeline; planes are copied
        // only when the mesh has them, and otherwise attributes keep their default plane.
        for (std::size_t k = 0; k < mesh.positions.size(); ++k) {
            const p3_kernel::HomVec4& p = mesh.positions[k];
            floats[k] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                         static_cast<float>(p.w)};
            if (!mesh.planes.empty()) {
                const p3_kernel::HomVec4& n = mesh.planes[k];
                attributes[k].plane = {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z),
                                       static_cast<float>(n.w)};
            }
        }
        // Created empty, with room for the positions; the data arrives through the upload command
        // at the end rather than through writeBuffer.
        b.points =
            d.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(static_cast<std::uint32_t>(mesh.positions.size())))
                .value();
        b.indices = filled(d, std::span(mesh.indices), 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint);
        b.attributes = filled(d, std::span<const p3_vulkan::SurfaceVertex>(attributes),
                              sizeof(p3_vulkan::SurfaceVertex), p3_rhi::BufferType::vertex, p3_rhi::Format::undefined);
        b.floats = filled(d, std::span<const std::array<float, 4>>(floats), 16, p3_rhi::BufferType::vertex,
                          p3_rhi::Format::rgba32_float);
        // Vertical field of view 1.0, aspect 1920/1080, near 0.01, far 10; the same matrix goes to
        // the projective transform buffer in double and to the camera uniform in float.
        const p3_kernel::PGL4 view = p3_kernel::pglPerspective(1.0, double{kWidth} / kHeight, 0.01, 10.0);
        b.transform = d.createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
        // The 16 entries keep view's order; 16 floats are the 64 bytes that frame binds for the
        // plain pipeline.
        std::array<float, 16> m{};
        for (std::size_t k = 0; k < 16; ++k) m[k] = static_cast<float>(view.data[k]);
        b.camera = d.createBuffer(p3_rhi::BufferDescriptor::initUniform(sizeof m)).value();
        (void)d.writeBuffer(b.camera, 0, std::as_bytes(std::span(m)));
        p3_vulkan::SurfaceLighting lighting;
        lighting.ambient = {0.2f, 0.2f, 0.2f, 0.0f};
        lighting.fog = {0.1f, 0.1f, 0.2f, 1.0f};
        // Only the first light_count entries of lights are filled here.
        lighting.light_count = 2;
        lighting.lights[0] = p3_vulkan::pointLight({0.3, 0.3, -0.05, 1.0}, {1.0f, 1.0f, 1.0f}, 0.02f);
        lighting.lights[1] = p3_vulkan::pointLight({-0.3, 0.1, -0.2, 1.0}, {1.0f, 0.5f, 0.2f}, 0.02f);
        b.lighting = d.createBuffer(p3_rhi::BufferDescriptor::initUniform(sizeof lighting)).value();
        (void)d.writeBuffer(b.lighting, 0, std::as_bytes(std::span(&lighting, 1)));
        b.color = d.createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(kWidth, kHeight)).value();
        b.depth = d.createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, kWidth, kHeight,
                                                                p3_rhi::ImageUsage::depth_stencil_attachment))
                      .value();
        // Both commands only view mesh.positions and view, which are local to this lambda, so the
        // upload is submitted before the lambda returns.
        const p3_rhi::GpuCommand upload[] = {{p3_rhi::P3UploadPositionsCommand{b.points, mesh.positions}},
                                             {p3_rhi::P3UploadPgl4Command{b.transform, std::span(&view, 1)}}};
        if (!d.submit(upload)) return std::nullopt;
        return b;
    }();
    // Points into the static optional, so the address stays valid for the whole run; nullptr when
    // setup failed.
    return bench ? &*bench : nullptr;
}

// Builds one pipeline per row outside the timed loop, so each timed iteration is one submit of the
// five recorded commands.
void frame(benchmark::State& state, bool projective, std::uint32_t samples) {
    SurfaceBench* b = surfaceBench();
    if (b == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    p3_vulkan::Device& d = b->device;
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = projective ? p3_rhi::PipelineType::p3_projective : p3_rhi::PipelineType::graphics;
    pd.depth.fs_depth = projective;
    pd.sample_count = samples;
    const std::array<p3_vulkan::BindingKind, 1> camera_binding = {p3_vulkan::BindingKind::uniform_buffer};
    const auto pipeline = projective ? d.createProjectivePipeline(pd)
                                     : d.createGraphicsPipeline(
                                           pd, {plain_vert, plain_frag, p3_rhi::Format::rgba32_float, camera_binding});
    if (!pipeline) {
        state.SkipWithError(pipeline.error().message.c_str());
        return;
    }
    const p3_rhi::ImageId colors[] = {b->color};
    // The projective pipeline reads the whole lighting struct at slot 4; the plain one reads the
    // 64-byte float matrix at slot 0.
    const p3_rhi::GpuCommand bind =
        projective
            ? p3_rhi::GpuCommand{p3_rhi::BindUniformCommand{b->lighting, 0, sizeof(p3_vulkan::SurfaceLighting), 4}}
            : p3_rhi::GpuCommand{p3_rhi::BindUniformCommand{b->camera, 0, 64, 0}};
    // The plain draw passes the float positions as its vertex buffer and no transform or points
    // buffers; the projective draw takes the attributes, the PGL4 transform and the double
    // positions.
    const p3_rhi::GpuCommand draw =
        projective ? p3_rhi::GpuCommand{p3_rhi::DrawCommand{pipeline.value(), b->attributes, b->indices, b->transform,
                                                            b->points, b->index_count, 1}}
                   : p3_rhi::GpuCommand{
                         p3_rhi::DrawCommand{pipeline.value(), b->floats, b->indices, {}, {}, b->index_count, 1}};
    // The bind comes before the pass begins; the clear sets colour and depth, then the draw runs
    // and the pass ends.
    const std::array<p3_rhi::GpuCommand, 5> commands = {
        bind, p3_rhi::GpuCommand{p3_rhi::BeginPassCommand{colors, b->depth}},
        p3_rhi::GpuCommand{p3_rhi::ClearCommand{b->color, 0.02f, 0.02f, 0.05f, 1.0f, 1.0f}}, draw,
        p3_rhi::GpuCommand{p3_rhi::EndPassCommand{}}};
    for (auto _ : state) {
        // The first failed submit ends the row with the device's message instead of timing a
        // broken frame.
        if (const p3_vulkan::Status s = d.submit(commands); !s) {
            state.SkipWithError(s.error().message.c_str());
            return;
        }
    }
    // Three indices per triangle: 300,000 indices report 100,000 triangles.
    state.counters["triangles"] = static_cast<double>(b->index_count / 3);
}

// Every iteration opens and parses the file anew, so the time covers reading as well as decoding;
// P3_SAMPLE_MESH_DIR comes from the build.
void loadGlb(benchmark::State& state) {
    const std::string path = std::string(P3_SAMPLE_MESH_DIR) + "/torus_100k.glb";
    std::size_t bytes = 0, triangles = 0;
    for (auto _ : state) {
        auto loaded = p3_mesh::loadMesh(path, p3_mesh::Placement{});
        if (const auto* e = std::get_if<p3_mesh::MeshError>(&loaded)) {
            state.SkipWithError(e->message.c_str());
            return;
        }
        const p3_mesh::Mesh& m = std::get<p3_mesh::Mesh>(loaded);
        triangles = m.indices.size() / 3;
        // Estimates the loaded size from element counts: positions and planes at sizeof(HomVec4)
        // each, colours at 16 bytes, uvs at 8 and indices at 4; the counter uses the last
        // iteration's mesh.
        bytes = m.positions.size() * sizeof(p3_kernel::HomVec4) + m.planes.size() * sizeof(p3_kernel::HomVec4) +
                m.colors.size() * 16 + m.uvs.size() * 8 + m.indices.size() * 4;
        // Keeps the compiler from discarding the load as unused.
        benchmark::DoNotOptimize(m.positions.data());
    }
    state.counters["bytes_per_triangle"] = static_cast<double>(bytes) / static_cast<double>(triangles);
}

}  // namespace

// Registers four frame rows, one for each pair of sample count (1 or 4) and pipeline, such as
// surfaces/plain/samples:4, plus the load row, all in milliseconds of real time so that GPU waits
// are counted.
void registerSurfaceRows() {
    for (const std::uint32_t samples : {1u, 4u}) {
        for (const bool projective : {true, false}) {
            const std::string name = std::string("surfaces/") + (projective ? "projective" : "plain") +
                                     "/samples:" + std::to_string(samples);
            benchmark::RegisterBenchmark(name.c_str(), frame, projective, samples)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("loadMesh/glb_100k", loadGlb)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace p3_bench
