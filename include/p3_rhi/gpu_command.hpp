#pragma once
// One recorded unit of GPU work. Commands describe work and own nothing: the
// arrays their views refer to belong to whoever built them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "p3_base/detail/precondition.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/pipeline.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_rhi {

/// The kind of a command, in the order of GpuCommandPayload. Values 0 to 11 fit in 4 bits.
enum class GpuCommandKind : std::uint8_t {
    clear = 0,
    begin_pass = 1,
    end_pass = 2,
    bind_pipeline = 3,
    bind_vertex_buffer = 4,
    bind_uniform = 5,
    draw_indexed = 6,
    dispatch = 7,
    p3_upload_pgl4 = 8,
    p3_upload_positions = 9,
    p3_compute_fs_distance = 10,
    p3_render_geodesics = 11,
};

/// Clears `color_attachment` to (r, g, b, a) and the depth to `depth`.
struct ClearCommand {
    ImageId color_attachment;
    float r, g, b, a;
    float depth;
};

/// Starts a pass rendering into `color_attachments` and, if present, `depth_attachment`.
struct BeginPassCommand {
    std::span<const ImageId> color_attachments;
    std::optional<ImageId> depth_attachment;
};

/// Ends the current pass; carries nothing.
struct EndPassCommand {};

/// Binds `buffer` from byte `offset` as the vertex buffer.
struct BindVertexBufferCommand {
    BufferId buffer;
    std::uint64_t offset;
};

/// Binds bytes [offset, offset + size) of `buffer` to uniform slot `binding`.
struct BindUniformCommand {
    BufferId buffer;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t binding;
};

/// An indexed draw, with the P³ transformation and position buffers it reads.
struct DrawCommand {
    PipelineId pipeline;
    BufferId vertex_buffer;
    BufferId index_buffer;
    BufferId p3_transform_buffer;  ///< pgl4_f64 transformations
    BufferId p3_position_buffer;   ///< homvec4_f64 points
    std::uint32_t index_count;
    std::uint32_t instance_count;
};

/// A compute dispatch of group_count_x × group_count_y × group_count_z work groups.
struct DispatchCommand {
    PipelineId pipeline;
    std::uint32_t group_count_x;
    std::uint32_t group_count_y;
    std::uint32_t group_count_z;
};

/// Uploads the caller's transformations into `buffer`.
struct P3UploadPgl4Command {
    BufferId buffer;
    std::span<const p3_kernel::PGL4> transforms;
};

/// Uploads the caller's points into `buffer`.
struct P3UploadPositionsCommand {
    BufferId buffer;
    std::span<const p3_kernel::HomVec4> positions;
};

/// Computes `count` Fubini–Study distances between points of `positions_a` and `positions_b` into `results`.
struct P3ComputeFsDistanceCommand {
    BufferId positions_a;
    BufferId positions_b;
    BufferId results;
    std::uint32_t count;
};

/// Draws geodesics through `count` points of `positions` in the colour (color_r, color_g, color_b).
struct P3RenderGeodesicsCommand {
    BufferId positions;
    std::uint32_t count;
    float color_r, color_g, color_b;
};

/// The payloads in kind order: alternative k is the payload of GpuCommandKind k (bind_pipeline carries
/// the PipelineId itself).
using GpuCommandPayload =
    std::variant<ClearCommand, BeginPassCommand, EndPassCommand, PipelineId, BindVertexBufferCommand,
                 BindUniformCommand, DrawCommand, DispatchCommand, P3UploadPgl4Command, P3UploadPositionsCommand,
                 P3ComputeFsDistanceCommand, P3RenderGeodesicsCommand>;

/// The payload type of kind K.
template <GpuCommandKind K>
using GpuCommandPayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), GpuCommandPayload>;

/// One recorded command: built from its payload, which names the kind; copied freely.
struct GpuCommand {
    GpuCommandPayload payload;

    /// The active kind.
    [[nodiscard]] constexpr GpuCommandKind kind() const noexcept {
        return static_cast<GpuCommandKind>(payload.index());
    }

    /// The payload of kind K. Precondition: kind() == K.
    template <GpuCommandKind K>
    [[nodiscard]] constexpr const GpuCommandPayloadOf<K>& get() const noexcept {
        const auto* p = std::get_if<static_cast<std::size_t>(K)>(&payload);
        p3_base::detail::require(p != nullptr, "GpuCommand::get: the command is of another kind");
        return *p;
    }
};

static_assert(std::variant_size_v<GpuCommandPayload> == 12 &&
              static_cast<unsigned>(GpuCommandKind::p3_render_geodesics) == 11);
static_assert(std::is_same_v<GpuCommandPayloadOf<GpuCommandKind::p3_upload_pgl4>, P3UploadPgl4Command> &&
              std::is_same_v<GpuCommandPayloadOf<GpuCommandKind::draw_indexed>, DrawCommand> &&
              std::is_same_v<GpuCommandPayloadOf<GpuCommandKind::p3_render_geodesics>, P3RenderGeodesicsCommand>);
// Commands are stored in arrays and copied as plain bytes.
static_assert(std::is_trivially_copyable_v<GpuCommand>);

}  // namespace p3_rhi
