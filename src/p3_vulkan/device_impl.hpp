#pragma once
// The Device's state behind its façade, shared by the rooms that extend it (presentation). Its submissions and
// transfers are in submission.cpp.

#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "barriers.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "handle_pool.hpp"
#include "memory.hpp"
#include "multisample.hpp"
#include "p3_vulkan/device.hpp"
#include "pipelines.hpp"
#include "planner.hpp"
#include "queue.hpp"
#include "recorder.hpp"
#include "resources.hpp"
#include "staging_ring.hpp"

namespace p3_vulkan {

/// What presenting adds to a frame's submission: the wait for the swapchain image, its last steps (an optional
/// copy into host memory, the change to the presentation layout) and the signal the present waits for.
struct PresentStep {
    Image* image = nullptr;
    vk::Semaphore acquired{};  // signalled by the acquire; waited before the image is first touched
    vk::Semaphore rendered{};  // signalled once the frame is done, for the present
    bool capture = false;
    std::optional<StagingBuffer> capture_staging{};  // the copy's destination, while the frame is recorded
    std::optional<PendingRead> capture_read{};       // out: the read of the copy
};

/// A read the device keeps until it is taken: where its bytes land and the handle it handed out.
struct ReadRecord {
    PendingRead handle;
    StagingBuffer staging;
    std::uint64_t expires_after = 0;  // the read is stale once more frames than this have begun
};

struct Device::Impl {
    std::unique_ptr<Context> context;
    std::unique_ptr<MemoryAllocator> memory;
    std::unique_ptr<PipelineStore> pipelines;
    std::optional<HandlePool<Buffer>> buffers;
    std::optional<HandlePool<Image>> images;
    std::unique_ptr<Queue> queue;
    MultisampleImages multisample;
    std::map<std::uint64_t, ReadRecord> reads;  // by id
    std::uint64_t next_read = 1;
    const std::uint64_t serial;       // the device's name in its tickets and reads; never reused in the process
    std::optional<std::string> lost;  // why the device is gone; sticky
    std::uint64_t validation_mark = 0;
    std::uint64_t barriers = 0;
    std::uint64_t device_indexed_draws = 0;
    bool fail_next_submit = false;

    Impl();
    ~Impl();

    DeviceView view() { return DeviceView{*buffers, *images, *pipelines, context->limits}; }

    std::optional<Error> usable() const {
        if (lost) return fail(ErrorCode::device_failure, "the device was lost: " + *lost);
        return std::nullopt;
    }

    template <class Body>
    auto guard(std::string_view what, Body&& body) -> decltype(body()) {
        if (auto e = usable()) return *e;
        return guarded(what, body, [this](const std::string& why) { lost = why; });
    }

    // Frees `resource` once the device is past its last use.
    template <class R>
    void retire(R&& resource) {
        struct Owned {
            R value;
            MemoryAllocator* memory;
            Owned(R&& v, MemoryAllocator* m) : value(std::move(v)), memory(m) {}
            Owned(Owned&&) = default;
            ~Owned() { release(value, *memory); }
        };
        const std::uint64_t last = resource.last_use;
        queue->retire(last, std::make_unique<RetiredValue<Owned>>(Owned(std::move(resource), memory.get())));
        queue->collect();
    }

    // Keeps `value` until the device is past `ticket`.
    template <class T>
    void retireAt(std::uint64_t ticket, T&& value) {
        queue->retire(ticket, std::make_unique<RetiredValue<T>>(std::move(value)));
    }

    [[nodiscard]] Ticket ticket(std::uint64_t value) const noexcept { return Ticket{value, serial}; }
    /// invalid_id unless this device handed the ticket out.
    [[nodiscard]] std::optional<Error> checkTicket(Ticket ticket) const;

    // Records and submits a checked plan; tracked states change only once the submission is on the queue.
    Result<Ticket> submitPlan(Plan& plan, PresentStep* present = nullptr);
    // The swapchain image's last steps in a presented frame.
    Status finishPresented(PresentStep& p, FrameSlot& slot, BarrierTracker& tracker);
    std::string refusalMessage(const Refusal& r) const;
    Result<Ticket> submitAsync(std::span<const p3_rhi::GpuCommand> commands);
    Result<Ticket> executeAsync(p3_rhi::FrameGraph& graph, PresentStep* present = nullptr);
    Status waitFor(Ticket ticket, std::uint64_t timeout_ns);
    Result<bool> isDone(Ticket ticket);

    // A transfer: `body` records into a command buffer of the transfer lane with its own tracker (it returns an
    // error to abandon it); submitted in queue order, and its ticket returned.
    template <class Body>
    Result<std::uint64_t> transfer(Body&& body) {
        Result<Transfer*> begun = queue->beginTransfer();
        if (!begun) return begun.error();
        Transfer& t = *begun.value();
        BarrierTracker tracker;
        try {
            if (std::optional<Error> e = body(t.command_buffer, tracker)) {
                queue->abandonTransfer(t);
                return *e;
            }
            if (fail_next_submit) {
                fail_next_submit = false;
                throw vk::OutOfDeviceMemoryError("injected submission failure");
            }
            tracker.flush(t.command_buffer);
            const std::uint64_t ticket = queue->submitTransfer(t);
            tracker.commit(ticket);
            barriers += tracker.barrierCount();
            return ticket;
        } catch (...) {
            queue->abandonTransfer(t);
            throw;
        }
    }

    /// Writes through staging, in queue order after the work submitted so far.
    Status stagedWrite(Buffer& b, std::uint64_t offset, std::span<const std::byte> bytes);
    /// Starts a copy of the buffer range into host memory: the read's handle.
    Result<PendingRead> startRead(Buffer& b, std::uint64_t offset, std::uint64_t size);
    /// Keeps a read whose copy `ticket` makes; its handle.
    PendingRead keepRead(std::uint64_t ticket, std::uint64_t size, StagingBuffer&& staging);
    /// The read's bytes into `out`; the read is used up.
    Status takeRead(const PendingRead& read, std::span<std::byte> out);
    /// Drops reads left untaken for frames_in_flight frames.
    void expireReads();

    std::optional<Error> checkRange(const Buffer& b, std::uint64_t offset, std::uint64_t size, const char* verb);
};

}  // namespace p3_vulkan
