// The Device's submissions (command lists, frames, presented frames) and transfers (staged writes, reads), and
// the tickets and reads they hand out.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "device_impl.hpp"

namespace p3_vulkan {

namespace {

// Yields 1, 2, 3, … across every Device in the process, never 0, so a device field of 0 can only
// come from a default ticket.
std::uint64_t nextSerial() noexcept {
    // Process-wide, so that a ticket or read of one device never names another, moved or not.
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed ordering suffices: only the uniqueness of each value matters, and no other memory is
    // ordered by it.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Reads kept at once before the oldest untaken one is dropped, whatever the frames do.
constexpr std::size_t max_reads = 1024;

}  // namespace

Device::Impl::Impl() : serial(nextSerial()) {}

Device::Impl::~Impl() {
    // The queue goes first, so no device work still uses the reads' staging buffers or the
    // resources released below.
    queue.reset();  // waits for everything in flight, then frees the retired
    reads.clear();
    if (memory) multisample.clear(*memory);
    // Buffers and images are returned to the allocator while it still exists, before their pools
    // are reset.
    if (buffers) buffers->forEach([&](Buffer& b) { release(b, *memory); });
    if (images) images->forEach([&](Image& i) { release(i, *memory); });
    buffers.reset();
    images.reset();
    pipelines.reset();
}

std::optional<Error> Device::Impl::checkTicket(Ticket t) const {
    if (t.device == 0 && t.value == 0) return fail(ErrorCode::invalid_id, "a default ticket, of no submission");
    if (t.device != serial) return fail(ErrorCode::invalid_id, "a ticket of another device");
    // Values start at 1. A value above submitted() was never issued, even if a ticket of this
    // device's serial was forged.
    if (t.value == 0 || t.value > queue->submitted()) {
        return fail(ErrorCode::invalid_id, "a ticket this device never handed out");
    }
    return std::nullopt;
}

// Order: attach multisample images, begin a frame slot, expire stale reads, size the upload ring,
// record the plan, and finish the present. Any refusal or exception before submit abandons the
// slot so it can be reused.
Result<Ticket> Device::Impl::submitPlan(Plan& plan, PresentStep* present) {
    Status attached = multisample.attach(plan, *context, *memory, [this](Image&& image) { retire(std::move(image)); });
    if (!attached) return attached.error();
    Result<FrameSlot*> begun = queue->begin();
    if (!begun) return begun.error();
    expireReads();
    FrameSlot& slot = *begun.value();
    BarrierTracker tracker;
    try {
        // The slot's upload staging is sized for the whole plan before anything is recorded, as
        // reserveRing refuses to grow the ring later.
        Status recorded = queue->prepareUploads(slot, plan.upload_bytes);
        if (recorded) recorded = record(plan, slot, *queue, tracker, context->device);
        if (recorded && present != nullptr) recorded = finishPresented(*present, slot, tracker);
        if (!recorded) {
            queue->abandon(slot);
            return recorded.error();
        }
        // A test hook: the next submission throws as a device-memory failure would, after
        // recording, so the abandon path is exercised.
        if (fail_next_submit) {
            fail_next_submit = false;
            throw vk::OutOfDeviceMemoryError("injected submission failure");
        }
        const std::uint64_t value =
            present != nullptr ? queue->submit(slot, present->acquired, present->rendered) : queue->submit(slot);
        tracker.commit(value);
        // Buffer bookkeeping changes only once the plan is submitted, so a refused or abandoned
        // plan leaves it untouched.
        for (ShadowUpdate& u : plan.shadows) *u.buffer->shadow = u.shadow;
        for (const CompactUpdate& u : plan.compact) u.buffer->compact = u.compact;
        barriers += tracker.barrierCount();
        for (const Step& step : plan.steps) {
            const auto* g = std::get_if<ProjectiveStep>(&step);
            // Counts the projective steps that take their indices from a device buffer.
            device_indexed_draws += g != nullptr && g->device_indices != nullptr;
        }
        if (present != nullptr && present->capture_staging) {
            const p3_rhi::ImageDescriptor& i = present->image->descriptor;
            // The width is widened to 64 bits first, so 4096×4096 at 4 bytes gives 64 MiB without
            // 32-bit overflow.
            const std::uint64_t bytes = std::uint64_t{i.width} * i.height * p3_rhi::size(i.format);
            // The capture copy recorded in finishPresented becomes a read tied to this
            // submission's ticket.
            present->capture_read = keepRead(value, bytes, std::move(*present->capture_staging));
            present->capture_staging.reset();
        }
        return ticket(value);
    } catch (...) {
        queue->abandon(slot);
        throw;
    }
}

Status Device::Impl::finishPresented(PresentStep& p, FrameSlot& slot, BarrierTracker& tracker) {
    if (p.capture) {
        const p3_rhi::ImageDescriptor& i = p.image->descriptor;
        const std::uint64_t bytes = std::uint64_t{i.width} * i.height * p3_rhi::size(i.format);
        Result<StagingBuffer> staging = StagingBuffer::create(*memory, bytes, MemoryUse::readback);
        if (!staging) return staging.error();
        // Moves the image to transfer-source layout; flush emits the barrier before the copy is
        // recorded.
        tracker.use(*p.image, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead, false},
                    vk::ImageLayout::eTransferSrcOptimal);
        tracker.flush(slot.command_buffer);
        // Row length and image height of 0 mean tightly packed rows, so the copy fills exactly
        // width × height × texel size bytes, as allocated.
        const vk::BufferImageCopy region(0, 0, 0, vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, 0, 0, 1),
                                         {0, 0, 0}, vk::Extent3D(i.width, i.height, 1));
        slot.command_buffer.copyImageToBuffer(*p.image->image, vk::ImageLayout::eTransferSrcOptimal,
                                              staging.value().buffer(), region);
        // Kept in the step; submitPlan turns it into a read only once the submission succeeds.
        p.capture_staging.emplace(std::move(staging.value()));
    }
    // The semaphore the present waits for is signalled after every command of the submission.
    tracker.use(*p.image, Use{vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone, false},
                vk::ImageLayout::ePresentSrcKHR);
    tracker.flush(slot.command_buffer);
    return Done{};
}

std::string Device::Impl::refusalMessage(const Refusal& r) const {
    if (r.whole_list) return r.reason;
    // Per-command refusals are prefixed with the command's index and kind, e.g. "command 3 (kind):
    // reason".
    return "command " + std::to_string(r.index) + " (" + std::string(kindName(r.kind)) + "): " + r.reason;
}

Result<Ticket> Device::Impl::submitAsync(std::span<const p3_rhi::GpuCommand> commands) {
    // A bare command list has no pass scopes and uses the default memory resource.
    std::variant<Plan, Refusal> planned = planCommands(commands, view(), {}, std::pmr::get_default_resource());
    if (auto* refused = std::get_if<Refusal>(&planned)) return fail(refused->code, refusalMessage(*refused));
    return submitPlan(std::get<Plan>(planned));
}

// Checks every image each pass reads or writes, then flattens the passes into one command list. It
// records each pass's [first, end) range so that a refusal can be mapped back to its pass.
Result<Ticket> Device::Impl::executeAsync(p3_rhi::FrameGraph& graph, PresentStep* present) {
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
        // Example: passes of 3 and 2 commands give scopes [0,3) and [3,5); a refusal at index 4
        // names pass 1, command 1.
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
    Result<Ticket> submitted = submitPlan(std::get<Plan>(planned), present);
    // The graph moves to its next frame only after a successful submission.
    if (submitted) graph.advanceFrame();
    return submitted;
}

Status Device::Impl::waitFor(Ticket t, std::uint64_t timeout_ns) {
    if (auto e = checkTicket(t)) return *e;
    // A false from wait means the timeout ran out, not that the ticket is bad; checkTicket has
    // already vouched for it.
    if (!queue->wait(t.value, timeout_ns)) {
        return fail(ErrorCode::timeout, "the work of ticket " + std::to_string(t.value) + " is not done yet");
    }
    return Done{};
}

Result<bool> Device::Impl::isDone(Ticket t) {
    if (auto e = checkTicket(t)) return *e;
    // Ticket values follow submission order, so the work is done once the completed counter
    // reaches its value.
    return queue->completed() >= t.value;
}

std::optional<Error> Device::Impl::checkRange(const Buffer& b, std::uint64_t offset, std::uint64_t size,
                                              const char* verb) {
    // Written without offset + size, which could wrap: for a 100-byte buffer, offset 10 and size
    // 2^64−1 is caught as size > 90.
    if (offset > b.descriptor.size || size > b.descriptor.size - offset) {
        return fail(ErrorCode::invalid_command, std::string(verb) + " " + std::to_string(size) + " bytes at " +
                                                    std::to_string(offset) + " runs past the buffer's " +
                                                    std::to_string(b.descriptor.size) + " bytes");
    }
    return std::nullopt;
}

Status Device::Impl::stagedWrite(Buffer& b, std::uint64_t offset, std::span<const std::byte> bytes) {
    Result<StagingBuffer> staging = StagingBuffer::create(*memory, bytes.size(), MemoryUse::upload);
    if (!staging) return staging.error();
    // The data is copied into a fresh host-visible buffer and flushed before the device copy is
    // recorded.
    std::memcpy(staging.value().mapped(), bytes.data(), bytes.size());
    if (Status s = staging.value().flush(0, bytes.size()); !s) return s;
    Result<std::uint64_t> sent =
        transfer([&](const vk::raii::CommandBuffer& cmd, BarrierTracker& tracker) -> std::optional<Error> {
            tracker.use(b, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite, true});
            tracker.flush(cmd);
            cmd.copyBuffer(staging.value().buffer(), *b.buffer, vk::BufferCopy(0, offset, bytes.size()));
            return std::nullopt;
        });
    if (!sent) return sent.error();
    // The device reads the staging buffer after this returns, so it goes to retireAt with the
    // transfer's value instead of being freed here.
    retireAt(sent.value(), std::move(staging.value()));
    return Done{};
}

Result<PendingRead> Device::Impl::startRead(Buffer& b, std::uint64_t offset, std::uint64_t size) {
    Result<StagingBuffer> staging = StagingBuffer::create(*memory, size, MemoryUse::readback);
    if (!staging) return staging.error();
    Result<std::uint64_t> sent =
        transfer([&](const vk::raii::CommandBuffer& cmd, BarrierTracker& tracker) -> std::optional<Error> {
            tracker.use(b, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead, false});
            tracker.flush(cmd);
            cmd.copyBuffer(*b.buffer, staging.value().buffer(), vk::BufferCopy(offset, 0, size));
            return std::nullopt;
        });
    if (!sent) return sent.error();
    // The copy is only recorded here; takeRead later waits for it and reads the bytes out.
    return keepRead(sent.value(), size, std::move(staging.value()));
}

PendingRead Device::Impl::keepRead(std::uint64_t value, std::uint64_t size, StagingBuffer&& staging) {
    // At the cap, the first entry of reads is retired on its ticket to make room for the new one.
    if (reads.size() >= max_reads) {
        auto oldest = reads.begin();
        retireAt(oldest->second.handle.ticket.value, std::move(oldest->second.staging));
        reads.erase(oldest);
    }
    PendingRead handle;
    handle.ticket = ticket(value);
    handle.size = size;
    handle.id = next_read++;
    // Example: with 3 slots and 10 frames begun, expires_after is 13, and expireReads drops the
    // read once 14 frames have begun.
    reads.emplace(handle.id, ReadRecord{handle, std::move(staging), queue->framesBegun() + queue->slots().size()});
    return handle;
}

void Device::Impl::expireReads() {
    const std::uint64_t frames = queue->framesBegun();
    for (auto it = reads.begin(); it != reads.end();) {
        // An expired read's staging buffer is retired on its ticket rather than freed, since its
        // copy may still be running.
        if (frames > it->second.expires_after) {
            retireAt(it->second.handle.ticket.value, std::move(it->second.staging));
            it = reads.erase(it);
        } else {
            ++it;
        }
    }
}

Status Device::Impl::takeRead(const PendingRead& read, std::span<std::byte> out) {
    // Ids come from next_read, so 0 or anything at or above it was never issued by this device.
    if (read.ticket.device != serial || read.id == 0 || read.id >= next_read) {
        return fail(ErrorCode::invalid_id, read.ticket.device == serial || read.ticket.device == 0
                                               ? "a read this device never started"
                                               : "a read of another device");
    }
    const auto found = reads.find(read.id);
    // Known id but no entry: the read was already taken, expired, or dropped at the cap.
    if (found == reads.end()) {
        return fail(ErrorCode::stale_id, "a read already taken, or left untaken for " +
                                             std::to_string(queue->slots().size()) + " submissions");
    }
    const PendingRead& kept = found->second.handle;
    // Every field must match the kept handle, so a handle with an altered offset or slot is
    // refused.
    if (read.ticket != kept.ticket || read.size != kept.size || read.slot != kept.slot ||
        read.slot_use != kept.slot_use || read.offset != kept.offset) {
        return fail(ErrorCode::invalid_id, "a read whose fields differ from the one this device handed out");
    }
    if (out.size() != kept.size) {
        return fail(ErrorCode::invalid_command,
                    "the read holds " + std::to_string(kept.size) + " bytes, not " + std::to_string(out.size()));
    }
    // Blocks without a timeout until the copy into the staging buffer has completed.
    if (Status s = waitFor(kept.ticket, std::numeric_limits<std::uint64_t>::max()); !s) return s;
    StagingBuffer& staging = found->second.staging;
    // Invalidation makes the device's writes visible to the host before they are copied out.
    if (Status s = staging.invalidate(0, kept.size); !s) return s;
    std::memcpy(out.data(), staging.mapped(), out.size());
    // Erasing frees the staging buffer, so taking the same read again reports it as stale.
    reads.erase(found);
    return Done{};
}

}  // namespace p3_vulkan
