/*
 * Manages staging memory through the MemoryAllocator: per-slot rings, and one-off StagingBuffer
 * objects for single transfers. A slot's ring is used in order: restartRing empties it, ensureRing
 * sizes it for the whole frame, reserveRing hands out 16-byte-aligned offsets, and flushRing makes
 * the written prefix available to the device. ensureRing refuses to replace the buffer once any
 * piece is reserved, so offsets already handed out stay valid. An oversized ring is released after
 * a run of small uses, and the next ensureRing then allocates a smaller one. A StagingBuffer owns
 * one mapped buffer and frees it on reset, destruction or move-assignment.
 */
#include "staging_ring.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "errors.hpp"

namespace p3_vulkan {

namespace {
// This is both the starting capacity and the floor: a ring of 64 KiB or less is never trimmed.
constexpr std::uint64_t first_ring_bytes = 64 * 1024;
// A ring this many uses in a row at a quarter of its size or less goes back to the size they need.
constexpr std::uint32_t uses_before_trim = 64;

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32. ensureRing keeps `bytes`
// far enough below the top of uint64 that this cannot wrap there.
std::uint64_t aligned(std::uint64_t bytes) { return (bytes + 15) & ~std::uint64_t{15}; }
}  // namespace

void releaseRing(Ring& ring, MemoryAllocator& memory) noexcept {
    if (ring.buffer) {
        // The Vulkan buffer is destroyed before the memory it is bound to is returned.
        ring.buffer->buffer.clear();
        memory.free(ring.buffer->allocation);
        ring.buffer.reset();
    }
    ring.mapped = nullptr;
    // With capacity 0, the next ensureRing allocates from scratch.
    ring.capacity = ring.used = 0;
    ring.small_uses = 0;
}

void restartRing(Ring& ring, MemoryAllocator& memory) noexcept {
    // Example: a 1 MiB ring whose finished use took 200 KiB (at most 256 KiB) counts as small. The
    // 64th such use in a row releases it, while a use of 300 KiB resets the count.
    if (ring.capacity > first_ring_bytes && ring.used * 4 <= ring.capacity) {
        if (++ring.small_uses >= uses_before_trim) releaseRing(ring, memory);
    } else {
        ring.small_uses = 0;
    }
    // Reset even after a release, so the ring is empty for the coming frame either way.
    ring.used = 0;
}

Status ensureRing(Ring& ring, std::uint64_t bytes, MemoryUse use, MemoryAllocator& memory) {
    // Keeps aligned() and the doubling below from wrapping around the top of uint64.
    if (bytes > std::numeric_limits<std::uint64_t>::max() - 16 * 1024)
        return fail(ErrorCode::out_of_memory, "staging beyond any memory");
    const std::uint64_t need = aligned(bytes);
    // Rings never shrink here: a large enough ring keeps its buffer.
    if (need <= ring.capacity) return Done{};
    // Replacing the buffer would strand the offsets already handed out this frame.
    if (ring.used != 0) {
        return fail(ErrorCode::invalid_command, "staging memory grown in the middle of a frame");
    }
    std::uint64_t capacity = std::max(first_ring_bytes, ring.capacity);
    while (capacity < need) capacity *= 2;
    Result<AllocatedBuffer> made = memory.createBuffer(
        vk::BufferCreateInfo({}, capacity,
                             vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst),
        use);
    if (!made) return made.error();
    std::byte* mapped = memory.mapped(made.value().allocation);
    // The new buffer is freed before the ring is touched, so on this failure the ring keeps its
    // old buffer.
    if (mapped == nullptr) {
        made.value().buffer.clear();
        memory.free(made.value().allocation);
        return fail(ErrorCode::out_of_memory, "no host-visible memory for staging");
    }
    // The slot's earlier work is done and this frame has reserved nothing yet: the old buffer can go now.
    releaseRing(ring, memory);
    ring.buffer.emplace(std::move(made.value()));
    ring.mapped = mapped;
    ring.capacity = capacity;
    return Done{};
}

Result<std::uint64_t> reserveRing(Ring& ring, std::uint64_t bytes) {
    const std::uint64_t piece = aligned(bytes);
    // Comparing against the remaining room avoids computing used + piece. With capacity 64 KiB and
    // 60 KiB used, 5000 bytes (piece 5008) exceed the 4096 left and are refused.
    if (piece > ring.capacity - ring.used) {
        return fail(ErrorCode::invalid_command,
                    "staging of " + std::to_string(bytes) + " bytes beyond what the frame ensured");
    }
    const std::uint64_t offset = ring.used;
    ring.used += piece;
    return offset;
}

Status flushRing(Ring& ring, MemoryAllocator& memory) {
    // Only the reserved prefix [0, used) is flushed.
    if (!ring.buffer || ring.used == 0) return Done{};
    return memory.flush(ring.buffer->allocation, 0, ring.used);
}

StagingBuffer::StagingBuffer(MemoryAllocator& memory, AllocatedBuffer&& buffer, std::byte* mapped) noexcept
    : memory_(&memory), buffer_(std::move(buffer)), mapped_(mapped) {}

Result<StagingBuffer> StagingBuffer::create(MemoryAllocator& memory, std::uint64_t bytes, MemoryUse use) {
    Result<AllocatedBuffer> made = memory.createBuffer(
        vk::BufferCreateInfo({}, bytes, vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst),
        use);
    if (!made) return made.error();
    std::byte* mapped = memory.mapped(made.value().allocation);
    // The object is built before the null check so that its destructor frees the buffer on the
    // failure return.
    StagingBuffer staging(memory, std::move(made.value()), mapped);
    if (mapped == nullptr) return fail(ErrorCode::out_of_memory, "no host-visible memory for staging");
    return staging;
}

StagingBuffer::StagingBuffer(StagingBuffer&& other) noexcept
    : memory_(other.memory_), buffer_(std::move(other.buffer_)), mapped_(other.mapped_) {
    // The moved-from object is left with no buffer, so its reset frees nothing.
    other.buffer_.reset();
    other.mapped_ = nullptr;
}

StagingBuffer& StagingBuffer::operator=(StagingBuffer&& other) noexcept {
    if (this != &other) {
        // Frees this object's own buffer before taking over the other's.
        reset();
        memory_ = other.memory_;
        buffer_ = std::move(other.buffer_);
        mapped_ = other.mapped_;
        other.buffer_.reset();
        other.mapped_ = nullptr;
    }
    return *this;
}

StagingBuffer::~StagingBuffer() { reset(); }

void StagingBuffer::reset() noexcept {
    if (buffer_) {
        buffer_->buffer.clear();
        memory_->free(buffer_->allocation);
        buffer_.reset();
    }
    mapped_ = nullptr;
}

Status StagingBuffer::flush(std::uint64_t offset, std::uint64_t size) {
    return memory_->flush(buffer_->allocation, offset, size);
}

Status StagingBuffer::invalidate(std::uint64_t offset, std::uint64_t size) {
    return memory_->invalidate(buffer_->allocation, offset, size);
}

}  // namespace p3_vulkan
