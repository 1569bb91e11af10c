#pragma once
// Staging memory. A frame slot's uploads go through its ring: one host-visible buffer, mapped for its life and
// filled from its start each time the slot is used. It is sized for the whole frame before anything is recorded,
// so the offsets handed out stay valid for the frame, and it shrinks back once a burst of large frames is over.
// A transfer (a staged write, a read) has a staging buffer of its own, freed once it is done with; the allocator
// gives empty blocks back.

#include <cstdint>
#include <optional>

#include "memory.hpp"

namespace p3_vulkan {

struct Ring {
    std::optional<AllocatedBuffer> buffer;
    std::byte* mapped = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
    std::uint32_t small_uses = 0;  // consecutive uses that needed at most a quarter of the capacity
};

/// Empties the ring for a new use of its slot, whose earlier work the device has finished; frees its buffer
/// after many uses in a row that needed at most a quarter of it.
void restartRing(Ring& ring, MemoryAllocator& memory) noexcept;

/// Room for `bytes` (16-byte aligned pieces) in the empty ring, replacing its buffer by a larger one when needed.
Status ensureRing(Ring& ring, std::uint64_t bytes, MemoryUse use, MemoryAllocator& memory);

/// `bytes` of the ring, 16-byte aligned: the offset. Refused (never grown) when they do not fit: a frame's
/// staging is ensured before it is recorded.
Result<std::uint64_t> reserveRing(Ring& ring, std::uint64_t bytes);

/// Makes what the host wrote into the ring available to the device (nothing to do for coherent memory).
Status flushRing(Ring& ring, MemoryAllocator& memory);

void releaseRing(Ring& ring, MemoryAllocator& memory) noexcept;

/// A host-visible buffer, mapped, for one transfer; freed with this object.
class StagingBuffer {
public:
    static Result<StagingBuffer> create(MemoryAllocator& memory, std::uint64_t bytes, MemoryUse use);
    StagingBuffer(StagingBuffer&& other) noexcept;
    StagingBuffer& operator=(StagingBuffer&& other) noexcept;
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;
    ~StagingBuffer();

    [[nodiscard]] vk::Buffer buffer() const noexcept { return *buffer_->buffer; }
    [[nodiscard]] std::byte* mapped() const noexcept { return mapped_; }
    /// Makes the host's writes available to the device.
    Status flush(std::uint64_t offset, std::uint64_t size);
    /// Makes the device's writes visible to the host.
    Status invalidate(std::uint64_t offset, std::uint64_t size);

private:
    StagingBuffer(MemoryAllocator& memory, AllocatedBuffer&& buffer, std::byte* mapped) noexcept;
    void reset() noexcept;
    MemoryAllocator* memory_;
    std::optional<AllocatedBuffer> buffer_;
    std::byte* mapped_;
};

}  // namespace p3_vulkan
