#pragma once
// Runs p3_rhi descriptions on a Vulkan 1.3 device: buffers from descriptors,
// P³ uploads, Fubini–Study distances, compute dispatches and readback. Headless;
// on machines without a GPU it runs on Mesa's software rasteriser (lavapipe).
//
// Errors are values: every operation that can fail returns Result or Status, with
// a one-line message, and a refused call changes nothing. A Device is used by one
// thread at a time; several devices may live in one process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_rhi/pipeline.hpp"
#include "p3_rhi/resources.hpp"
#include "p3_vulkan/device_options.hpp"
#include "p3_vulkan/export.hpp"
#include "p3_vulkan/lighting.hpp"
#include "p3_vulkan/numerics.hpp"
#include "p3_vulkan/pipeline_shaders.hpp"
#include "p3_vulkan/result.hpp"
#include "p3_vulkan/ticket.hpp"

namespace p3_vulkan {

/// Counters for measurements and tests.
struct DeviceStats {
    std::uint64_t device_memory_objects = 0;  ///< vkDeviceMemory objects alive
    std::uint64_t allocate_calls = 0;         ///< vkAllocateMemory calls so far
    std::uint64_t pipelines_compiled =
        0;                       ///< pipelines compiled (an equal request gets its own id for one already compiled)
    std::uint64_t barriers = 0;  ///< barrier commands recorded
    /// Projective triangle-list draws whose indices the device read itself, reusing vertices: those over
    /// positions the host uploaded whole and saw within π/4 of their first point (the picture is the same).
    std::uint64_t device_indexed_draws = 0;
};

/// One Vulkan device and the resources and pipelines made on it.
///
/// Ids: buffers and pipelines are named by the ids this device hands out; an id
/// carries a tag of its device and, for buffers, a generation, so that the id of
/// a destroyed buffer, or of another device, is refused rather than reaching
/// another resource.
///
/// Work: submit() checks a whole command list first and records nothing if any
/// command is refused; it then records, submits and waits. submitAsync() returns a
/// ticket instead of waiting, so the CPU prepares the next frame while the device
/// runs this one. Destroying a resource makes its id stale at once and frees it
/// once the device is past its last use; destroying the Device waits for all work.
/// A lost device stays lost: every later call fails with device_failure.
class P3_VULKAN_EXPORT Device {
public:
    /// Picks a device (discrete GPU, then integrated, then virtual, then a CPU
    /// implementation such as lavapipe) that has Vulkan 1.3, shaderFloat64,
    /// synchronization2, dynamicRendering, robustBufferAccess, depthClamp and a queue that draws and computes. Fails
    /// with a message that names what each candidate lacks.
    [[nodiscard]] static Result<Device> create(const DeviceOptions& options);

    /// A moved-from Device may only be destroyed or assigned to.
    Device(Device&&) noexcept;
    Device& operator=(Device&&) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    /// Waits for the device to be idle, then releases everything.
    ~Device();

    /// The device's name, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    [[nodiscard]] std::string_view name() const noexcept;
    /// The limits of this device.
    [[nodiscard]] const p3_rhi::DeviceLimits& limits() const noexcept;

    /// Validation messages reported since creation (0 without validation).
    [[nodiscard]] std::uint64_t validationMessageCount() const noexcept;
    /// The last validation message, or empty.
    [[nodiscard]] std::string lastValidationMessage() const;
    /// The first validation message, usually the cause of the others, or empty.
    [[nodiscard]] std::string firstValidationMessage() const;
    /// Sets a mark: validationMessagesSinceMark() counts from here.
    void markValidation() noexcept;
    [[nodiscard]] std::uint64_t validationMessagesSinceMark() const noexcept;
    /// What the device guarantees of double-precision shader arithmetic.
    [[nodiscard]] const Numerics& numerics() const noexcept;
    [[nodiscard]] DeviceStats stats() const noexcept;

    /// A buffer of `descriptor.size` bytes (the usage is inferred: any buffer may be uploaded to,
    /// read back, and bound to a compute pipeline). The heap picks the memory: device_local
    /// prefers device memory, upload and readback prefer host-visible memory.
    [[nodiscard]] Result<p3_rhi::BufferId> createBuffer(const p3_rhi::BufferDescriptor& descriptor);
    /// Destroys a buffer; its id, and every copy of it, is stale from now on.
    Status destroyBuffer(p3_rhi::BufferId buffer);
    /// The descriptor a live buffer was created from.
    [[nodiscard]] Result<p3_rhi::BufferDescriptor> describe(p3_rhi::BufferId buffer) const;

    /// An image in device memory, in the format, extent, mip levels, layers and usage of `descriptor`
    /// (the usage gains transfer_src and transfer_dst, so that any image can be cleared and read back).
    /// Refused when the extent is zero or beyond this device's limits, when the format is not an image
    /// format (homvec4_f64, pgl4_f64, undefined), or when the device cannot make that combination.
    [[nodiscard]] Result<p3_rhi::ImageId> createImage(const p3_rhi::ImageDescriptor& descriptor);
    /// Destroys an image; its id, and every copy of it, is stale from now on.
    Status destroyImage(p3_rhi::ImageId image);
    /// The descriptor a live image was created from.
    [[nodiscard]] Result<p3_rhi::ImageDescriptor> describe(p3_rhi::ImageId image) const;

    /// A compute pipeline from SPIR-V words with entry point "main". `bindings[k]` is the kind
    /// of binding k of descriptor set 0. The pipeline has no push constants. A work-group size beyond the
    /// device's maxComputeWorkGroupSize or maxComputeWorkGroupInvocations is refused as limit_exceeded.
    [[nodiscard]] Result<p3_rhi::PipelineId> createComputePipeline(std::span<const std::uint32_t> spirv,
                                                                   std::span<const BindingKind> bindings);

    /// A user's graphics pipeline (PipelineId of kind graphics) from `descriptor` (type graphics; topology
    /// point_list, line_list, line_strip, triangle_list or triangle_strip; its blending, depth state and formats)
    /// and `shaders`. It runs with draw_indexed inside a pass whose one colour attachment and depth attachment
    /// have its formats: 32-bit indices from the DrawCommand's index_buffer, vertices from its vertex_buffer at the
    /// offset of the last bind_vertex_buffer of that buffer (else 0), set 0 from bind_uniform. As for the built-in
    /// pipelines the image's y axis points up. Refused (invalid_descriptor): blending into a format the device
    /// cannot blend, 4 samples into an integer format (a pass resolves by averaging), vertex inputs other than
    /// GraphicsShaders::vertex_format says, a stage that may write a storage buffer where the device lacks that
    /// stage's stores (fragmentStoresAndAtomics, vertexPipelineStoresAndAtomics). A draw that reads or writes what
    /// an earlier draw of its pass wrote sees it: the pass renders in pieces, with the barrier between them.
    [[nodiscard]] Result<p3_rhi::PipelineId> createGraphicsPipeline(
        const p3_rhi::GraphicsPipelineDescriptor& descriptor, const GraphicsShaders& shaders);

    /// The built-in P³ projective pipeline (PipelineId of kind p3_projective) for `descriptor`: its type must be
    /// p3_projective and its topology geodesic_list, triangle_list or triangle_strip; its colour and depth
    /// formats, blending, depth state, sample count (1 or 4; 4 not into integer formats) and line width (above 1 only
    /// where the device has wide lines; limit_exceeded names the range otherwise) are used as given. It draws in passes
    /// whose one colour attachment and depth attachment (none when depth_format is undefined) have those formats.
    /// Clipping keeps w > 0 of each representative and nothing else: depth is clamped, never clipped, so nothing is
    /// lost to a camera's near or far plane. Without depth.fs_depth the fragment stage writes no depth (early depth
    /// testing stays on). See p3_render_geodesics and draw_indexed under submit.
    [[nodiscard]] Result<p3_rhi::PipelineId> createProjectivePipeline(
        const p3_rhi::GraphicsPipelineDescriptor& descriptor);

    /// Destroys a user's pipeline (compute, graphics or projective); its id, and every copy, is stale from now
    /// on, and the pipeline is freed once the device has finished the work that used it. The built-in transform
    /// pipeline is refused.
    Status destroyPipeline(p3_rhi::PipelineId pipeline);

    /// The pipeline cache's bytes, to pass as DeviceOptions::pipeline_cache next time.
    [[nodiscard]] Result<std::vector<std::byte>> pipelineCacheData() const;

    /// The built-in pipeline that transforms points by a PGL4, bit for bit p3_kernel::transformPoints.
    /// Bindings (all storage buffers, bound with bind_uniform): 0 the PGL4 (the first 128 bytes of the
    /// bound range), 1 the input points, 2 the output points. The number of points is the bound size
    /// of binding 2 divided by 32; binding 1 must hold as many. Work groups of 64 points: dispatch
    /// (count + 63) / 64 groups in x.
    [[nodiscard]] p3_rhi::PipelineId transformPipeline() const noexcept;

    /// Checks, records and runs `commands` in order, then waits for them.
    /// Runs: clear (outside a pass the named image, colour or depth; inside a pass one of its colour
    /// attachments and its depth attachment), begin_pass and end_pass (the images' layouts and the
    /// barriers are the executor's; attachments keep their contents when a pass begins),
    /// p3_upload_pgl4, p3_upload_positions (the values arrive byte for byte),
    /// p3_compute_fs_distance (results[i] = the Fubini–Study distance of positions_a[i] and
    /// positions_b[i] for i < count, written as doubles at byte 8·i of `results`), bind_uniform and
    /// dispatch (compute pipelines), the last four outside passes only; bind_pipeline (a p3_projective
    /// pipeline) and p3_render_geodesics, inside a pass:
    ///  - the points are joined in consecutive pairs (0–1, 2–3, ...; an odd last point is not drawn), each pair
    ///    along the shorter arc of its projective line on S³: the second point takes the sign that makes the
    ///    pair's dot product non-negative;
    ///  - the transform is the first PGL4 of the pgl4_f64 buffer last bound at binding 0 (bind_uniform),
    ///    applied in double precision exactly as PGL4::apply, then converted to floats;
    ///  - representatives and clipping: each segment is rasterised twice, with its representatives and with
    ///    their negatives, and clipping keeps the part of each with w > 0 after the transform; together they
    ///    draw the whole projective segment, so a segment through the plane at infinity leaves one edge of the
    ///    image and comes back from the opposite one. v and λ·v draw alike for every λ ≠ 0 (identically, bit
    ///    for bit, for powers of two and −1);
    ///  - draw_indexed with a p3_projective pipeline draws the same geodesics (geodesic_list) or triangles
    ///    through the DrawCommand's 32-bit indices: vertex k is point indices[k] of p3_position_buffer,
    ///    transformed by the first PGL4 of p3_transform_buffer; an index beyond the positions draws an
    ///    unspecified point (the device reads within its buffers). Triangles: consecutive triples
    ///    (triangle_list), or triangle i of points i, i + 1, i + 2 (triangle_strip). Of the triangles three points
    ///    of P³ span, the one drawn is the one around its first point: the second and third take the sign that
    ///    makes their dot product with the first non-negative (as for segments). Each is rasterised with its
    ///    representatives and their negatives, so a triangle through the plane at infinity is drawn whole;
    ///  - per-vertex attributes (SurfaceVertex: plane, colour, texture coordinates) come from vertex_buffer, read
    ///    at the same index as the position from the offset of its last bind_vertex_buffer (else 0); its stride
    ///    must be 48. BufferId::invalid(): white, without normals;
    ///  - triangles are lit and fogged by the SurfaceLighting bound at binding 4 (bind_uniform), required for
    ///    them; see SurfaceLighting for the definitions;
    ///  - the eye point, for Fubini–Study depth and fog, is computed on the host by p3_kernel::eyePoint from the
    ///    transform as the host wrote it (p3_upload_pgl4, writeBuffer); for a transform a shader wrote, the
    ///    vertex stage computes it;
    ///  - a pass whose draws use 4 samples renders into multisampled colour and depth images of the device's and
    ///    resolves them into its attachments when it ends (colour averaged, depth of sample 0); such a pass must
    ///    be cleared inside it before its first draw, and all its draws use one sample count;
    ///  - the image's y axis points up: clip y = +1 is the top row;
    ///  - with depth.fs_depth, a fragment's depth is its Fubini–Study distance from the eye point divided by
    ///    π/2: the eye point is the point the transform sends to the centre of projection (clip x = y = w = 0),
    ///    the null vector of the transform's rows 0, 1 and 3. The distance is 2·atan(|q − e|, |q + e|) of unit
    ///    representatives (e with the sign nearer q), which keeps its precision from 0 to π/2. Nearer in P³
    ///    wins, whatever the draw order and the signs of the representatives: measured, at 5e-5 against 1e-4 rad
    ///    and at π/2 − 2e-4 against π/2 − 1e-4.
    /// bind_vertex_buffer and draw_indexed with a user's graphics pipeline run as createGraphicsPipeline says.
    /// A list must not end inside a pass.
    /// The distances are p3_kernel::fsDistances bit for bit: every product and sum in the kernel's order,
    /// and the kernel's own arc cosine (p3_kernel::math::acos) operation for operation; measured over a
    /// million pairs of mixed magnitudes, nearly parallel and antipodal pairs, zero vectors, NaN and
    /// infinities. The transform pipeline is bit for bit as well.
    /// Each command sees the memory effects of every command before it.
    Status submit(std::span<const p3_rhi::GpuCommand> commands);

    /// As submit, but returns once the list is on the device: its ticket, for wait and isDone. At most
    /// frames_in_flight lists (submitAsync, executeAsync, presented frames) are in flight; a further one waits for
    /// the oldest of them. Transfers (writeBuffer, readBufferAsync, readImage) take no such place.
    [[nodiscard]] Result<Ticket> submitAsync(std::span<const p3_rhi::GpuCommand> commands);
    /// As execute, but returns once the frame is on the device (the graph's frame advances then).
    [[nodiscard]] Result<Ticket> executeAsync(p3_rhi::FrameGraph& graph);
    /// Waits until the ticket's work is done; ErrorCode::timeout when `timeout` passes first; invalid_id for a
    /// ticket this device did not hand out.
    Status wait(Ticket ticket, std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());
    /// Whether the ticket's work is done; invalid_id for a ticket this device did not hand out.
    [[nodiscard]] Result<bool> isDone(Ticket ticket) const;

    /// Runs a frame: the graph's passes in their order, each pass's commands in order, as one list checked
    /// as a whole first (a refusal names the pass, the command's place in it, its kind and the reason), with
    /// every image a pass reads or writes required to be a live image of this device. Every command sees what
    /// the commands before it wrote, in its pass and in earlier ones. On success the graph's frame advances.
    Status execute(p3_rhi::FrameGraph& graph);

    /// Copies `bytes` into `buffer` from byte `offset` on, for data the upload commands do not carry (indices,
    /// vertices, uniforms). Every later submission and read sees them. A host-visible buffer the device is done
    /// with is written in place; otherwise the bytes are staged and copied in queue order, after the work
    /// submitted so far, without waiting for it.
    Status writeBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<const std::byte> bytes);

    /// Copies bytes [offset, offset + out.size()) of `buffer` into `out`.
    Status readBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<std::byte> out);

    /// Starts copying bytes [offset, offset + size) of `buffer` into host memory after the work submitted so far,
    /// without waiting; takeRead copies them out once the read's ticket is done.
    [[nodiscard]] Result<PendingRead> readBufferAsync(p3_rhi::BufferId buffer, std::uint64_t offset,
                                                      std::uint64_t size);
    /// Waits for `read` and copies its bytes into `out` (exactly read.size bytes); the read is then used up.
    /// stale_id for a read already taken, or left untaken for frames_in_flight further submissions.
    Status takeRead(const PendingRead& read, std::span<std::byte> out);

    /// Copies mip level 0, layer 0 of `image` into `out`, rows from the top, texels in the format's own
    /// bytes (p3_rhi::size(format) each; rgba16_float: four IEEE half floats). `out` must hold exactly
    /// width · height · depth texels. Images with a stencil aspect are not read back.
    Status readImage(p3_rhi::ImageId image, std::span<std::byte> out);

private:
    struct Impl;
    friend struct DeviceTesting;
    friend class Swapchain;
    explicit Device(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace p3_vulkan
