/*
 * Puts a Scene on the device once. The camera buffer is always made; surface buffers (positions,
 * vertices, indices, lighting) are made only when the scene has indices, and there is one position
 * buffer per set of segments. All position uploads go in a single submit, and only the pipelines
 * the scene uses are compiled. Each frame, addPasses stores the transform and image ids in
 * members, rebuilds setup_ and draw_, and adds a "camera" pass that uploads and binds the
 * transform, then a "scene" pass that clears and draws. The graph's passes use those member lists,
 * so a later addPasses call or a move of this object changes what they refer to.
 */
#include "scene_gpu.hpp"

#include <span>
#include <string>

namespace p3_render {

namespace {

std::span<const std::byte> bytesOf(const auto& values) { return std::as_bytes(std::span(values)); }

}  // namespace

p3_vulkan::Result<SceneOnDevice> SceneOnDevice::create(p3_vulkan::Device& device, const Scene& scene,
                                                       p3_rhi::Format color_format, std::uint32_t samples) {
    SceneOnDevice s;
    s.background_ = scene.background;
    // Stores the new buffer's id in out, or passes on the device's error.
    const auto make = [&](const p3_rhi::BufferDescriptor& d, p3_rhi::BufferId& out) -> p3_vulkan::Status {
        auto made = device.createBuffer(d);
        if (!made) return made.error();
        out = made.value();
        return p3_vulkan::Done{};
    };
    // The same limit is applied to points and to indices alike.
    const auto check = [](std::size_t count, const char* what) -> p3_vulkan::Status {
        if (count <= p3_rhi::BufferDescriptor::MAX_P3_POSITIONS) return p3_vulkan::Done{};
        return p3_vulkan::Error{p3_vulkan::ErrorCode::limit_exceeded,
                                std::string("the scene has more ") + what + " than one buffer holds"};
    };
    std::vector<p3_rhi::GpuCommand> uploads;
    // Made for every scene, even one with nothing to draw.
    if (auto r = make(p3_rhi::BufferDescriptor::initP3Transforms(1), s.camera_); !r) return r.error();
    // A scene with positions but no indices gets no surface buffers and no surface pipeline.
    if (!scene.indices.empty()) {
        if (auto r = check(scene.positions.size(), "points"); !r) return r.error();
        if (auto r = check(scene.indices.size(), "indices"); !r) return r.error();
        const auto points = static_cast<std::uint32_t>(scene.positions.size());
        // Computed in 64 bits so that large counts cannot wrap.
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
        // Every make in the list runs before the loop checks any of them, so all four buffers are
        // attempted before a failure is returned.
        for (auto r : {make(p3_rhi::BufferDescriptor::initP3Positions(points), s.positions_),
                       make(vertices, s.vertices_), make(indices, s.indices_),
                       make(p3_rhi::BufferDescriptor::initUniform(sizeof(p3_vulkan::SurfaceLighting)), s.lighting_)}) {
            if (!r) return r.error();
        }
        // Positions travel as a command in the submit below, while the vertices, indices and
        // lighting are written directly.
        uploads.push_back({p3_rhi::P3UploadPositionsCommand{s.positions_, scene.positions}});
        for (auto r : {device.writeBuffer(s.vertices_, 0, bytesOf(scene.vertices)),
                       device.writeBuffer(s.indices_, 0, bytesOf(scene.indices)),
                       device.writeBuffer(s.lighting_, 0, std::as_bytes(std::span(&scene.lighting, 1)))}) {
            if (!r) return r.error();
        }
        // From here on, a nonzero index_count_ is what selects the surface path.
        s.index_count_ = static_cast<std::uint32_t>(scene.indices.size());
    }
    // Each set's colour is kept with its buffer for the per-frame draw.
    for (const Segments& segments : scene.segments) {
        if (auto r = check(segments.pairs.size(), "points"); !r) return r.error();
        p3_rhi::BufferId id{};
        const auto count = static_cast<std::uint32_t>(segments.pairs.size());
        if (auto r = make(p3_rhi::BufferDescriptor::initP3Positions(count), id); !r) return r.error();
        s.segments_.push_back({id, count, segments.color});
        uploads.push_back({p3_rhi::P3UploadPositionsCommand{id, segments.pairs}});
    }
    // A scene with neither surfaces nor segments submits an empty list.
    if (auto r = device.submit(uploads); !r) return r.error();

    // One descriptor serves both pipelines; only the topology differs between them.
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.depth.fs_depth = true;
    pd.sample_count = samples;
    pd.color_format = color_format;
    // Only the pipelines the scene draws with: each costs a compilation.
    if (s.index_count_ != 0) {
        pd.topology = p3_rhi::PrimitiveTopology::triangle_list;
        auto made = device.createProjectivePipeline(pd);
        if (!made) return made.error();
        s.surfaces_ = made.value();
    }
    if (!s.segments_.empty()) {
        pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
        auto made = device.createProjectivePipeline(pd);
        if (!made) return made.error();
        s.lines_ = made.value();
    }
    return s;
}

p3_rhi::AllocError SceneOnDevice::addPasses(p3_rhi::FrameGraph& graph, const p3_kernel::PGL4& transform,
                                            p3_rhi::ImageId color, p3_rhi::ImageId depth) {
    // Copied into a member so that the span in the upload command stays valid after this call
    // returns; the same reason holds for targets_ and writes_.
    transform_ = transform;
    targets_ = {color};
    writes_ = {color, depth};
    const auto& bg = background_;
    setup_ = {
        {p3_rhi::P3UploadPgl4Command{camera_, std::span(&transform_, 1)}},
        {p3_rhi::BindUniformCommand{camera_, 0, sizeof(p3_kernel::PGL4), 0}},
    };
    draw_ = {
        {p3_rhi::BeginPassCommand{targets_, depth}},
        // Inside the pass: a multisampled pass starts undefined.
        {p3_rhi::ClearCommand{color, bg[0], bg[1], bg[2], bg[3], 1.0f}},
    };
    // Lighting is bound only when there are surfaces to draw, after the camera.
    if (index_count_ != 0) {
        setup_.push_back({p3_rhi::BindUniformCommand{lighting_, 0, sizeof(p3_vulkan::SurfaceLighting), 4}});
        draw_.push_back({p3_rhi::DrawCommand{surfaces_, vertices_, indices_, camera_, positions_, index_count_, 1}});
    }
    // The line pipeline is added once, ahead of every segment draw that follows.
    if (!segments_.empty()) draw_.push_back({lines_});
    for (const Segment& s : segments_) {
        draw_.push_back({p3_rhi::P3RenderGeodesicsCommand{s.buffer, s.count, s.color[0], s.color[1], s.color[2]}});
    }
    draw_.push_back({p3_rhi::EndPassCommand{}});
    // The camera pass writes no images; if adding it fails, the scene pass is not added.
    if (const auto e = graph.addPass({"camera", {}, {}, setup_, p3_rhi::PassType::clear});
        e != p3_rhi::AllocError::none) {
        return e;
    }
    // The only pass that writes color and depth.
    return graph.addPass({"scene", {}, writes_, draw_, p3_rhi::PassType::geometry});
}

}  // namespace p3_render
