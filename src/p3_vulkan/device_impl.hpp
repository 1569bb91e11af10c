#pragma once
// The Device's state behind its façade, shared by the rooms that extend it (presentation).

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
#include "pipelines.hpp"
#include "queue.hpp"
#include "recorder.hpp"
#include "resources.hpp"
#include "validation.hpp"

namespace p3_vulkan {

/// What presenting adds to a frame's submission: the wait for the swapchain image, its last steps (an optional
/// copy into the readback ring, the change to the presentation layout) and the signal the present waits for.
struct PresentStep {
    Image* image = nullptr;
    vk::Semaphore acquired{};  // signalled by the acquire; waited before the image is first touched
    vk::Semaphore rendered{};  // signalled once the frame is done, for the present
    bool capture = false;
    std::uint64_t capture_offset = 0;  // out: where the copy lies in the slot's readback ring
    FrameSlot* slot = nullptr;         // out: the slot the frame was recorded in
};

struct Device::Impl {
    std::unique_ptr<Context> context;
    std::unique_ptr<MemoryAllocator> memory;
    std::unique_ptr<PipelineStore> pipelines;
    std::optional<HandlePool<Buffer>> buffers;
    std::optional<HandlePool<Image>> images;
    std::unique_ptr<Queue> queue;
    MultisampleImages multisample;
    std::optional<std::string> lost;  // why the device is gone; sticky
    std::uint64_t validation_mark = 0;
    std::uint64_t barriers = 0;
    std::uint64_t device_indexed_draws = 0;
    bool fail_next_submit = false;

    ~Impl() {
        queue.reset();  // waits for everything in flight, then frees the retired
        if (memory) multisample.clear(*memory);
        if (buffers) buffers->forEach([&](Buffer& b) { release(b, *memory); });
        if (images) images->forEach([&](Image& i) { release(i, *memory); });
        buffers.reset();
        images.reset();
        pipelines.reset();
    }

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

    // Records and submits a checked plan; tracked states change only once the submission is on the queue.
    Result<Ticket> submitPlan(Plan& plan, PresentStep* present = nullptr) {
        Status attached =
            multisample.attach(plan, *context, *memory, [this](Image&& image) { retire(std::move(image)); });
        if (!attached) return attached.error();
        Result<FrameSlot*> begun = queue->begin();
        if (!begun) return begun.error();
        FrameSlot& slot = *begun.value();
        BarrierTracker tracker;
        try {
            Status recorded = record(plan, slot, *queue, tracker, context->device);
            if (recorded && present != nullptr) recorded = finishPresented(*present, slot, tracker);
            if (!recorded) {
                queue->abandon(slot);
                return recorded.error();
            }
            if (fail_next_submit) {
                fail_next_submit = false;
                throw vk::OutOfDeviceMemoryError("injected submission failure");
            }
            const std::uint64_t ticket =
                present != nullptr ? queue->submit(slot, present->acquired, present->rendered) : queue->submit(slot);
            tracker.commit(ticket);
            for (ShadowUpdate& u : plan.shadows) *u.buffer->shadow = u.shadow;
            for (const CompactUpdate& u : plan.compact) u.buffer->compact = u.compact;
            barriers += tracker.barrierCount();
            for (const Step& step : plan.steps) {
                const auto* g = std::get_if<ProjectiveStep>(&step);
                device_indexed_draws += g != nullptr && g->device_indices != nullptr;
            }
            return Ticket{ticket};
        } catch (...) {
            queue->abandon(slot);
            throw;
        }
    }

    // The swapchain image's last steps in a presented frame: copied into the readback ring when asked, then in
    // the layout the presentation engine reads.
    Status finishPresented(PresentStep& p, FrameSlot& slot, BarrierTracker& tracker) {
        p.slot = &slot;
        if (p.capture) {
            const p3_rhi::ImageDescriptor& i = p.image->descriptor;
            const std::uint64_t bytes = std::uint64_t{i.width} * i.height * p3_rhi::size(i.format);
            Result<std::uint64_t> reserved = queue->reserve(slot.readback, bytes, MemoryUse::readback);
            if (!reserved) return reserved.error();
            p.capture_offset = reserved.value();
            tracker.use(*p.image, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead, false},
                        vk::ImageLayout::eTransferSrcOptimal);
            tracker.flush(slot.command_buffer);
            const vk::BufferImageCopy region(p.capture_offset, 0, 0,
                                             vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, 0, 0, 1),
                                             {0, 0, 0}, vk::Extent3D(i.width, i.height, 1));
            slot.command_buffer.copyImageToBuffer(*p.image->image, vk::ImageLayout::eTransferSrcOptimal,
                                                  *slot.readback.buffer->buffer, region);
        }
        // The semaphore the present waits for is signalled after every command of the submission.
        tracker.use(*p.image, Use{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, false},
                    vk::ImageLayout::ePresentSrcKHR);
        tracker.flush(slot.command_buffer);
        return Done{};
    }

    std::string refusalMessage(const Refusal& r) const {
        if (r.whole_list) return r.reason;
        return "command " + std::to_string(r.index) + " (" + std::string(kindName(r.kind)) + "): " + r.reason;
    }

    Result<Ticket> submitAsync(std::span<const p3_rhi::GpuCommand> commands) {
        std::variant<Plan, Refusal> planned = planCommands(commands, view(), {}, std::pmr::get_default_resource());
        if (auto* refused = std::get_if<Refusal>(&planned)) return fail(refused->code, refusalMessage(*refused));
        return submitPlan(std::get<Plan>(planned));
    }

    Result<Ticket> executeAsync(p3_rhi::FrameGraph& graph, PresentStep* present = nullptr) {
        std::pmr::memory_resource* resource = graph.memoryResource();
        const std::span<const p3_rhi::FramePass> passes = graph.passes();
        std::pmr::vector<p3_rhi::GpuCommand> commands(resource);
        std::pmr::vector<PassScope> scopes(resource);
        for (std::size_t k = 0; k < passes.size(); ++k) {
            const p3_rhi::FramePass& pass = passes[k];
            for (const auto& [list, role] : {std::pair{pass.reads, "reads"}, std::pair{pass.writes, "writes"}}) {
                for (const p3_rhi::ImageId id : list) {
                    Result<Image*> found = images->find(decode(id));
                    if (!found) {
                        return fail(found.error().code, "pass " + std::to_string(k) + " (" + std::string(pass.name) +
                                                            "): " + role + " " + found.error().message);
                    }
                }
            }
            scopes.push_back({commands.size(), commands.size() + pass.commands.size(), pass.reads, pass.writes});
            commands.insert(commands.end(), pass.commands.begin(), pass.commands.end());
        }
        if (commands.empty()) return fail(ErrorCode::invalid_command, "a frame without commands");
        std::variant<Plan, Refusal> planned = planCommands(commands, view(), scopes, resource);
        if (auto* refused = std::get_if<Refusal>(&planned)) {
            // Name the pass and the command's place in it.
            const auto in = std::find_if(scopes.begin(), scopes.end(), [&](const PassScope& s) {
                return refused->index >= s.first && refused->index < s.end;
            });
            const std::size_t pass = static_cast<std::size_t>(in - scopes.begin());
            std::string where = "pass " + std::to_string(pass) + " (" + std::string(passes[pass].name) + ")";
            if (refused->whole_list) return fail(refused->code, where + ": the frame ends inside its pass");
            return fail(refused->code, where + ", command " + std::to_string(refused->index - in->first) + " (" +
                                           std::string(kindName(refused->kind)) + "): " + refused->reason);
        }
        Result<Ticket> ticket = submitPlan(std::get<Plan>(planned), present);
        if (ticket) graph.advanceFrame();
        return ticket;
    }

    Status waitFor(Ticket ticket, std::uint64_t timeout_ns) {
        if (ticket.value > queue->submitted()) {
            return fail(ErrorCode::invalid_id, "a ticket this device never handed out");
        }
        if (!queue->wait(ticket.value, timeout_ns)) {
            return fail(ErrorCode::timeout, "the work of ticket " + std::to_string(ticket.value) + " is not done yet");
        }
        return Done{};
    }

    // A one-off transfer: `body` records into a fresh slot with its own tracker; submitted and returned.
    template <class Body>
    Result<std::pair<std::uint64_t, FrameSlot*>> transfer(Body&& body) {
        Result<FrameSlot*> begun = queue->begin();
        if (!begun) return begun.error();
        FrameSlot& slot = *begun.value();
        BarrierTracker tracker;
        try {
            if (std::optional<Error> e = body(slot, tracker)) {
                queue->abandon(slot);
                return *e;
            }
            if (fail_next_submit) {
                fail_next_submit = false;
                throw vk::OutOfDeviceMemoryError("injected submission failure");
            }
            const std::uint64_t ticket = queue->submit(slot);
            tracker.commit(ticket);
            return std::pair{ticket, &slot};
        } catch (...) {
            queue->abandon(slot);
            throw;
        }
    }

    // Records a copy of the buffer range into the slot's readback ring; the ring offset.
    std::optional<Error> copyToRing(FrameSlot& slot, BarrierTracker& tracker, Buffer& b, std::uint64_t offset,
                                    std::uint64_t size, std::uint64_t& at) {
        Result<std::uint64_t> reserved = queue->reserve(slot.readback, size, MemoryUse::readback);
        if (!reserved) return reserved.error();
        at = reserved.value();
        tracker.use(b, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead, false});
        tracker.flush(slot.command_buffer);
        slot.command_buffer.copyBuffer(*b.buffer, *slot.readback.buffer->buffer, vk::BufferCopy(offset, at, size));
        return std::nullopt;
    }

    std::optional<Error> checkRange(const Buffer& b, std::uint64_t offset, std::uint64_t size, const char* verb) {
        if (offset > b.descriptor.size || size > b.descriptor.size - offset) {
            return fail(ErrorCode::invalid_command, std::string(verb) + " " + std::to_string(size) + " bytes at " +
                                                        std::to_string(offset) + " runs past the buffer's " +
                                                        std::to_string(b.descriptor.size) + " bytes");
        }
        return std::nullopt;
    }
};

}  // namespace p3_vulkan
