#pragma once
// The queue: one timeline of tickets for everything submitted, the frame slots that submissions of command lists
// and frames take turns in, and the transfer lane that writes and reads use without taking a frame's place.
//
// A frame slot owns a command pool, descriptor pools and staging for uploads; it is reused only once the device
// has passed its last submission (its ticket on the timeline semaphore), and then its pools are reset, not
// re-created. A transfer records into a command buffer of its own, reused once its ticket is passed. Objects a
// caller destroys wait in the deferred releases until the device has passed their last use.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

#include "context.hpp"
#include "deferred_release.hpp"
#include "memory.hpp"
#include "staging_ring.hpp"

namespace p3_vulkan {

struct FrameSlot {
    vk::raii::CommandPool command_pool{nullptr};
    vk::raii::CommandBuffer command_buffer{nullptr};
    std::vector<vk::raii::DescriptorPool> descriptor_pools;
    std::uint32_t sets_left = 0, storage_left = 0, uniform_left = 0;
    Ring upload;
    std::uint64_t ticket = 0;  // of the last submission recorded in this slot
    std::uint64_t uses = 0;    // how often the slot was taken
};

/// A command buffer for one transfer, outside the frame slots.
struct Transfer {
    vk::raii::CommandBuffer command_buffer{nullptr};
    std::uint64_t ticket = 0;  // of its last submission
    bool recording = false;
};

class Queue {
public:
    Queue(Context& context, MemoryAllocator& memory, std::uint32_t slots);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    /// The next frame slot, once the device has passed its last use; its pools reset and staging emptied. The
    /// command buffer is begun.
    Result<FrameSlot*> begin();
    /// Room for the slot's descriptors: more pool when the plan needs more than is left.
    void reserveDescriptors(FrameSlot& slot, std::uint32_t sets, std::uint32_t storage, std::uint32_t uniform);
    vk::DescriptorSet allocateSet(FrameSlot& slot, vk::DescriptorSetLayout layout);
    /// Staging for `bytes` of uploads in the begun slot, before any is reserved.
    Status prepareUploads(FrameSlot& slot, std::uint64_t bytes);
    /// `bytes` of the slot's upload staging, 16-byte aligned: the offset. Within what prepareUploads ensured.
    Result<std::uint64_t> reserve(Ring& ring, std::uint64_t bytes, MemoryUse use);
    /// Ends the slot's command buffer and submits it; the ticket the timeline reaches when it is done. A frame
    /// drawn into a swapchain image waits for `acquired` before it writes colour and signals `rendered`.
    std::uint64_t submit(FrameSlot& slot, vk::Semaphore acquired = {}, vk::Semaphore rendered = {});
    /// Abandons a begun slot whose recording failed: nothing of it reaches the device.
    void abandon(FrameSlot& slot) noexcept;

    /// A begun command buffer for a transfer; it takes no frame slot.
    Result<Transfer*> beginTransfer();
    /// Ends and submits a transfer: its ticket.
    std::uint64_t submitTransfer(Transfer& transfer);
    void abandonTransfer(Transfer& transfer) noexcept;

    /// Waits until the timeline reaches `ticket`; false on time-out.
    bool wait(std::uint64_t ticket, std::uint64_t timeout_ns);
    [[nodiscard]] std::uint64_t completed() const;
    [[nodiscard]] std::uint64_t submitted() const noexcept { return next_ticket_ - 1; }
    /// Frame slots taken so far (submissions of lists and frames, not transfers).
    [[nodiscard]] std::uint64_t framesBegun() const noexcept { return frames_begun_; }
    /// Keeps `item` until the device has passed `ticket`.
    void retire(std::uint64_t ticket, std::unique_ptr<Retired> item);
    /// Releases what the device has passed.
    void collect();
    [[nodiscard]] const std::vector<FrameSlot>& slots() const noexcept { return slots_; }
    [[nodiscard]] std::size_t transfersAllocated() const noexcept { return transfers_.size(); }

    /// For fault tests: from now on the driver's calls on the queue fail as after VK_ERROR_DEVICE_LOST.
    void injectLoss() noexcept { inject_loss_ = true; }

private:
    std::uint64_t submitCommands(const vk::raii::CommandBuffer& commands, vk::Semaphore acquired,
                                 vk::Semaphore rendered);
    void throwIfInjected() const;

    Context& context_;
    MemoryAllocator& memory_;
    vk::raii::Semaphore timeline_{nullptr};
    std::vector<FrameSlot> slots_;
    std::size_t next_slot_ = 0;
    std::uint64_t next_ticket_ = 1;
    std::uint64_t frames_begun_ = 0;
    vk::raii::CommandPool transfer_pool_{nullptr};
    std::vector<std::unique_ptr<Transfer>> transfers_;
    DeferredReleases retired_;
    bool inject_loss_ = false;
};

}  // namespace p3_vulkan
