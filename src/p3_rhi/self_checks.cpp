// Exact assertions throughout; each check ends at its first failure.

#include "p3_rhi/self_checks.hpp"

#include <array>

#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/format.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_rhi/pipeline.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_rhi {
namespace {

using selfcheck::CheckContext;
using selfcheck::CheckError;
using selfcheck::expect;

// Expects the byte size of each format: 4 for four 8-bit channels, 16 for four 32-bit floats, 32
// for four doubles and 128 for sixteen doubles; the buffer checks below rely on the last two.
CheckError formatSizes(CheckContext& ctx) {
    P3_TRY(ctx, expect(size(Format::rgba8_unorm) == 4));
    P3_TRY(ctx, expect(size(Format::rgba32_float) == 16));
    P3_TRY(ctx, expect(size(Format::depth32_float) == 4));
    P3_TRY(ctx, expect(size(Format::homvec4_f64) == 32));
    P3_TRY(ctx, expect(size(Format::pgl4_f64) == 128));
    return CheckError::none;
}

// Only the homvec4 and pgl4 double formats count as P³; a plain four-float format must not, though
// it also has four components.
CheckError formatP3Detection(CheckContext& ctx) {
    P3_TRY(ctx, expect(isP3(Format::homvec4_f64)));
    P3_TRY(ctx, expect(isP3(Format::pgl4_f64)));
    P3_TRY(ctx, expect(!isP3(Format::rgba32_float)));
    return CheckError::none;
}

// A positions buffer for 1000 points is sized 1000 × 32 bytes = 32,000, the homvec4_f64 size per
// point, and must be dynamic.
CheckError bufferP3Positions(CheckContext& ctx) {
    const BufferDescriptor desc = BufferDescriptor::initP3Positions(1000);
    P3_TRY(ctx, expect(desc.type == BufferType::p3_positions));
    P3_TRY(ctx, expect(desc.format == Format::homvec4_f64));
    P3_TRY(ctx, expect(desc.size == 32'000));
    P3_TRY(ctx, expect(desc.dynamic));
    return CheckError::none;
}

// A transforms buffer holds one pgl4_f64 per transform: 100 × 128 bytes = 12,800.
CheckError bufferP3Transforms(CheckContext& ctx) {
    const BufferDescriptor desc = BufferDescriptor::initP3Transforms(100);
    P3_TRY(ctx, expect(desc.type == BufferType::p3_transforms));
    P3_TRY(ctx, expect(desc.format == Format::pgl4_f64));
    P3_TRY(ctx, expect(desc.size == 12'800));
    return CheckError::none;
}

// A uniform buffer keeps the byte size it was given (256 here) and must live in the upload heap.
CheckError bufferUniform(CheckContext& ctx) {
    const BufferDescriptor desc = BufferDescriptor::initUniform(256);
    P3_TRY(ctx, expect(desc.type == BufferType::uniform));
    P3_TRY(ctx, expect(desc.size == 256));
    P3_TRY(ctx, expect(desc.heap == HeapType::upload));
    return CheckError::none;
}

// The render target keeps the requested 1920 × 1080 size as a 2D half-float RGBA image; usage bits
// 4 and 7 must both be set.
CheckError imageP3RenderTarget(CheckContext& ctx) {
    const ImageDescriptor desc = ImageDescriptor::initP3RenderTarget(1920, 1080);
    P3_TRY(ctx, expect(desc.dimension == ImageDimension::dim_2d));
    P3_TRY(ctx, expect(desc.format == Format::rgba16_float));
    P3_TRY(ctx, expect(desc.width == 1920));
    P3_TRY(ctx, expect(desc.height == 1080));
    P3_TRY(ctx, expect(desc.usage.test(4)));
    P3_TRY(ctx, expect(desc.usage.test(7)));
    return CheckError::none;
}

// Each of the three pipeline kinds is valid with id 1; id 0 is checked as invalid for the graphics
// kind only.
CheckError pipelineIdValidity(CheckContext& ctx) {
    P3_TRY(ctx, expect(PipelineId::graphics(1).isValid()));
    P3_TRY(ctx, expect(PipelineId::compute(1).isValid()));
    P3_TRY(ctx, expect(PipelineId::p3Projective(1).isValid()));
    P3_TRY(ctx, expect(!PipelineId::graphics(0).isValid()));
    return CheckError::none;
}

CheckError graphicsPipelineDefaults(CheckContext& ctx) {
    constexpr GraphicsPipelineDescriptor defaults{};
    // A default pipeline draws opaque, depth-tested triangles into the default P³ render target.
    P3_TRY(ctx, expect(defaults.topology == PrimitiveTopology::triangle_list));
    P3_TRY(ctx, expect(!defaults.blend.enabled && defaults.blend.src_factor == BlendFactor::one &&
                       defaults.blend.dst_factor == BlendFactor::zero));
    // Compared with the render target's own format rather than a literal, so the pipeline default
    // must follow whatever initP3RenderTarget picks.
    P3_TRY(ctx, expect(defaults.color_format == ImageDescriptor::initP3RenderTarget(1, 1).format &&
                       defaults.depth.depth_test && defaults.depth.depth_compare == CompareOp::less));
    return CheckError::none;
}

CheckError gpuCommandTaggedUnion(CheckContext& ctx) {
    // Every kind fits the 4 bits a packed command header would give it.
    P3_TRY(ctx, expect(std::variant_size_v<GpuCommandPayload> <= 16));
    // A clear command aimed at no image is enough: only the kind reported for the held payload is
    // checked.
    const GpuCommand clear_cmd{ClearCommand{ImageId::invalid(), 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}};
    P3_TRY(ctx, expect(clear_cmd.kind() == GpuCommandKind::clear));
    return CheckError::none;
}

// Turns any allocation failure from addPass into out_of_memory, so it can go through P3_TRY like
// an expectation.
CheckError addPassOrFail(FrameGraph& graph, const FramePass& pass) {
    return graph.addPass(pass) == AllocError::none ? CheckError::none : CheckError::out_of_memory;
}

CheckError frameGraph(CheckContext& ctx) {
    // The graph releases its storage when it goes out of scope, on every way out of the check.
    FrameGraph graph = FrameGraph::init(ctx.allocator);
    P3_TRY(ctx, addPassOrFail(graph, {"clear_pass", {}, {}, {}, PassType::clear}));
    P3_TRY(ctx, addPassOrFail(graph, {"geodesic_pass", {}, {}, {}, PassType::p3_geodesic}));
    P3_TRY(ctx, expect(graph.passCount() == 2));
    // A fresh graph is at frame 0, so one advanceFrame must leave frame_index at 1.
    graph.advanceFrame();
    P3_TRY(ctx, expect(graph.frame_index() == 1));
    return CheckError::none;
}

CheckError deviceLimitsDefaults(CheckContext& ctx) {
    // The positions bound below come to 1,000,000 × 32 = 32,000,000 bytes, which the default
    // storage binding size must reach.
    constexpr DeviceLimits defaults{};
    // A 4K P³ render target fits the default image limit.
    P3_TRY(ctx, expect(defaults.max_image_dimension_2d >= 3840));
    // The positions of a million points can be bound as one storage buffer.
    P3_TRY(ctx, expect(BufferDescriptor::initP3Positions(1'000'000).size <= defaults.max_storage_buffer_binding_size));
    return CheckError::none;
}

// A default DepthState tests depth and leaves fs_depth off, and the flag must be writable after
// construction.
CheckError depthStateFsDepth(CheckContext& ctx) {
    DepthState depth{};
    P3_TRY(ctx, expect(depth.depth_test));
    P3_TRY(ctx, expect(!depth.fs_depth));
    depth.fs_depth = true;
    P3_TRY(ctx, expect(depth.fs_depth));
    return CheckError::none;
}

CheckError p3UploadCommand(CheckContext& ctx) {
    // One identity transform is enough to build an upload command; the destination BufferId{1, 1}
    // need not exist, since only the command kind is checked.
    const std::array<p3_kernel::PGL4, 1> transforms{p3_kernel::PGL4::identity()};
    const GpuCommand cmd{P3UploadPgl4Command{BufferId{1, 1}, transforms}};
    P3_TRY(ctx, expect(cmd.kind() == GpuCommandKind::p3_upload_pgl4));
    return CheckError::none;
}

// Run order; the names are what the report prints and the build runner lists.
constexpr std::array<selfcheck::Check, 13> CHECKS{{
    {"p3_rhi.test.RHI: Format sizes", formatSizes},
    {"p3_rhi.test.RHI: Format P³ detection", formatP3Detection},
    {"p3_rhi.test.RHI: Buffer descriptor P³ positions", bufferP3Positions},
    {"p3_rhi.test.RHI: Buffer descriptor P³ transforms", bufferP3Transforms},
    {"p3_rhi.test.RHI: Buffer descriptor uniform", bufferUniform},
    {"p3_rhi.test.RHI: Image descriptor P³ render target", imageP3RenderTarget},
    {"p3_rhi.test.RHI: Pipeline ID validity", pipelineIdValidity},
    {"p3_rhi.test.RHI: Graphics pipeline defaults", graphicsPipelineDefaults},
    {"p3_rhi.test.RHI: GPU command tagged union", gpuCommandTaggedUnion},
    {"p3_rhi.test.RHI: Frame graph", frameGraph},
    {"p3_rhi.test.RHI: Device limits defaults", deviceLimitsDefaults},
    {"p3_rhi.test.RHI: Depth state FS-depth", depthStateFsDepth},
    {"p3_rhi.test.RHI: P³ upload command", p3UploadCommand},
}};

}  // namespace

// The span views the static table directly, so callers get all 13 checks in table order with no
// copy.
std::span<const selfcheck::Check> selfChecks() noexcept { return CHECKS; }

}  // namespace p3_rhi
