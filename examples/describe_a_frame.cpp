// Describe one frame of two passes: upload transformations and points, then draw.
//
// The description talks to no device: it is plain data that a renderer reads.
// Commands only view the arrays they upload, so those arrays must outlive the
// frame graph; the graph itself owns just its list of passes, obtained through
// the memory resource it is given.

#include <p3_kernel/builders.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_rhi/frame_graph.hpp>
#include <p3_rhi/gpu_command.hpp>
#include <p3_rhi/pipeline.hpp>
#include <p3_rhi/resources.hpp>

#include <array>
#include <cstdio>
#include <memory_resource>

int main() {
    using namespace p3_rhi;
    using p3_kernel::HomVec4;
    using p3_kernel::PGL4;

    // Resources, as a renderer would create them from these descriptors.
    const BufferDescriptor positions_desc = BufferDescriptor::initP3Positions(3);
    const BufferDescriptor transforms_desc = BufferDescriptor::initP3Transforms(1);
    const ImageDescriptor target_desc = ImageDescriptor::initP3RenderTarget(1920, 1080);
    const BufferId positions{1, 1};
    const BufferId transforms{2, 1};
    const std::array<ImageId, 1> target = {ImageId{3, 1}};

    // The data to upload; it must outlive every use of the commands below.
    const std::array<PGL4, 1> model = {p3_kernel::pglTranslate(0.0, 0.0, -5.0)};
    const std::array<HomVec4, 3> triangle = {HomVec4::fromCartesian(0, 1, 0), HomVec4::fromCartesian(-1, -1, 0),
                                             HomVec4::fromCartesian(1, -1, 0)};

    const std::array<GpuCommand, 2> upload = {
        GpuCommand{P3UploadPgl4Command{transforms, model}},
        GpuCommand{P3UploadPositionsCommand{positions, triangle}},
    };
    const std::array<GpuCommand, 5> draw = {
        GpuCommand{BeginPassCommand{target, std::nullopt}},
        GpuCommand{ClearCommand{target[0], 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}},
        GpuCommand{PipelineId::p3Projective(1)},
        GpuCommand{DrawCommand{PipelineId::p3Projective(1), BufferId{}, BufferId{}, transforms, positions, 3, 1}},
        GpuCommand{EndPassCommand{}},
    };

    FrameGraph graph = FrameGraph::init(*std::pmr::new_delete_resource());
    if (graph.addPass({"upload", {}, {}, upload, PassType::p3_fs_compute}) != AllocError::none ||
        graph.addPass({"geometry", {}, target, draw, PassType::geometry}) != AllocError::none) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    graph.advanceFrame();

    std::printf("render target %ux%u, %u bytes per texel; positions buffer %llu bytes, transforms %llu bytes\n",
                target_desc.width, target_desc.height, size(target_desc.format),
                static_cast<unsigned long long>(positions_desc.size),
                static_cast<unsigned long long>(transforms_desc.size));
    std::printf("frame %llu has %u passes:\n", static_cast<unsigned long long>(graph.frame_index()), graph.passCount());
    for (const FramePass& pass : graph.passes()) {
        std::printf("  %.*s: %zu commands\n", static_cast<int>(pass.name.size()), pass.name.data(),
                    pass.commands.size());
    }
    return 0;
}
