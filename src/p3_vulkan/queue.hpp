#pragma once
// The queue and its frame slots. Each slot owns a command pool, descriptor pools and a persistently mapped
// staging ring for uploads and one for readbacks; a slot is reused only once the device has passed its last
// submission (its ticket on the timeline semaphore), and then its pools are reset, not re-created. Objects a
// caller destroys wait in the deferred list until the device has passed their last use.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

#include "context.hpp"
#include "memory.hpp"

namespace p3_vulkan {

/// Something to release once the device has passed a ticket.
struct Retired {
    virtual ~Retired() = default;
};
template <class T>
struct RetiredValue final : Retired {
    explicit RetiredValue(T&& v) : value(std::move(v)) {}
    T value;
};

/// A host-visible buffer mapped for the slot's life, filled from its start each time the slot is used.
struct Ring {
    std::optional<AllocatedBuffer> buffer;
    std::byte* mapped = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
};

struct FrameSlot {
    vk::raii::CommandPool command_pool{nullptr};
    vk::raii::CommandBuffer command_buffer{nullptr};
    std::vector<vk::raii::DescriptorPool> descriptor_pools;
    std::uint32_t sets_left = 0, storage_left = 0, uniform_left = 0;
    Ring upload;
    Ring readback;
    std::uint64_t ticket = 0;  // of the last submission recorded in this slot
    std::uint64_t uses = 0;    // how often the slot was taken, so old readbacks can tell they were overwritten
};

class Queue {
public:
    Queue(Context& context, MemoryAllocator& memory, std::uint32_t slots);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    /// The next slot, once the device has passed its last use; its pools reset and rings emptied. The command
    /// buffer is begun.
    Result<FrameSlot*> begin();
    /// Room for the slot's descriptors: more pool when the plan needs more than is left.
    void reserveDescriptors(FrameSlot& slot, std::uint32_t sets, std::uint32_t storage, std::uint32_t uniform);
    vk::DescriptorSet allocateSet(FrameSlot& slot, vk::DescriptorSetLayout layout);
    /// `bytes` of the ring, 16-byte aligned, growing the ring when it is too small; the offset into it.
    Result<std::uint64_t> reserve(Ring& ring, std::uint64_t bytes, MemoryUse use);
    /// Ends the slot's command buffer and submits it; the ticket the timeline reaches when it is done. A frame
    /// drawn into a swapchain image waits for `acquired` before it writes colour and signals `rendered`.
    std::uint64_t submit(FrameSlot& slot, vk::Semaphore acquired = {}, vk::Semaphore rendered = {});
    /// Abandons a begun slot whose recording failed: nothing of it reaches the device.
    void abandon(FrameSlot& slot) noexcept;

    /// Waits until the timeline reaches `ticket`; false on time-out.
    bool wait(std::uint64_t ticket, std::uint64_t timeout_ns);
    [[nodiscard]] std::uint64_t completed() const;
    [[nodiscard]] std::uint64_t submitted() const noexcept { return next_ticket_ - 1; }
    /// Keeps `item` until the device has passed `ticket`.
    void retire(std::uint64_t ticket, std::unique_ptr<Retired> item);
    /// Releases what the device has passed.
    void collect();
    [[nodiscard]] const std::vector<FrameSlot>& slots() const noexcept { return slots_; }

private:
    Context& context_;
    MemoryAllocator& memory_;
    vk::raii::Semaphore timeline_{nullptr};
    std::vector<FrameSlot> slots_;
    std::size_t next_slot_ = 0;
    std::uint64_t next_ticket_ = 1;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Retired>>> retired_;
};

}  // namespace p3_vulkan
