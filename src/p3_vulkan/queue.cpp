/*
 * Runs every submission on one queue against a timeline semaphore: each submission takes the next
 * ticket and signals the timeline to it, and waits compare a ticket with the semaphore's counter.
 * Frame slots are taken in round-robin order. begin waits for a slot's previous ticket, resets its
 * pools and staging, and begins its command buffer; submit flushes staging, submits and moves on
 * to the next slot. Transfers take command buffers from a separate pool and are reused once their
 * ticket is passed. Retired objects are released by collect whenever a wait or begin sees the
 * timeline advance.
 */
#include "queue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "errors.hpp"

namespace p3_vulkan {

namespace {
constexpr std::uint32_t sets_per_pool = 256;
// With sets_per_pool this gives a usual pool 256 sets, 4096 storage descriptors and 4096 uniform
// descriptors.
constexpr std::uint32_t max_bindings_per_set = 16;
// Transfers in flight at once before the next one waits for the oldest: far more than a frame issues.
constexpr std::size_t max_transfers = 64;
}  // namespace

// The timeline starts at 0 and tickets start at 1, so a ticket of 0 in a slot or transfer means
// nothing has been submitted yet. Each slot gets its own transient pool, which begin resets as a
// whole; transfers share one pool whose buffers are reset one by one.
Queue::Queue(Context& context, MemoryAllocator& memory, std::uint32_t slots) : context_(context), memory_(memory) {
    const vk::SemaphoreTypeCreateInfo type(vk::SemaphoreType::eTimeline, 0);
    timeline_ = vk::raii::Semaphore(context.device, vk::SemaphoreCreateInfo({}, &type));
    slots_.resize(slots);
    for (FrameSlot& s : slots_) {
        s.command_pool = vk::raii::CommandPool(
            context.device, vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eTransient, context.queue_family));
        s.command_buffer = std::move(
            vk::raii::CommandBuffers(
                context.device, vk::CommandBufferAllocateInfo(*s.command_pool, vk::CommandBufferLevel::ePrimary, 1))
                .front());
    }
    transfer_pool_ = vk::raii::CommandPool(
        context.device, vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eTransient |
                                                      vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                                  context.queue_family));
}

// Waits with no time-out for the last ticket handed out (next_ticket_ - 1), and swallows a device
// error, including an injected loss, so destruction goes on. Deferred releases are cleared before
// the slots' staging rings go back to the allocator.
Queue::~Queue() {
    // Everything in flight finishes before its objects go.
    try {
        if (next_ticket_ > 1) wait(next_ticket_ - 1, std::numeric_limits<std::uint64_t>::max());
    } catch (const vk::SystemError&) {}
    retired_.clear();
    for (FrameSlot& s : slots_) releaseRing(s.upload, memory_);
}

// Called before the queue's driver calls so that, after injectLoss, they throw the exception type
// a lost device raises.
void Queue::throwIfInjected() const {
    if (inject_loss_) throw vk::DeviceLostError("the device was lost (injected in the driver)");
}

Result<FrameSlot*> Queue::begin() {
    FrameSlot& s = slots_[next_slot_];
    // A slot is reused only once the device has passed its last ticket; a ticket of 0 means the
    // slot was never submitted, so no wait is needed.
    if (s.ticket != 0 && !wait(s.ticket, std::numeric_limits<std::uint64_t>::max())) {
        return fail(ErrorCode::device_failure, "the device did not finish a frame");
    }
    // Runs even when no wait was needed, so retired objects whose tickets are already passed are
    // released at each frame.
    collect();
    // Resetting the pool also resets the command buffer allocated from it.
    s.command_pool.reset();
    for (vk::raii::DescriptorPool& pool : s.descriptor_pools) pool.reset();
    // The kept pool is back to 256 sets and 4096 descriptors of each kind. A slot with no pool yet
    // reports 0 left, so the first reserveDescriptors creates one.
    s.sets_left = s.descriptor_pools.empty() ? 0 : sets_per_pool;
    s.storage_left = s.uniform_left = s.sets_left * max_bindings_per_set;
    if (s.descriptor_pools.size() > 1) {
        // Keep one pool of the usual size; a frame that needed more made its own.
        s.descriptor_pools.erase(s.descriptor_pools.begin() + 1, s.descriptor_pools.end());
    }
    // Staging restarts at its beginning, because the device has passed the slot's last submission
    // and no longer reads its earlier uploads.
    restartRing(s.upload, memory_);
    ++s.uses;
    ++frames_begun_;
    s.command_buffer.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    return &s;
}

// A request that fits what is left is only subtracted, and its sets are later drawn from the
// newest pool. Otherwise a new pool is appended and the rest of the previous pool goes unused for
// this frame. The new pool has at least the usual size, and more when the request itself is
// larger.
void Queue::reserveDescriptors(FrameSlot& s, std::uint32_t sets, std::uint32_t storage, std::uint32_t uniform) {
    if (sets <= s.sets_left && storage <= s.storage_left && uniform <= s.uniform_left) {
        s.sets_left -= sets;
        s.storage_left -= storage;
        s.uniform_left -= uniform;
        return;
    }
    // Example: sets = 300, storage = 5000, uniform = 10 gives pool_sets = 300 and descriptors =
    // 4800. The pool then holds 5000 storage and 4800 uniform descriptors, leaving 0 sets, 0
    // storage and 4790 uniform.
    const std::uint32_t pool_sets = std::max(sets, sets_per_pool);
    const std::uint32_t descriptors = pool_sets * max_bindings_per_set;
    const std::array<vk::DescriptorPoolSize, 2> sizes = {
        vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, std::max(storage, descriptors)),
        vk::DescriptorPoolSize(vk::DescriptorType::eUniformBuffer, std::max(uniform, descriptors))};
    s.descriptor_pools.emplace_back(context_.device, vk::DescriptorPoolCreateInfo({}, pool_sets, sizes));
    s.sets_left = pool_sets - sets;
    s.storage_left = std::max(storage, descriptors) - storage;
    s.uniform_left = std::max(uniform, descriptors) - uniform;
}

// Allocates from the newest pool, so reserveDescriptors must have run on the slot first. A failed
// allocation throws vk::SystemError carrying the driver's result.
vk::DescriptorSet Queue::allocateSet(FrameSlot& s, vk::DescriptorSetLayout layout) {
    const vk::DescriptorPool pool = *s.descriptor_pools.back();
    vk::DescriptorSet set;
    const vk::DescriptorSetAllocateInfo info(pool, layout);
    const vk::Result r = (*context_.device).allocateDescriptorSets(&info, &set);
    if (r != vk::Result::eSuccess) throw vk::SystemError(vk::make_error_code(r), "allocating a descriptor set");
    return set;
}

// Zero bytes needs no staging and leaves the ring untouched.
Status Queue::prepareUploads(FrameSlot& slot, std::uint64_t bytes) {
    if (bytes == 0) return Done{};
    return ensureRing(slot.upload, bytes, MemoryUse::upload, memory_);
}

Result<std::uint64_t> Queue::reserve(Ring& ring, std::uint64_t bytes, MemoryUse) { return reserveRing(ring, bytes); }

// Frames and transfers both submit here, so tickets follow submission order. A host-read barrier
// is appended before the buffer ends, so the host can read mapped results once the ticket is
// reached. next_ticket_ advances only after submit2 returns.
std::uint64_t Queue::submitCommands(const vk::raii::CommandBuffer& commands, vk::Semaphore acquired,
                                    vk::Semaphore rendered) {
    throwIfInjected();
    // The host reads what the list wrote once the ticket is reached.
    const vk::MemoryBarrier2 to_host(vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                     vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
    commands.pipelineBarrier2(vk::DependencyInfo({}, to_host));
    commands.end();
    const std::uint64_t ticket = next_ticket_;
    const vk::CommandBufferSubmitInfo command(*commands);
    const std::array<vk::SemaphoreSubmitInfo, 2> signals = {
        vk::SemaphoreSubmitInfo(*timeline_, ticket, vk::PipelineStageFlagBits2::eAllCommands),
        vk::SemaphoreSubmitInfo(rendered, 0, vk::PipelineStageFlagBits2::eAllCommands)};
    // The swapchain image's first barrier waits at colour output (its tracked state says so after an acquire).
    const vk::SemaphoreSubmitInfo wait(acquired, 0, vk::PipelineStageFlagBits2::eColorAttachmentOutput);
    // Null semaphores are left out by count, so a transfer waits on nothing and signals only the
    // timeline. The binary semaphores get value 0, which Vulkan ignores for them.
    const std::uint32_t waits = acquired ? 1u : 0u;
    const std::uint32_t signal_count = rendered ? 2u : 1u;
    context_.queue.submit2(vk::SubmitInfo2({}, waits, &wait, 1, &command, signal_count, signals.data()));
    ++next_ticket_;
    return ticket;
}

// Flushes the slot's staging before submitting, so the device sees the host's writes. A flush
// failure throws as a map failure carrying the ring's message.
std::uint64_t Queue::submit(FrameSlot& s, vk::Semaphore acquired, vk::Semaphore rendered) {
    if (Status flushed = flushRing(s.upload, memory_); !flushed) {
        throw vk::SystemError(vk::make_error_code(vk::Result::eErrorMemoryMapFailed), flushed.error().message);
    }
    const std::uint64_t ticket = submitCommands(s.command_buffer, acquired, rendered);
    s.ticket = ticket;
    // With 3 slots the order is 0, 1, 2, 0. Only submit advances it, so after abandon the next
    // begin takes the same slot again.
    next_slot_ = (next_slot_ + 1) % slots_.size();
    return ticket;
}

// Drops the recording by resetting the slot's pool; the slot's ticket stays as it was. A failure
// of the reset is swallowed to keep this noexcept.
void Queue::abandon(FrameSlot& s) noexcept {
    try {
        s.command_pool.reset();
    } catch (const vk::SystemError&) {}
}

// Reuses a transfer that is not recording and whose ticket the device has passed; ticket 0 counts
// as passed. Past 64 transfers it waits for the one with the lowest ticket. Otherwise it allocates
// a new one, held by unique_ptr, so returned pointers stay valid as transfers_ grows.
Result<Transfer*> Queue::beginTransfer() {
    throwIfInjected();
    const std::uint64_t done = completed();
    Transfer* free = nullptr;
    for (const std::unique_ptr<Transfer>& t : transfers_) {
        if (!t->recording && t->ticket <= done) {
            free = t.get();
            break;
        }
    }
    if (free == nullptr && transfers_.size() >= max_transfers) {
        // Many transfers in flight: the oldest is the first to finish.
        Transfer* oldest = nullptr;
        for (const std::unique_ptr<Transfer>& t : transfers_) {
            if (!t->recording && (oldest == nullptr || t->ticket < oldest->ticket)) oldest = t.get();
        }
        // Every transfer is still recording, so no wait could free one.
        if (oldest == nullptr) return fail(ErrorCode::limit_exceeded, "too many transfers recording at once");
        if (!wait(oldest->ticket, std::numeric_limits<std::uint64_t>::max())) {
            return fail(ErrorCode::device_failure, "the device did not finish a transfer");
        }
        free = oldest;
    }
    if (free == nullptr) {
        auto t = std::make_unique<Transfer>();
        t->command_buffer = std::move(
            vk::raii::CommandBuffers(
                context_.device, vk::CommandBufferAllocateInfo(*transfer_pool_, vk::CommandBufferLevel::ePrimary, 1))
                .front());
        transfers_.push_back(std::move(t));
        free = transfers_.back().get();
    }
    // A reused buffer still holds its last recording; the transfer pool's reset-buffer flag allows
    // this reset.
    free->command_buffer.reset();
    free->command_buffer.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    free->recording = true;
    return free;
}

// Once completed() reaches the returned ticket, beginTransfer can hand this transfer out again.
std::uint64_t Queue::submitTransfer(Transfer& t) {
    const std::uint64_t ticket = submitCommands(t.command_buffer, {}, {});
    t.ticket = ticket;
    t.recording = false;
    return ticket;
}

// The flag is cleared even if the reset throws; beginTransfer resets the buffer again before
// beginning it.
void Queue::abandonTransfer(Transfer& t) noexcept {
    try {
        t.command_buffer.reset();
    } catch (const vk::SystemError&) {}
    t.recording = false;
}

// Ticket 0, or a ticket already passed, returns at once. After a wait that did not time out,
// collect releases what the newly passed tickets freed.
bool Queue::wait(std::uint64_t ticket, std::uint64_t timeout_ns) {
    if (ticket == 0 || completed() >= ticket) return true;
    throwIfInjected();
    const vk::Semaphore semaphore = *timeline_;
    const vk::Result r = context_.device.waitSemaphores(vk::SemaphoreWaitInfo({}, semaphore, ticket), timeout_ns);
    if (r == vk::Result::eTimeout) return false;
    collect();
    return true;
}

// The timeline's counter: the highest ticket the device has signalled.
std::uint64_t Queue::completed() const {
    throwIfInjected();
    return timeline_.getCounterValue();
}

void Queue::retire(std::uint64_t ticket, std::unique_ptr<Retired> item) { retired_.add(ticket, std::move(item)); }

// Skips reading the counter when nothing waits, so an injected loss does not throw from here in
// that case.
void Queue::collect() {
    if (retired_.empty()) return;
    retired_.collect(completed());
}

}  // namespace p3_vulkan
