// GPU command records: each kind reports itself and gives back its payload,
// copies share the caller's arrays, and reading another kind's payload stops
// the program.

#include "p3_rhi/gpu_command.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>

#include "enum_values.hpp"

namespace {

using rhi_test::numberedInOrder;

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::BufferId;
using p3_rhi::GpuCommand;
using p3_rhi::GpuCommandKind;
using p3_rhi::ImageId;
using p3_rhi::PipelineId;
using Kind = GpuCommandKind;

// Pins the command kind to a one-byte enum.
static_assert(std::is_enum_v<Kind> && std::is_same_v<std::underlying_type_t<Kind>, std::uint8_t>);
// Lists the twelve kinds in order; expectRoundTrip below exercises each of them.
static_assert(numberedInOrder({Kind::clear, Kind::begin_pass, Kind::end_pass, Kind::bind_pipeline,
                               Kind::bind_vertex_buffer, Kind::bind_uniform, Kind::draw_indexed, Kind::dispatch,
                               Kind::p3_upload_pgl4, Kind::p3_upload_positions, Kind::p3_compute_fs_distance,
                               Kind::p3_render_geodesics}));
// end_pass carries nothing; its kind alone describes it.
static_assert(std::is_empty_v<p3_rhi::GpuCommandPayloadOf<Kind::end_pass>>);

// The fields of each payload, views as (pointer, count) so that equality means "views the same array".
template <class T>
auto view(std::span<const T> s) {
    // A pointer and a count, so tuple equality means viewing the same array, not just holding
    // equal values.
    return std::tuple(s.data(), s.size());
}
// Each fields overload lists every member of one payload, so a single tuple comparison checks them
// all.
auto fields(const p3_rhi::ClearCommand& c) { return std::tuple(c.color_attachment, c.r, c.g, c.b, c.a, c.depth); }
auto fields(const p3_rhi::BeginPassCommand& c) { return std::tuple(view(c.color_attachments), c.depth_attachment); }
// An empty tuple always compares equal; for end_pass only the kind is checked.
auto fields(const p3_rhi::EndPassCommand&) { return std::tuple(); }
// bind_pipeline's payload is the PipelineId itself, not a wrapper command.
auto fields(const PipelineId& p) { return std::tuple(p.type, p.number); }
auto fields(const p3_rhi::BindVertexBufferCommand& c) { return std::tuple(c.buffer, c.offset); }
auto fields(const p3_rhi::BindUniformCommand& c) { return std::tuple(c.buffer, c.offset, c.size, c.binding); }
auto fields(const p3_rhi::DrawCommand& c) {
    return std::tuple(c.pipeline, c.vertex_buffer, c.index_buffer, c.p3_transform_buffer, c.p3_position_buffer,
                      c.index_count, c.instance_count);
}
auto fields(const p3_rhi::DispatchCommand& c) {
    return std::tuple(c.pipeline, c.group_count_x, c.group_count_y, c.group_count_z);
}
// The transforms are compared as a view, so a command that copied them fails the round trip.
auto fields(const p3_rhi::P3UploadPgl4Command& c) { return std::tuple(c.buffer, view(c.transforms)); }
auto fields(const p3_rhi::P3UploadPositionsCommand& c) { return std::tuple(c.buffer, view(c.positions)); }
auto fields(const p3_rhi::P3ComputeFsDistanceCommand& c) {
    return std::tuple(c.positions_a, c.positions_b, c.results, c.count);
}
auto fields(const p3_rhi::P3RenderGeodesicsCommand& c) {
    return std::tuple(c.positions, c.count, c.color_r, c.color_g, c.color_b);
}

// Builds a command from `payload` as a caller would, copies it through an array, and reads it back.
template <Kind K>
void expectRoundTrip(const char* name, const p3_rhi::GpuCommandPayloadOf<K>& payload) {
    SCOPED_TRACE(name);
    // Built the way a caller would, straight from the payload.
    const GpuCommand built{payload};
    // Copying into an array next to another command exercises the copy constructor.
    const std::array<GpuCommand, 2> stored{built, GpuCommand{p3_rhi::EndPassCommand{}}};
    const GpuCommand& copy = stored[0];
    EXPECT_EQ(built.kind(), K);
    EXPECT_EQ(copy.kind(), K);
    // Reads the copy's payload and compares it with the original payload, not with the first
    // command.
    EXPECT_EQ(fields(copy.get<K>()), fields(payload));
}

TEST(GpuCommand, everyKindRoundTripsItsKindAndPayload) {
    // The last ImageId differs in its second member, so a round trip that mixed up the two members
    // would fail.
    const std::array<ImageId, 3> attachments{{{1, 1}, {2, 1}, {3, 7}}};
    const std::array<PGL4, 2> transforms{PGL4::identity(), PGL4::identity()};
    const std::array<HomVec4, 3> points{HomVec4::init(1, 2, 3, 1), HomVec4::init(0, 0, 1, 0),
                                        HomVec4::init(-1, 0, 0, 2)};
    const BufferId a{11, 1};
    const BufferId b{12, 2};
    const BufferId c{13, 3};

    expectRoundTrip<Kind::clear>("clear", {ImageId{5, 9}, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f});
    expectRoundTrip<Kind::begin_pass>("begin_pass", {attachments, ImageId{4, 2}});
    expectRoundTrip<Kind::end_pass>("end_pass", {});
    // UINT64_MAX checks that the largest pipeline number survives storage.
    expectRoundTrip<Kind::bind_pipeline>("bind_pipeline", PipelineId::p3Projective(UINT64_MAX));
    expectRoundTrip<Kind::bind_vertex_buffer>("bind_vertex_buffer", {a, 4096});
    expectRoundTrip<Kind::bind_uniform>("bind_uniform", {b, 256, 64, 3});
    // Every field is set to a different value, so fields that were swapped or dropped would show.
    expectRoundTrip<Kind::draw_indexed>("draw_indexed", {PipelineId::graphics(7), a, b, c, BufferId{14, 4}, 36, 1000});
    expectRoundTrip<Kind::dispatch>("dispatch", {PipelineId::compute(8), 64, 32, 1});
    expectRoundTrip<Kind::p3_upload_pgl4>("p3_upload_pgl4", {a, transforms});
    expectRoundTrip<Kind::p3_upload_positions>("p3_upload_positions", {b, points});
    expectRoundTrip<Kind::p3_compute_fs_distance>("p3_compute_fs_distance", {a, b, c, 3});
    expectRoundTrip<Kind::p3_render_geodesics>("p3_render_geodesics", {c, 3, 1.0f, 0.5f, 0.0f});
}

TEST(GpuCommand, emptyAndInvalidPayloadsAreOrdinaryRecords) {
    // Invalid ids and empty views round-trip like any other record; nothing here rejects them.
    expectRoundTrip<Kind::clear>("clear of the invalid image", {ImageId::invalid(), 0, 0, 0, 1, 1});
    expectRoundTrip<Kind::begin_pass>("begin_pass without attachments", {{}, std::nullopt});
    expectRoundTrip<Kind::p3_upload_pgl4>("empty transform upload", {BufferId{1, 1}, {}});
    expectRoundTrip<Kind::p3_upload_positions>("empty position upload", {BufferId{1, 1}, {}});
    expectRoundTrip<Kind::bind_pipeline>("invalid pipeline", PipelineId::graphics(0));

    // A default-built begin_pass has no attachments and no depth attachment.
    const GpuCommand begin{p3_rhi::BeginPassCommand{}};
    EXPECT_TRUE(begin.get<Kind::begin_pass>().color_attachments.empty());
    EXPECT_FALSE(begin.get<Kind::begin_pass>().depth_attachment.has_value());
}

TEST(GpuCommand, aCopiedUploadStillViewsTheCallersArray) {
    std::array<PGL4, 2> transforms{PGL4::identity(), PGL4::identity()};
    std::array<HomVec4, 1> points{HomVec4::init(1, 2, 3, 1)};
    const GpuCommand pgl4{p3_rhi::P3UploadPgl4Command{BufferId{1, 1}, transforms}};
    const GpuCommand positions{p3_rhi::P3UploadPositionsCommand{BufferId{2, 1}, points}};
    const GpuCommand pgl4_copy = pgl4;
    const GpuCommand positions_copy = positions;

    // Changing the caller's arrays after the commands are built is visible through every command
    // and copy, because they hold views, not copies.
    transforms[1].data[3] = 42.0;
    points[0].w = -5.0;

    for (const GpuCommand* cmd : {&pgl4, &pgl4_copy}) {
        const auto& seen = cmd->get<Kind::p3_upload_pgl4>().transforms;
        // The pointers must equal the caller's arrays for both the original and the copy.
        EXPECT_EQ(seen.data(), transforms.data());
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].data[3], 42.0);
    }
    for (const GpuCommand* cmd : {&positions, &positions_copy}) {
        const auto& seen = cmd->get<Kind::p3_upload_positions>().positions;
        EXPECT_EQ(seen.data(), points.data());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].w, -5.0);
    }
}

// get checks the stored kind before reading, and a mismatch ends the process with this message,
// whatever the payload holds.
TEST(GpuCommandDeathTest, readingAnotherKindsPayloadStopsTheProgram) {
    const GpuCommand clear{p3_rhi::ClearCommand{ImageId::invalid(), 0, 0, 0, 1, 1}};
    const GpuCommand end{p3_rhi::EndPassCommand{}};
    const PGL4 identity = PGL4::identity();
    // A one-element view of a local, enough to build a pgl4 upload.
    const GpuCommand upload{p3_rhi::P3UploadPgl4Command{BufferId{1, 1}, {&identity, 1}}};
    constexpr const char* message = "p3: precondition violated: GpuCommand::get";
    // end_pass carries nothing, yet reading it from a clear command is still refused.
    EXPECT_DEATH((void)clear.get<Kind::end_pass>(), message);
    EXPECT_DEATH((void)end.get<Kind::clear>(), message);
    EXPECT_DEATH((void)clear.get<Kind::p3_render_geodesics>(), message);
    // Same layout, different kind: still refused.
    EXPECT_DEATH((void)upload.get<Kind::p3_upload_positions>(), message);
}

}  // namespace
