// Rows device/<operation>/<part>/<points>: the Vulkan executor on a million points, beside the kernel's
// batch rows (transformPoints/p3, fsDistances/p3). On lavapipe the device is this processor too; the rows
// record what the executor costs, not a target.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "p3_kernel/builders.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"

namespace p3_bench {

namespace {

// One million points per row; with 32 bytes per point, each position buffer holds 32,000,000
// bytes, and the distance buffer holds 8,000,000.
constexpr std::uint32_t kPoints = 1'000'000;

// Device, host copies and buffer ids shared by all four million-point rows; the buffers stay
// allocated for the life of the process.
struct DeviceBench {
    p3_vulkan::Device device;
    std::vector<p3_kernel::HomVec4> a, b;
    p3_kernel::PGL4 m;
    p3_rhi::BufferId pa, pb, results, matrix, out;
};

// Built once, on the first call, through the function-local static; every later call returns the
// same object, or nullptr when the device could not be created or the first upload failed, so each
// row can skip itself.
DeviceBench* deviceBench() {
    static std::optional<DeviceBench> bench = []() -> std::optional<DeviceBench> {
        auto made = p3_vulkan::Device::create({});
        if (!made) return std::nullopt;
        p3_vulkan::Device device = std::move(made).value();
        // A fixed seed gives every run the same points.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<p3_kernel::HomVec4> a(kPoints), b(kPoints);
        // w is drawn from [1, 3), so it is never zero or negative.
        for (auto& p : a) p = {u(rng), u(rng), u(rng), u(rng) + 2.0};
        for (auto& p : b) p = {u(rng), u(rng), u(rng), u(rng) + 2.0};
        const auto positions = p3_rhi::BufferDescriptor::initP3Positions(kPoints);
        // One double per point, in a readback heap so readBuffer can copy the distances to the
        // host.
        const p3_rhi::BufferDescriptor doubles{std::uint64_t{kPoints} * 8,  8,
                                               p3_rhi::BufferType::storage, p3_rhi::Format::undefined,
                                               p3_rhi::HeapType::readback,  false};
        // The buffer ids start empty and are filled right below, once the moved device can create
        // them.
        DeviceBench d{
            std::move(device), std::move(a), std::move(b), p3_kernel::pglTranslate(1, 2, 3), {}, {}, {}, {}, {}};
        d.pa = d.device.createBuffer(positions).value();
        d.pb = d.device.createBuffer(positions).value();
        d.out = d.device.createBuffer(positions).value();
        d.results = d.device.createBuffer(doubles).value();
        d.matrix = d.device.createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
        // Fills both point buffers and the matrix once, so compute-only rows find their inputs
        // already on the device.
        const p3_rhi::GpuCommand upload[] = {{p3_rhi::P3UploadPositionsCommand{d.pa, d.a}},
                                             {p3_rhi::P3UploadPositionsCommand{d.pb, d.b}},
                                             {p3_rhi::P3UploadPgl4Command{d.matrix, std::span(&d.m, 1)}}};
        if (!d.device.submit(upload)) return std::nullopt;
        return d;
    }();
    return bench ? &*bench : nullptr;
}

// distances chooses the fsDistance command over the transform dispatch; round_trip adds the
// uploads before and the readback after, so each iteration pays the copies as well.
void run(benchmark::State& state, bool distances, bool round_trip) {
    DeviceBench* d = deviceBench();
    if (d == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<p3_rhi::GpuCommand> commands;
    // Only the inputs the computation reads are uploaded again: a for transforms, a and b for
    // distances.
    if (round_trip) {
        commands.push_back({p3_rhi::P3UploadPositionsCommand{d->pa, d->a}});
        if (distances) commands.push_back({p3_rhi::P3UploadPositionsCommand{d->pb, d->b}});
    }
    if (distances) {
        commands.push_back({p3_rhi::P3ComputeFsDistanceCommand{d->pa, d->pb, d->results, kPoints}});
    } else {
        // Slot 0 takes the matrix's 16 doubles, which is 128 bytes; slots 1 and 2 take the input
        // and output points.
        commands.push_back({p3_rhi::BindUniformCommand{d->matrix, 0, 128, 0}});
        commands.push_back({p3_rhi::BindUniformCommand{d->pa, 0, std::uint64_t{kPoints} * 32, 1}});
        commands.push_back({p3_rhi::BindUniformCommand{d->out, 0, std::uint64_t{kPoints} * 32, 2}});
        // Rounds up to whole groups of 64: (1,000,000 + 63) / 64 = 15,625 groups.
        commands.push_back({p3_rhi::DispatchCommand{d->device.transformPipeline(), (kPoints + 63) / 64, 1, 1}});
    }
    // Sized for what one readback returns: 8,000,000 bytes of distances or 32,000,000 bytes of
    // points. It is empty when nothing is read back.
    std::vector<std::byte> back(round_trip ? std::size_t{kPoints} * (distances ? 8 : 32) : 0);
    for (auto _ : state) {
        if (!d->device.submit(commands)) {
            state.SkipWithError("submit refused");
            return;
        }
        if (round_trip && !d->device.readBuffer(distances ? d->results : d->out, 0, back)) {
            state.SkipWithError("readback failed");
            return;
        }
    }
    // The rate flag divides kPoints × iterations by the elapsed time, and kInvert turns that into
    // time per point. For example, 2 ms per iteration gives 2e-9 s, shown as 2n.
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(kPoints), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The calling thread's cost of the executor's bookkeeping, on lists the device finishes at once: a small
// submitAsync with 2 frames in flight (as fast as the loop goes, once the device has caught up with each, and
// with a 256-byte read of another buffer between frames), a 10-pass frame graph, and buffer create/destroy churn. The
// cpu column is the calling thread's time; real minus cpu is what it spent waiting for the device.
struct SmallWork {
    // Shared by the submitAsync, frame-graph and buffer-churn rows; its device is created with two
    // frames in flight.
    p3_vulkan::Device device;
    p3_rhi::BufferId matrix, in, out, other;
    std::vector<p3_rhi::ImageId> images;
};

// Same once-only construction as deviceBench. It makes ten 16×16 render targets for the frame
// graph, and `other` receives data so the async reads have something to copy.
SmallWork* smallWork() {
    static std::optional<SmallWork> work = []() -> std::optional<SmallWork> {
        auto made = p3_vulkan::Device::create({.validation = false, .device_name = {}, .frames_in_flight = 2});
        if (!made) return std::nullopt;
        SmallWork w{std::move(made).value(), {}, {}, {}, {}, {}};
        w.matrix = w.device.createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
        w.in = w.device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(64)).value();
        w.out = w.device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(64)).value();
        w.other = w.device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(64)).value();
        for (int k = 0; k < 10; ++k) {
            w.images.push_back(w.device.createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(16, 16)).value());
        }
        const p3_kernel::PGL4 m = p3_kernel::pglTranslate(1, 2, 3);
        const std::vector<p3_kernel::HomVec4> p(64, p3_kernel::HomVec4{1, 2, 3, 4});
        const p3_rhi::GpuCommand upload[] = {{p3_rhi::P3UploadPgl4Command{w.matrix, std::span(&m, 1)}},
                                             {p3_rhi::P3UploadPositionsCommand{w.in, p}},
                                             {p3_rhi::P3UploadPositionsCommand{w.other, p}}};
        if (!w.device.submit(upload)) return std::nullopt;
        return w;
    }();
    return work ? &*work : nullptr;
}

// read_between issues a 256-byte async read of `other` after each submit. When idle is set, the
// wait for each ticket is excluded from the timing.
void smallSubmit(benchmark::State& state, bool read_between, bool idle) {
    SmallWork* w = smallWork();
    if (w == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // One 64-point transform: one group covers every point.
    const p3_rhi::GpuCommand commands[] = {{p3_rhi::BindUniformCommand{w->matrix, 0, 128, 0}},
                                           {p3_rhi::BindUniformCommand{w->in, 0, 64 * 32, 1}},
                                           {p3_rhi::BindUniformCommand{w->out, 0, 64 * 32, 2}},
                                           {p3_rhi::DispatchCommand{w->device.transformPipeline(), 1, 1, 1}}};
    for (auto _ : state) {
        const auto ticket = w->device.submitAsync(commands);
        if (!ticket) {
            state.SkipWithError("submitAsync refused");
            return;
        }
        if (read_between && !w->device.readBufferAsync(w->other, 0, 256)) {
            state.SkipWithError("readBufferAsync refused");
            return;
        }
        if (idle) {
            // The device catches up outside the timing: what submitting costs when a slot is free.
            state.PauseTiming();
            (void)w->device.wait(ticket.value());
            state.ResumeTiming();
        }
    }
    (void)w->device.submit(commands);  // the next row starts with nothing in flight
}

// The graph is built once, outside the timed loop, so the loop measures only executeAsync.
void tenPassFrame(benchmark::State& state) {
    SmallWork* w = smallWork();
    if (w == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // The arena is declared before the graph, so it is destroyed after it.
    std::pmr::monotonic_buffer_resource arena;
    p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(arena);
    // Sized before any pass is added and never resized, so the commands each pass spans stay where
    // they are.
    std::vector<std::array<p3_rhi::GpuCommand, 1>> clears(w->images.size());
    for (std::size_t k = 0; k < w->images.size(); ++k) {
        // Each pass clears its own image with a different first value, from 0.0 up to 0.9.
        clears[k] = {p3_rhi::GpuCommand{p3_rhi::ClearCommand{w->images[k], 0.1f * static_cast<float>(k), 0, 0, 1, 0}}};
        if (graph.addPass({"clear", {}, std::span(&w->images[k], 1), clears[k], p3_rhi::PassType::p3_geodesic}) !=
            p3_rhi::AllocError::none) {
            state.SkipWithError("addPass failed");
            return;
        }
    }
    for (auto _ : state) {
        if (!w->device.executeAsync(graph)) {
            state.SkipWithError("executeAsync refused");
            return;
        }
    }
}

// Each iteration destroys the buffer it creates, so the device never holds more than one extra
// buffer.
void bufferChurn(benchmark::State& state) {
    SmallWork* w = smallWork();
    if (w == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const p3_rhi::BufferDescriptor d = p3_rhi::BufferDescriptor::initP3Positions(2048);  // 64 KiB
    for (auto _ : state) {
        auto made = w->device.createBuffer(d);
        if (!made || !w->device.destroyBuffer(made.value())) {
            state.SkipWithError("create or destroy refused");
            return;
        }
    }
}

}  // namespace

// The five bookkeeping rows report in microseconds. The four million-point rows report in
// milliseconds of real time, because the calling thread's CPU time leaves out the time spent
// waiting for the device.
void registerDeviceRows() {
    benchmark::RegisterBenchmark("device/submitAsync/small", smallSubmit, false, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("device/submitAsync/small_device_caught_up", smallSubmit, false, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("device/submitAsync/small_read_between", smallSubmit, true, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("device/executeAsync/10_passes", tenPassFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("device/buffer/create_destroy", bufferChurn)->Unit(benchmark::kMicrosecond);
    for (const bool distances : {true, false}) {
        for (const bool round_trip : {false, true}) {
            // For example, distances with no round trip gives
            // "device/fsDistances/compute/1000000".
            const std::string name = std::string("device/") + (distances ? "fsDistances" : "transformPoints") +
                                     (round_trip ? "/upload_compute_read/" : "/compute/") + std::to_string(kPoints);
            benchmark::RegisterBenchmark(name.c_str(), run, distances, round_trip)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

}  // namespace p3_bench
