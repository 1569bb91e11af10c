#pragma once
// Device memory for buffers and images: a few large blocks per memory type, divided among the
// resources, rather than one vkAllocateMemory per resource (drivers cap the number of memory
// objects, often at 4,096). Host-visible blocks stay mapped while they live. The interface
// (create, destroy, map, flush) is the usual allocator libraries' shape, so one of them can
// take this one's place.
//
// One MemoryAllocator per VkDevice, used by one thread. It must not outlive its device, and
// every resource bound to its memory is destroyed before the memory is freed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

#include "p3_vulkan/result.hpp"

namespace p3_vulkan {

/// What the memory is for, which decides its memory type.
enum class MemoryUse : std::uint8_t {
    device_local,  ///< read and written by the device only: prefers DEVICE_LOCAL
    upload,        ///< written by the host: HOST_VISIBLE, prefers HOST_COHERENT and DEVICE_LOCAL
    readback,      ///< read by the host: HOST_VISIBLE, prefers HOST_CACHED
};

/// Linear resources (buffers, linear images) and optimal-tiling images live in separate blocks,
/// so that bufferImageGranularity never constrains where a resource goes.
enum class ResourceLayout : std::uint8_t { linear, optimal };

class MemoryAllocator;
struct MemoryBlock;

/// A range of device memory handed out by a MemoryAllocator. Move-only; empty when default-made,
/// moved from, or freed.
class Allocation {
public:
    Allocation() noexcept = default;
    Allocation(Allocation&& other) noexcept { *this = std::move(other); }
    /// Precondition: this allocation is empty (free it first), so that no range is lost.
    Allocation& operator=(Allocation&& other) noexcept;
    Allocation(const Allocation&) = delete;
    Allocation& operator=(const Allocation&) = delete;
    ~Allocation() = default;

    [[nodiscard]] bool empty() const noexcept { return block_ == nullptr; }
    /// The memory object and the range's offset in it: what vkBind*Memory takes.
    [[nodiscard]] vk::DeviceMemory memory() const noexcept { return memory_; }
    [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
    /// The bytes reserved: at least the resource's requirement.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] std::uint32_t memoryType() const noexcept { return memory_type_; }
    /// True when the range has a memory object of its own.
    [[nodiscard]] bool dedicated() const noexcept { return dedicated_; }

private:
    friend class MemoryAllocator;
    const MemoryAllocator* owner_ = nullptr;
    MemoryBlock* block_ = nullptr;
    vk::DeviceMemory memory_;
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
    std::uint32_t memory_type_ = 0;
    bool dedicated_ = false;
};

/// A buffer bound to its memory. Destroy the buffer, then free the allocation.
struct AllocatedBuffer {
    vk::raii::Buffer buffer;
    Allocation allocation;
};

/// An image bound to its memory. Destroy the image, then free the allocation.
struct AllocatedImage {
    vk::raii::Image image;
    Allocation allocation;
};

struct MemoryAllocatorOptions {
    /// The size of a shared block; 0: 32 MiB, or an eighth of a smaller heap's size.
    std::uint64_t block_size = 0;
    /// At most this many memory objects at once; 0, or more than the device's
    /// maxMemoryAllocationCount: the device's limit.
    std::uint32_t max_memory_objects = 0;
};

struct MemoryStats {
    std::uint64_t memory_objects = 0;  ///< live VkDeviceMemory objects
    std::uint64_t allocate_calls = 0;  ///< vkAllocateMemory calls made, failed ones included
    std::uint64_t bytes_reserved = 0;  ///< the size of the live memory objects
    std::uint64_t bytes_used = 0;      ///< the size of the live allocations
    std::uint64_t allocations = 0;     ///< live allocations
};

/// Bytes [offset, offset + size) of a memory object of `memory_size` bytes, widened to whole
/// multiples of `atom` (a power of two) and clamped to the object: the range vkFlushMappedMemoryRanges
/// and vkInvalidateMappedMemoryRanges accept for non-coherent memory. Precondition: the bytes lie
/// in the object.
struct MappedRange {
    std::uint64_t offset;
    std::uint64_t size;
    friend bool operator==(const MappedRange&, const MappedRange&) = default;
};
[[nodiscard]] MappedRange nonCoherentRange(std::uint64_t offset, std::uint64_t size, std::uint64_t atom,
                                           std::uint64_t memory_size) noexcept;

class MemoryAllocator {
public:
    /// Reads the device's memory types and limits. `physical` must be `device`'s.
    [[nodiscard]] static Result<std::unique_ptr<MemoryAllocator>> create(const vk::raii::PhysicalDevice& physical,
                                                                         const vk::raii::Device& device,
                                                                         const MemoryAllocatorOptions& options = {});
    /// Frees every memory object, live allocations' included.
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    /// Creates the buffer, allocates memory for it (a memory object of its own when the driver asks for
    /// one or the buffer is large next to a block) and binds it. On failure nothing is left behind.
    [[nodiscard]] Result<AllocatedBuffer> createBuffer(const vk::BufferCreateInfo& info, MemoryUse use);
    /// As createBuffer, for an image; optimal-tiling images share blocks only with each other.
    [[nodiscard]] Result<AllocatedImage> createImage(const vk::ImageCreateInfo& info,
                                                     MemoryUse use = MemoryUse::device_local);
    /// Memory for a resource the caller binds itself, never dedicated.
    [[nodiscard]] Result<Allocation> allocate(const vk::MemoryRequirements& requirements, MemoryUse use,
                                              ResourceLayout layout);
    /// Returns the range and empties the handle; nothing for an empty handle. A block left empty is
    /// released unless it is its pool's only empty block. Precondition: the allocation is this allocator's.
    void free(Allocation& allocation) noexcept;

    /// The allocation's first byte in host memory, or null when its memory is not host-visible.
    [[nodiscard]] std::byte* mapped(const Allocation& allocation) const noexcept;
    /// The property flags of the allocation's memory type.
    [[nodiscard]] vk::MemoryPropertyFlags properties(const Allocation& allocation) const noexcept;
    /// Makes host writes to bytes [offset, offset + size) of the allocation (VK_WHOLE_SIZE: to its end)
    /// available to the device; nothing to do for coherent memory.
    Status flush(const Allocation& allocation, std::uint64_t offset = 0, std::uint64_t size = VK_WHOLE_SIZE);
    /// Makes device writes to those bytes visible to the host; nothing to do for coherent memory.
    Status invalidate(const Allocation& allocation, std::uint64_t offset = 0, std::uint64_t size = VK_WHOLE_SIZE);

    [[nodiscard]] MemoryStats stats() const noexcept;
    /// The size of the shared blocks of a memory type.
    [[nodiscard]] std::uint64_t blockSize(std::uint32_t memory_type) const noexcept;
    /// Releases every block with no live allocation.
    void releaseEmptyBlocks() noexcept;

    /// For fault tests: the (n+1)-th allocation attempt from now (createBuffer, createImage, allocate)
    /// fails with out_of_memory, once.
    void failAfter(std::uint64_t n) noexcept { fail_countdown_ = n; }

private:
    MemoryAllocator() = default;

    struct Dedicated {
        vk::Buffer buffer;
        vk::Image image;
    };
    Result<Allocation> allocateFor(const vk::MemoryRequirements& requirements, MemoryUse use, ResourceLayout layout,
                                   bool want_dedicated, const Dedicated& target);
    Result<Allocation> allocateInType(std::uint32_t type, std::uint64_t size, std::uint64_t alignment,
                                      ResourceLayout layout, bool dedicated, const Dedicated& target);
    Result<MemoryBlock*> newBlock(std::uint32_t type, std::uint64_t size, ResourceLayout layout, bool dedicated,
                                  const Dedicated& target);
    void release(MemoryBlock* block) noexcept;
    Status syncRange(const Allocation& allocation, std::uint64_t offset, std::uint64_t size, bool flush);
    std::vector<std::unique_ptr<MemoryBlock>>& listOf(const MemoryBlock& block) noexcept;

    const vk::raii::Device* device_ = nullptr;
    vk::PhysicalDeviceMemoryProperties memory_properties_{};
    std::uint64_t non_coherent_atom_ = 1;
    std::uint64_t max_allocation_size_ = 0;
    std::uint32_t max_memory_objects_ = 0;
    std::array<std::uint64_t, VK_MAX_MEMORY_TYPES> block_size_{};
    // Shared blocks by memory type and layout, and the dedicated memory objects.
    std::array<std::array<std::vector<std::unique_ptr<MemoryBlock>>, 2>, VK_MAX_MEMORY_TYPES> pools_;
    std::vector<std::unique_ptr<MemoryBlock>> dedicated_;
    MemoryStats stats_{};
    std::optional<std::uint64_t> fail_countdown_;
};

}  // namespace p3_vulkan
