#include "queue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "errors.hpp"

namespace p3_vulkan {

namespace {
constexpr std::uint32_t sets_per_pool = 256;
constexpr std::uint64_t first_ring_bytes = 64 * 1024;
constexpr std::uint32_t max_bindings_per_set = 16;
}  // namespace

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
}

Queue::~Queue() {
    // Everything in flight finishes before its objects go.
    try {
        if (next_ticket_ > 1) wait(next_ticket_ - 1, std::numeric_limits<std::uint64_t>::max());
    } catch (const vk::SystemError&) {}
    retired_.clear();
    for (FrameSlot& s : slots_) {
        for (Ring* ring : {&s.upload, &s.readback}) {
            if (ring->buffer) {
                ring->buffer->buffer.clear();
                memory_.free(ring->buffer->allocation);
                ring->buffer.reset();
            }
        }
    }
}

Result<FrameSlot*> Queue::begin() {
    FrameSlot& s = slots_[next_slot_];
    if (s.ticket != 0 && !wait(s.ticket, std::numeric_limits<std::uint64_t>::max())) {
        return fail(ErrorCode::device_failure, "the device did not finish a frame");
    }
    collect();
    s.command_pool.reset();
    for (vk::raii::DescriptorPool& pool : s.descriptor_pools) pool.reset();
    s.sets_left = s.descriptor_pools.empty() ? 0 : sets_per_pool;
    s.storage_left = s.uniform_left = s.sets_left * max_bindings_per_set;
    if (s.descriptor_pools.size() > 1) {
        // Keep one pool of the usual size; a frame that needed more made its own.
        s.descriptor_pools.erase(s.descriptor_pools.begin() + 1, s.descriptor_pools.end());
    }
    s.upload.used = s.readback.used = 0;
    ++s.uses;
    s.command_buffer.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    return &s;
}

void Queue::reserveDescriptors(FrameSlot& s, std::uint32_t sets, std::uint32_t storage, std::uint32_t uniform) {
    if (sets <= s.sets_left && storage <= s.storage_left && uniform <= s.uniform_left) {
        s.sets_left -= sets;
        s.storage_left -= storage;
        s.uniform_left -= uniform;
        return;
    }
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

vk::DescriptorSet Queue::allocateSet(FrameSlot& s, vk::DescriptorSetLayout layout) {
    const vk::DescriptorPool pool = *s.descriptor_pools.back();
    vk::DescriptorSet set;
    const vk::DescriptorSetAllocateInfo info(pool, layout);
    const vk::Result r = (*context_.device).allocateDescriptorSets(&info, &set);
    if (r != vk::Result::eSuccess) throw vk::SystemError(vk::make_error_code(r), "allocating a descriptor set");
    return set;
}

Result<std::uint64_t> Queue::reserve(Ring& ring, std::uint64_t bytes, MemoryUse use) {
    const std::uint64_t need = ring.used + ((bytes + 15) & ~std::uint64_t{15});
    if (need > ring.capacity) {
        // The slot's earlier work is done (begin waited for it), and this frame has recorded nothing into a
        // ring that is about to be replaced only if it is still empty; otherwise the old ring is kept alive.
        std::uint64_t capacity = std::max(first_ring_bytes, ring.capacity);
        while (capacity < need) capacity *= 2;
        Result<AllocatedBuffer> made = memory_.createBuffer(
            vk::BufferCreateInfo({}, capacity,
                                 vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst),
            use);
        if (!made) return made.error();
        if (ring.buffer) {
            // Commands recorded in this frame may still name the old ring: it goes when the frame is done.
            struct OldRing {
                AllocatedBuffer buffer;
                MemoryAllocator* memory;
                ~OldRing() {
                    buffer.buffer.clear();
                    memory->free(buffer.allocation);
                }
                OldRing(AllocatedBuffer b, MemoryAllocator* m) : buffer(std::move(b)), memory(m) {}
                OldRing(OldRing&&) = default;
            };
            retire(next_ticket_, std::make_unique<RetiredValue<OldRing>>(OldRing(std::move(*ring.buffer), &memory_)));
        }
        ring.buffer.emplace(std::move(made.value()));
        ring.mapped = memory_.mapped(ring.buffer->allocation);
        ring.capacity = capacity;
        ring.used = 0;
        if (ring.mapped == nullptr) return fail(ErrorCode::out_of_memory, "no host-visible memory for a transfer");
        return reserve(ring, bytes, use);
    }
    const std::uint64_t offset = ring.used;
    ring.used = need;
    return offset;
}

std::uint64_t Queue::submit(FrameSlot& s, vk::Semaphore acquired, vk::Semaphore rendered) {
    // The host reads what the list wrote once the ticket is reached.
    const vk::MemoryBarrier2 to_host(vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                     vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
    s.command_buffer.pipelineBarrier2(vk::DependencyInfo({}, to_host));
    s.command_buffer.end();
    const std::uint64_t ticket = next_ticket_;
    const vk::CommandBufferSubmitInfo command(*s.command_buffer);
    const std::array<vk::SemaphoreSubmitInfo, 2> signals = {
        vk::SemaphoreSubmitInfo(*timeline_, ticket, vk::PipelineStageFlagBits2::eAllCommands),
        vk::SemaphoreSubmitInfo(rendered, 0, vk::PipelineStageFlagBits2::eAllCommands)};
    // The swapchain image's first barrier waits at colour output (its tracked state says so after an acquire).
    const vk::SemaphoreSubmitInfo wait(acquired, 0, vk::PipelineStageFlagBits2::eColorAttachmentOutput);
    const std::uint32_t waits = acquired ? 1u : 0u;
    const std::uint32_t signal_count = rendered ? 2u : 1u;
    context_.queue.submit2(vk::SubmitInfo2({}, waits, &wait, 1, &command, signal_count, signals.data()));
    ++next_ticket_;
    s.ticket = ticket;
    next_slot_ = (next_slot_ + 1) % slots_.size();
    return ticket;
}

void Queue::abandon(FrameSlot& s) noexcept {
    try {
        s.command_pool.reset();
    } catch (const vk::SystemError&) {}
}

bool Queue::wait(std::uint64_t ticket, std::uint64_t timeout_ns) {
    if (ticket == 0 || completed() >= ticket) return true;
    const vk::Semaphore semaphore = *timeline_;
    const vk::Result r = context_.device.waitSemaphores(vk::SemaphoreWaitInfo({}, semaphore, ticket), timeout_ns);
    if (r == vk::Result::eTimeout) return false;
    collect();
    return true;
}

std::uint64_t Queue::completed() const { return timeline_.getCounterValue(); }

void Queue::retire(std::uint64_t ticket, std::unique_ptr<Retired> item) {
    retired_.emplace_back(ticket, std::move(item));
}

void Queue::collect() {
    if (retired_.empty()) return;
    const std::uint64_t done = completed();
    std::erase_if(retired_, [done](const auto& r) { return r.first <= done; });
}

}  // namespace p3_vulkan
