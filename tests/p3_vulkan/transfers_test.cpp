// Tickets, reads and transfers as an engine meets them: handles that cannot be confused with another device's or
// forged, transfers that take no frame's place and wait for nothing the caller did not ask for, staging that goes
// back after a burst, and every public call under a device lost in the driver returning its error as a value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "p3_kernel/batch.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "testing_hooks.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::BufferDescriptor;
using p3_rhi::BufferId;
using p3_rhi::GpuCommand;
using p3_vulkan::Device;
using p3_vulkan::ErrorCode;
using p3_vulkan::PendingRead;
using p3_vulkan::Ticket;

using p3_test::points;

// The error of a failed call, or nothing.
template <class T>
std::optional<p3_vulkan::Error> errorOf(const p3_vulkan::Result<T>& r) {
    return r ? std::nullopt : std::optional(r.error());
}

class TransfersTest : public p3_test::ValidatedDeviceTest {
protected:
    BufferId buffer(const BufferDescriptor& d) {
        auto made = device->createBuffer(d);
        EXPECT_TRUE(made) << made.error().message;
        return made ? made.value() : BufferId::invalid();
    }

    // Transforms `count` points of `input` by the first PGL4 of `matrix` into `output`: long enough for a
    // million points that the host returns from later calls well before the device is done.
    std::vector<GpuCommand> transform(BufferId matrix, BufferId input, BufferId output, std::uint32_t count) {
        return {{p3_rhi::BindUniformCommand{matrix, 0, sizeof(PGL4), 0}},
                {p3_rhi::BindUniformCommand{input, 0, std::uint64_t{count} * 32, 1}},
                {p3_rhi::BindUniformCommand{output, 0, std::uint64_t{count} * 32, 2}},
                {p3_rhi::DispatchCommand{device->transformPipeline(), (count + 63) / 64, 1, 1}}};
    }
};

// Every ticket but the ones this device handed out is refused alike by wait and isDone, so a polling loop never
// spins on a ticket that can never be done.
TEST_F(TransfersTest, ticketsOfNoOneOrAnotherDeviceAreRefusedByWaitAndIsDone) {
    auto other = Device::create({.validation = true, .device_name = {}});
    ASSERT_TRUE(other) << other.error().message;
    const BufferId b = buffer(BufferDescriptor::initP3Positions(4));
    const std::vector<HomVec4> p(4);
    const std::vector<GpuCommand> upload = {{p3_rhi::P3UploadPositionsCommand{b, p}}};
    const Ticket mine = device->submitAsync(upload).value();
    const BufferId theirs_buffer = other.value().createBuffer(BufferDescriptor::initP3Positions(4)).value();
    const std::vector<GpuCommand> theirs_upload = {{p3_rhi::P3UploadPositionsCommand{theirs_buffer, p}}};
    const Ticket theirs = other.value().submitAsync(theirs_upload).value();
    ASSERT_TRUE(device->wait(mine));
    EXPECT_TRUE(device->isDone(mine).value());

    const struct {
        const char* what;
        Ticket ticket;
    } refused[] = {
        {"the default ticket", Ticket{}},
        {"another device's", theirs},
        {"one never handed out", Ticket{mine.value + 1000, mine.device}},
        {"value 0 of this device", Ticket{0, mine.device}},
        {"a value of this device with another device's name", Ticket{mine.value, theirs.device}},
        {"a bare value, as before tickets named devices", Ticket{mine.value}},
    };
    for (const auto& r : refused) {
        const p3_vulkan::Status waited = device->wait(r.ticket, std::chrono::milliseconds(1));
        ASSERT_FALSE(waited) << r.what;
        EXPECT_EQ(waited.error().code, ErrorCode::invalid_id) << r.what << ": " << waited.error().message;
        const auto done = device->isDone(r.ticket);
        ASSERT_FALSE(done) << r.what;
        EXPECT_EQ(done.error().code, ErrorCode::invalid_id) << r.what;
    }
    EXPECT_TRUE(other.value().wait(theirs));
    EXPECT_EQ(other.value().validationMessageCount(), 0u) << other.value().firstValidationMessage();
}

// A device moved into another keeps its name: the tickets it handed out still work on it, and the old tickets of
// the device it replaced are refused rather than aliasing its submissions.
TEST_F(TransfersTest, ticketsFollowTheirDeviceThroughMoves) {
    const BufferId b = buffer(BufferDescriptor::initP3Positions(4));
    const std::vector<HomVec4> p(4);
    const std::vector<GpuCommand> upload = {{p3_rhi::P3UploadPositionsCommand{b, p}}};
    const Ticket before = device->submitAsync(upload).value();

    auto second = Device::create({.validation = true, .device_name = {}});
    ASSERT_TRUE(second) << second.error().message;
    const BufferId c = second.value().createBuffer(BufferDescriptor::initP3Positions(4)).value();
    const std::vector<GpuCommand> upload_c = {{p3_rhi::P3UploadPositionsCommand{c, p}}};
    const Ticket of_second = second.value().submitAsync(upload_c).value();
    ASSERT_EQ(of_second.value, before.value) << "both devices' first tickets have the same value";

    Device moved = std::move(second.value());
    EXPECT_TRUE(moved.wait(of_second));
    *device = std::move(moved);  // the first device goes; its ticket must not name the second's work
    EXPECT_EQ(device->wait(before).error().code, ErrorCode::invalid_id);
    EXPECT_EQ(device->isDone(before).error().code, ErrorCode::invalid_id);
    EXPECT_TRUE(device->isDone(of_second).value());
}

// A read is the device's record: altered, foreign, default or used-up handles are refused, never answered with
// bytes of the device's staging that belong to no buffer of the caller.
TEST_F(TransfersTest, readsThatWereAlteredForgedOrTakenAreRefused) {
    auto other = Device::create({.validation = true, .device_name = {}});
    ASSERT_TRUE(other) << other.error().message;
    const std::vector<HomVec4> p = points(64, 7);
    const BufferId b = buffer(BufferDescriptor::initP3Positions(64));
    const std::vector<GpuCommand> upload = {{p3_rhi::P3UploadPositionsCommand{b, p}}};
    ASSERT_TRUE(device->submit(upload));
    const BufferId theirs = other.value().createBuffer(BufferDescriptor::initP3Positions(64)).value();
    const PendingRead foreign = other.value().readBufferAsync(theirs, 0, 256).value();
    const PendingRead read = device->readBufferAsync(b, 0, 256).value();

    PendingRead doubled = read;
    doubled.size *= 2;
    PendingRead moved = read;
    moved.offset += 512;
    PendingRead next = read;
    ++next.id;
    PendingRead retimed = read;
    ++retimed.ticket.value;
    const struct {
        const char* what;
        PendingRead read;
    } refused[] = {
        {"the default read", PendingRead{}}, {"another device's", foreign},    {"its size doubled", doubled},
        {"its offset moved by 512", moved},  {"an id never handed out", next}, {"another ticket", retimed},
    };
    for (const auto& r : refused) {
        std::vector<std::byte> out(r.read.size == 0 ? 1 : r.read.size);
        const p3_vulkan::Status taken = device->takeRead(r.read, out);
        ASSERT_FALSE(taken) << r.what;
        EXPECT_EQ(taken.error().code, ErrorCode::invalid_id) << r.what << ": " << taken.error().message;
    }

    std::vector<HomVec4> got(8);
    ASSERT_TRUE(device->takeRead(read, std::as_writable_bytes(std::span(got))));
    EXPECT_EQ(std::memcmp(got.data(), p.data(), 256), 0);
    EXPECT_EQ(device->takeRead(read, std::as_writable_bytes(std::span(got))).error().code, ErrorCode::stale_id)
        << "a read is taken once";
    std::vector<std::byte> foreign_out(256);
    EXPECT_TRUE(other.value().takeRead(foreign, foreign_out));
    EXPECT_EQ(other.value().validationMessageCount(), 0u) << other.value().firstValidationMessage();
}

// With two frames in flight, a read or a write between frames takes no frame's place: the next frame goes on the
// queue while the first still runs, and every access lands in queue order.
TEST_F(TransfersTest, transfersBetweenFramesNeitherTakeAFramesPlaceNorWait) {
    constexpr std::uint32_t n = 1 << 20;
    const std::vector<HomVec4> in = points(n, 11);
    const PGL4 first = p3_kernel::pglRotateZ(0.25);
    const PGL4 second = p3_kernel::pglTranslate(1.0, -0.5, 2.0);
    // The matrix lives in host-visible memory, where a write would be in place if the device were done with it.
    const BufferId matrix = buffer({sizeof(PGL4), sizeof(PGL4), p3_rhi::BufferType::p3_transforms,
                                    p3_rhi::Format::pgl4_f64, p3_rhi::HeapType::upload, false});
    const BufferId input = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId out_a = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId out_b = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId unrelated = buffer(BufferDescriptor::initP3Positions(8));
    ASSERT_TRUE(device->writeBuffer(matrix, 0, std::as_bytes(std::span(&first, 1))));
    ASSERT_TRUE(
        device->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{input, in}},
                                               {p3_rhi::P3UploadPositionsCommand{unrelated, std::span(in).first(8)}}}));

    const Ticket a = device->submitAsync(transform(matrix, input, out_a, n)).value();
    // A small read of an unrelated buffer, then the next frame: before, the read took the other slot and the
    // frame waited for `a`.
    const PendingRead small = device->readBufferAsync(unrelated, 0, 256).value();
    const Ticket warm = device
                            ->submitAsync(std::vector<GpuCommand>{
                                {p3_rhi::P3UploadPositionsCommand{unrelated, std::span(in).subspan(8, 8)}}})
                            .value();
    EXPECT_FALSE(device->isDone(a).value()) << "the frame after a read waited for the frame before it";
    // A write to the matrix `a` reads: staged behind `a`, not waited for.
    ASSERT_TRUE(device->writeBuffer(matrix, 0, std::as_bytes(std::span(&second, 1))));
    EXPECT_FALSE(device->isDone(a).value()) << "the write waited for the frame that reads the buffer";
    const Ticket b = device->submitAsync(transform(matrix, input, out_b, n)).value();
    ASSERT_TRUE(device->wait(b));
    EXPECT_TRUE(device->isDone(warm).value());

    std::vector<HomVec4> want(n), got(n);
    ASSERT_TRUE(device->readBuffer(out_a, 0, std::as_writable_bytes(std::span(got))));
    p3_kernel::transformPoints(first, in, want);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(HomVec4)), 0) << "the frame before saw the write";
    ASSERT_TRUE(device->readBuffer(out_b, 0, std::as_writable_bytes(std::span(got))));
    p3_kernel::transformPoints(second, in, want);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(HomVec4)), 0) << "the frame after missed the write";
    std::vector<HomVec4> small_got(8);
    ASSERT_TRUE(device->takeRead(small, std::as_writable_bytes(std::span(small_got))));
    EXPECT_EQ(std::memcmp(small_got.data(), in.data(), 256), 0) << "the read saw a later upload";
}

// A burst of large uploads and reads leaves no memory behind once it is over.
TEST_F(TransfersTest, stagingGoesBackAfterABurst) {
    constexpr std::uint32_t n = 3 << 20;  // 96 MiB: beyond one shared block, so its memory is an object of its own
    const BufferId big = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId small = buffer(BufferDescriptor::initP3Positions(4));
    const std::vector<HomVec4> p = points(4, 3);
    const std::vector<GpuCommand> small_upload = {{p3_rhi::P3UploadPositionsCommand{small, p}}};
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(device->submit(small_upload));
    const p3_vulkan::DeviceStats before = device->stats();

    const std::vector<HomVec4> many(n, HomVec4{1, 2, 3, 4});
    ASSERT_TRUE(device->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{big, many}}}));
    std::vector<HomVec4> back(n);
    ASSERT_TRUE(device->readBuffer(big, 0, std::as_writable_bytes(std::span(back))));
    EXPECT_EQ(back[n - 1], (HomVec4{1, 2, 3, 4}));
    EXPECT_GT(device->stats().device_memory_objects, before.device_memory_objects);
    for (int k = 0; k < 200; ++k) ASSERT_TRUE(device->submit(small_upload));
    EXPECT_EQ(device->stats().device_memory_objects, before.device_memory_objects)
        << "the staging of the burst is still held";
}

// Every public call on a device lost in the driver returns its error as a value (the call meeting the loss
// first, and all after it), never an exception.
TEST_F(TransfersTest, everyCallUnderDeviceLossReturnsAnError) {
    const BufferId b = buffer(BufferDescriptor::initP3Positions(64));
    const BufferId spare = buffer(BufferDescriptor::initP3Positions(64));
    const p3_rhi::ImageId image = device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(4, 4)).value();
    const p3_rhi::ImageId spare_image = device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(4, 4)).value();
    p3_rhi::GraphicsPipelineDescriptor geodesic;
    geodesic.type = p3_rhi::PipelineType::p3_projective;
    geodesic.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    geodesic.depth_format = p3_rhi::Format::undefined;
    const p3_rhi::PipelineId projective = device->createProjectivePipeline(geodesic).value();
    const std::vector<HomVec4> p(64);
    const std::vector<GpuCommand> upload = {{p3_rhi::P3UploadPositionsCommand{b, p}}};
    const Ticket done = device->submitAsync(upload).value();
    const PendingRead read = device->readBufferAsync(b, 0, 64).value();
    ASSERT_TRUE(device->wait(read.ticket));  // nothing in flight when the loss is faked
    std::pmr::monotonic_buffer_resource arena;
    p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(arena);
    const p3_rhi::ImageId attachments[] = {image};
    const std::vector<GpuCommand> clear = {{p3_rhi::ClearCommand{image, 0, 0, 0, 1, 0}}};
    ASSERT_EQ(graph.addPass({"clear", {}, attachments, clear, p3_rhi::PassType::p3_geodesic}),
              p3_rhi::AllocError::none);

    p3_vulkan::DeviceTesting::loseDeviceInDriver(*device);
    std::vector<std::byte> bytes(64);
    std::vector<std::byte> texels(4 * 4 * 8);
    const struct {
        const char* call;
        std::function<std::optional<p3_vulkan::Error>()> run;
    } calls[] = {
        {"submitAsync", [&] { return errorOf(device->submitAsync(upload)); }},
        {"submit", [&] { return errorOf(device->submit(upload)); }},
        {"execute", [&] { return errorOf(device->execute(graph)); }},
        {"executeAsync", [&] { return errorOf(device->executeAsync(graph)); }},
        {"wait", [&] { return errorOf(device->wait(done)); }},
        {"isDone", [&] { return errorOf(device->isDone(done)); }},
        {"createBuffer", [&] { return errorOf(device->createBuffer(BufferDescriptor::initP3Positions(4))); }},
        {"destroyBuffer", [&] { return errorOf(device->destroyBuffer(spare)); }},
        {"createImage",
         [&] { return errorOf(device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(4, 4))); }},
        {"destroyImage", [&] { return errorOf(device->destroyImage(spare_image)); }},
        {"createProjectivePipeline", [&] { return errorOf(device->createProjectivePipeline(geodesic)); }},
        {"destroyPipeline", [&] { return errorOf(device->destroyPipeline(projective)); }},
        {"writeBuffer", [&] { return errorOf(device->writeBuffer(b, 0, bytes)); }},
        {"readBuffer", [&] { return errorOf(device->readBuffer(b, 0, bytes)); }},
        {"readBufferAsync", [&] { return errorOf(device->readBufferAsync(b, 0, 64)); }},
        {"takeRead", [&] { return errorOf(device->takeRead(read, bytes)); }},
        {"readImage", [&] { return errorOf(device->readImage(image, texels)); }},
        {"pipelineCacheData", [&] { return errorOf(device->pipelineCacheData()); }},
    };
    bool first = true;
    for (const auto& c : calls) {
        std::optional<p3_vulkan::Error> error;
        EXPECT_NO_THROW(error = c.run()) << c.call;
        if (first) {
            ASSERT_TRUE(error.has_value()) << c.call << " met the loss and succeeded";
            first = false;
        }
        // Calls after the first see the loss it recorded; pipelineCacheData reads no queue, but the device is lost.
        ASSERT_TRUE(error.has_value()) << c.call << " succeeded on a lost device";
        EXPECT_EQ(error->code, ErrorCode::device_failure) << c.call << ": " << error->message;
        EXPECT_NE(error->message.find("lost"), std::string::npos) << c.call << ": " << error->message;
    }
    EXPECT_NO_THROW(device.reset()) << "destroying a lost device";
}

}  // namespace
