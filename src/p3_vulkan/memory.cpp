/*
 * Suballocates Vulkan device memory. allocateFor ranks the memory types a requirement allows by
 * typeCost, cheapest first. For each type in turn, allocateInType looks for a range in that type's
 * pooled blocks, and when none has room newBlock allocates, maps and lists a fresh memory object,
 * halving its size while the device is out of memory. Each MemoryBlock owns its VkDeviceMemory and
 * a RangeAllocator over it, and records its position in its list so that release can swap-remove
 * it. The public entry points turn Vulkan and bad_alloc exceptions into Error results.
 */
#include "memory.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "errors.hpp"
#include "p3_base/detail/precondition.hpp"
#include "range_allocator.hpp"

namespace p3_vulkan {

// One memory object and the ranges carved from it. `mapped` is the host address of byte 0 for
// host-visible types and null otherwise; `index` is kept equal to its position in the list listOf
// returns.
struct MemoryBlock {
    vk::raii::DeviceMemory memory;
    RangeAllocator ranges;
    std::byte* mapped;
    std::uint32_t type;
    ResourceLayout layout;
    bool dedicated;
    std::size_t index;  // in its list
};

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// Used when the options give no block size; create caps it at an eighth of the type's heap.
constexpr std::uint64_t default_block_size = 32 * mib;

Error hostOutOfMemory() { return fail(ErrorCode::out_of_memory, "out of host memory while allocating device memory"); }

// Only these two codes let newBlock report out_of_memory, so that callers may try a smaller block
// or another type; any other code is rethrown.
bool isOutOfMemory(const vk::SystemError& e) {
    const auto code = static_cast<vk::Result>(e.code().value());
    return code == vk::Result::eErrorOutOfDeviceMemory || code == vk::Result::eErrorOutOfHostMemory;
}

std::string bytes(std::uint64_t n) { return std::to_string(n) + " bytes"; }

// How well a memory type suits a use: lower is better; nothing when it cannot serve it at all.
std::optional<int> typeCost(vk::MemoryPropertyFlags flags, MemoryUse use) {
    using F = vk::MemoryPropertyFlagBits;
    // Kinds of memory this allocator never asks for: they need features or extensions of their own.
    const vk::MemoryPropertyFlags unsupported =
        F::eProtected | F::eLazilyAllocated | F::eDeviceCoherentAMD | F::eDeviceUncachedAMD | F::eRdmaCapableNV;
    if (flags & unsupported) return std::nullopt;
    // Costs add up per missing or present flag. For upload: HOST_VISIBLE|HOST_COHERENT without
    // DEVICE_LOCAL costs 2, and with it 0. For device_local: DEVICE_LOCAL alone costs 0, with
    // HOST_VISIBLE 1, host memory only 4 or 5. For readback: HOST_VISIBLE|HOST_CACHED costs 1, and
    // coherent but uncached costs 4.
    const auto missing = [&](F bit, int weight) { return (flags & bit) ? 0 : weight; };
    const auto present = [&](F bit, int weight) { return (flags & bit) ? weight : 0; };
    switch (use) {
        case MemoryUse::device_local:
            // Host-visible device memory is scarce on discrete devices (the BAR): leave it to uploads.
            return missing(F::eDeviceLocal, 4) + present(F::eHostVisible, 1);
        case MemoryUse::upload:
            if (!(flags & F::eHostVisible)) return std::nullopt;
            return missing(F::eHostCoherent, 2) + missing(F::eDeviceLocal, 2);
        case MemoryUse::readback:
            if (!(flags & F::eHostVisible)) return std::nullopt;
            return missing(F::eHostCached, 4) + missing(F::eHostCoherent, 1);
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

std::string_view useName(MemoryUse use) {
    switch (use) {
        case MemoryUse::device_local: return "device_local";
        case MemoryUse::upload: return "upload";
        case MemoryUse::readback: return "readback";
    }
    return "unknown";
}

// Frees an allocation unless released: for the steps between allocating and handing the resource out.
class FreeOnExit {
public:
    FreeOnExit(MemoryAllocator& allocator, Allocation& allocation) : allocator_(allocator), allocation_(allocation) {}
    FreeOnExit(const FreeOnExit&) = delete;
    FreeOnExit& operator=(const FreeOnExit&) = delete;
    // Frees whatever the allocation holds at scope exit; moving it into the result empties it, so
    // a successful hand-out leaves nothing to free, and a throw from binding returns the range.
    ~FreeOnExit() { allocator_.free(allocation_); }

private:
    MemoryAllocator& allocator_;
    Allocation& allocation_;
};

}  // namespace

// Each field is exchanged, so `other` ends empty with a null block. The move constructor relies on
// this: a default-made target passes the emptiness check.
Allocation& Allocation::operator=(Allocation&& other) noexcept {
    if (this == &other) return *this;
    p3_base::detail::require(empty(), "p3_vulkan::Allocation: assigned to before it was freed");
    owner_ = std::exchange(other.owner_, nullptr);
    block_ = std::exchange(other.block_, nullptr);
    memory_ = std::exchange(other.memory_, nullptr);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
    memory_type_ = std::exchange(other.memory_type_, 0);
    dedicated_ = std::exchange(other.dedicated_, false);
    return *this;
}

// With atom 64, offset 100, size 10 and memory_size 1000: begin 64, end 110, step 18, rounded 128,
// giving {64, 64}. With memory_size 120, only 10 bytes follow the end, fewer than 18, so rounded
// is 120 and the result {64, 56}. Comparing the remainder with the step keeps end + step from
// overflowing.
MappedRange nonCoherentRange(std::uint64_t offset, std::uint64_t size, std::uint64_t atom,
                             std::uint64_t memory_size) noexcept {
    // The object's end is allowed whatever the atom: the object's size need not be a multiple of one.
    const std::uint64_t begin = offset - offset % atom;
    const std::uint64_t end = offset + size;
    std::uint64_t rounded = end;
    if (end % atom != 0) {
        const std::uint64_t step = atom - end % atom;
        rounded = memory_size - end < step ? memory_size : end + step;
    }
    return {begin, rounded - begin};
}

Result<std::unique_ptr<MemoryAllocator>> MemoryAllocator::create(const vk::raii::PhysicalDevice& physical,
                                                                 const vk::raii::Device& device,
                                                                 const MemoryAllocatorOptions& options) {
    try {
        // Built with new because the constructor is private.
        std::unique_ptr<MemoryAllocator> a(new MemoryAllocator());
        a->device_ = &device;
        a->memory_properties_ = physical.getMemoryProperties();
        const auto props =
            physical.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceMaintenance3Properties>();
        const vk::PhysicalDeviceLimits& limits = props.get<vk::PhysicalDeviceProperties2>().properties.limits;
        // At least 1, so the remainders taken with it here and in nonCoherentRange never divide by
        // zero.
        a->non_coherent_atom_ = std::max<std::uint64_t>(limits.nonCoherentAtomSize, 1);
        a->max_allocation_size_ = props.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize;
        a->max_memory_objects_ = options.max_memory_objects == 0
                                     ? limits.maxMemoryAllocationCount
                                     : std::min(options.max_memory_objects, limits.maxMemoryAllocationCount);
        for (std::uint32_t t = 0; t < a->memory_properties_.memoryTypeCount; ++t) {
            const std::uint64_t heap =
                a->memory_properties_.memoryHeaps[a->memory_properties_.memoryTypes[t].heapIndex].size;
            // A 256 MiB heap gives 32 MiB and a 128 MiB heap gives 16 MiB. A block below one atom,
            // for example from a tiny heap's eighth being 0, is raised to one atom below.
            std::uint64_t block = options.block_size != 0 ? options.block_size : std::min(default_block_size, heap / 8);
            block = std::min(block, a->max_allocation_size_);
            // Whole atoms, so that flushing a block's last range never needs the clamp's exception.
            block = std::max<std::uint64_t>(block - block % a->non_coherent_atom_, a->non_coherent_atom_);
            a->block_size_[t] = block;
        }
        return a;
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return hostOutOfMemory();
    }
}

MemoryAllocator::~MemoryAllocator() = default;

// The same choice newBlock made when it listed the block.
std::vector<std::unique_ptr<MemoryBlock>>& MemoryAllocator::listOf(const MemoryBlock& block) noexcept {
    return block.dedicated ? dedicated_ : pools_[block.type][static_cast<std::size_t>(block.layout)];
}

// The buffer exists before its memory, so its own requirements, including the driver's
// dedicated-allocation wish, drive the choice; its handle goes along for the dedicated-allocation
// info.
Result<AllocatedBuffer> MemoryAllocator::createBuffer(const vk::BufferCreateInfo& info, MemoryUse use) {
    try {
        vk::raii::Buffer buffer(*device_, info);
        const auto chain =
            device_->getBufferMemoryRequirements2<vk::MemoryRequirements2, vk::MemoryDedicatedRequirements>(
                vk::BufferMemoryRequirementsInfo2(*buffer));
        const auto& dedicated = chain.get<vk::MemoryDedicatedRequirements>();
        Result<Allocation> allocated = allocateFor(
            chain.get<vk::MemoryRequirements2>().memoryRequirements, use, ResourceLayout::linear,
            dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation, Dedicated{*buffer, nullptr});
        if (!allocated) return allocated.error();
        Allocation& allocation = allocated.value();
        const FreeOnExit guard(*this, allocation);
        buffer.bindMemory(allocation.memory(), allocation.offset());
        // Moving the allocation empties it, so the guard's free does nothing.
        return AllocatedBuffer{std::move(buffer), std::move(allocation)};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return hostOutOfMemory();
    }
}

Result<AllocatedImage> MemoryAllocator::createImage(const vk::ImageCreateInfo& info, MemoryUse use) {
    try {
        vk::raii::Image image(*device_, info);
        const auto chain =
            device_->getImageMemoryRequirements2<vk::MemoryRequirements2, vk::MemoryDedicatedRequirements>(
                vk::ImageMemoryRequirementsInfo2(*image));
        const auto& dedicated = chain.get<vk::MemoryDedicatedRequirements>();
        // Any tiling other than eLinear is treated as optimal.
        const ResourceLayout layout =
            info.tiling == vk::ImageTiling::eLinear ? ResourceLayout::linear : ResourceLayout::optimal;
        Result<Allocation> allocated = allocateFor(
            chain.get<vk::MemoryRequirements2>().memoryRequirements, use, layout,
            dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation, Dedicated{nullptr, *image});
        if (!allocated) return allocated.error();
        Allocation& allocation = allocated.value();
        const FreeOnExit guard(*this, allocation);
        image.bindMemory(allocation.memory(), allocation.offset());
        return AllocatedImage{std::move(image), std::move(allocation)};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return hostOutOfMemory();
    }
}

// No resource handle is passed and no dedicated wish is made, but a request over half a block
// still gets a memory object of its own, without dedicated-allocation info.
Result<Allocation> MemoryAllocator::allocate(const vk::MemoryRequirements& requirements, MemoryUse use,
                                             ResourceLayout layout) {
    try {
        return allocateFor(requirements, use, layout, false, Dedicated{});
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return hostOutOfMemory();
    }
}

Result<Allocation> MemoryAllocator::allocateFor(const vk::MemoryRequirements& requirements, MemoryUse use,
                                                ResourceLayout layout, bool want_dedicated, const Dedicated& target) {
    // The countdown ticks once per call, before validation. After failAfter(2), calls 1 and 2 take
    // it to 1 and 0, and call 3 fails and clears it.
    if (fail_countdown_) {
        if (*fail_countdown_ == 0) {
            fail_countdown_.reset();
            return fail(ErrorCode::out_of_memory, "device memory: the allocation was made to fail (failAfter)");
        }
        --*fail_countdown_;
    }
    // A zero size is refused before any type is looked at.
    if (requirements.size == 0) return fail(ErrorCode::invalid_descriptor, "a memory requirement of 0 bytes");
    if (requirements.size > max_allocation_size_) {
        return fail(ErrorCode::limit_exceeded, "device memory of " + bytes(requirements.size) +
                                                   "; this device allocates at most " + bytes(max_allocation_size_));
    }
    // The types that can hold the resource, best first.
    std::array<std::pair<int, std::uint32_t>, VK_MAX_MEMORY_TYPES> candidates{};
    std::size_t count = 0;
    for (std::uint32_t t = 0; t < memory_properties_.memoryTypeCount; ++t) {
        if ((requirements.memoryTypeBits & (1u << t)) == 0) continue;
        const vk::MemoryType& type = memory_properties_.memoryTypes[t];
        // A type whose whole heap is smaller than the request can never hold it.
        if (memory_properties_.memoryHeaps[type.heapIndex].size < requirements.size) continue;
        if (const std::optional<int> cost = typeCost(type.propertyFlags, use)) candidates[count++] = {*cost, t};
    }
    if (count == 0) {
        return fail(ErrorCode::out_of_memory, "no memory type can hold " + bytes(requirements.size) + " for " +
                                                  std::string(useName(use)) + " use");
    }
    // Pairs sort by cost and then by type index, so ties go to the lower-numbered type.
    std::sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count));
    std::optional<Error> first_error;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t type = candidates[i].second;
        std::uint64_t alignment = std::max<std::uint64_t>(requirements.alignment, 1);
        std::uint64_t size = requirements.size;
        // A dedicated object is exactly the requirement's size; it starts at 0, aligned for anything.
        const bool dedicated = want_dedicated || size > block_size_[type] / 2;
        const vk::MemoryPropertyFlags flags = memory_properties_.memoryTypes[type].propertyFlags;
        const bool non_coherent =
            (flags & vk::MemoryPropertyFlagBits::eHostVisible) && !(flags & vk::MemoryPropertyFlagBits::eHostCoherent);
        // Dedicated objects need no rounding: they start at 0 and nonCoherentRange clamps their
        // end to the object.
        if (non_coherent && !dedicated) {
            // Whole atoms: invalidating one range must not discard a neighbour's unflushed writes.
            alignment = std::max(alignment, non_coherent_atom_);
            const std::optional<std::uint64_t> rounded = alignUp(size, non_coherent_atom_);
            if (!rounded) return fail(ErrorCode::limit_exceeded, "device memory of " + bytes(size));
            size = *rounded;
        }
        Result<Allocation> made = allocateInType(type, size, alignment, layout, dedicated, target);
        if (made) return made;
        // Another type may have room; any other failure is final.
        if (made.error().code != ErrorCode::out_of_memory) return made.error();
        if (!first_error) first_error = made.error();
    }
    // Set here whenever the loop ends: count is at least 1, and each pass either returns or
    // records an out_of_memory error.
    return *first_error;
}

Result<Allocation> MemoryAllocator::allocateInType(std::uint32_t type, std::uint64_t size, std::uint64_t alignment,
                                                   ResourceLayout layout, bool dedicated, const Dedicated& target) {
    // Records the possibly atom-rounded size, which is what free later subtracts from bytes_used.
    const auto handOut = [&](MemoryBlock& block, std::uint64_t offset) {
        Allocation a;
        a.owner_ = this;
        a.block_ = &block;
        a.memory_ = *block.memory;
        a.offset_ = offset;
        a.size_ = size;
        a.memory_type_ = type;
        a.dedicated_ = block.dedicated;
        stats_.bytes_used += size;
        ++stats_.allocations;
        return a;
    };
    if (!dedicated) {
        // First fit: blocks are tried in list order, and the first with room wins.
        for (const std::unique_ptr<MemoryBlock>& block : pools_[type][static_cast<std::size_t>(layout)]) {
            if (const std::optional<std::uint64_t> offset = block->ranges.allocate(size, alignment)) {
                return handOut(*block, *offset);
            }
        }
    }
    // A new memory object: the block size, or less when the device is short of memory.
    std::uint64_t block_size = dedicated ? size : block_size_[type];
    // With 32 MiB blocks and a 5 MiB request, sizes 32, 16 and 8 MiB are tried; when 8 fails, half
    // of it is below 5, so that error is returned. Dedicated objects get a single try.
    while (true) {
        Result<MemoryBlock*> made = newBlock(type, block_size, layout, dedicated, target);
        if (made) {
            MemoryBlock& block = *made.value();
            const std::optional<std::uint64_t> offset = block.ranges.allocate(size, alignment);
            // A fresh block starts at offset 0 and is at least `size` bytes, so the first range
            // always fits.
            p3_base::detail::require(offset.has_value(), "p3_vulkan::MemoryAllocator: a new block has no room");
            return handOut(block, *offset);
        }
        if (made.error().code != ErrorCode::out_of_memory || dedicated || block_size / 2 < size) return made.error();
        block_size /= 2;
    }
}

Result<MemoryBlock*> MemoryAllocator::newBlock(std::uint32_t type, std::uint64_t size, ResourceLayout layout,
                                               bool dedicated, const Dedicated& target) {
    // Checked before any Vulkan call, so the device's count limit is reported as limit_exceeded,
    // never as a driver error.
    if (stats_.memory_objects >= max_memory_objects_) {
        return fail(ErrorCode::limit_exceeded, std::to_string(stats_.memory_objects) +
                                                   " device memory objects are live, the most this device allows "
                                                   "(maxMemoryAllocationCount)");
    }
    std::vector<std::unique_ptr<MemoryBlock>>& list =
        dedicated ? dedicated_ : pools_[type][static_cast<std::size_t>(layout)];
    // Room first, so that adding the block below cannot fail.
    if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(8, 2 * list.size()));
    vk::MemoryAllocateInfo info(size, type);
    vk::MemoryDedicatedAllocateInfo dedicated_info(target.image, target.buffer);
    // The dedicated-allocation info is chained only when a resource handle was given.
    if (dedicated && (target.image || target.buffer)) info.pNext = &dedicated_info;
    // Counted before the call, so failed attempts are included.
    ++stats_.allocate_calls;
    vk::raii::DeviceMemory memory(nullptr);
    try {
        memory = vk::raii::DeviceMemory(*device_, info);
    } catch (const vk::SystemError& e) {
        // Other Vulkan errors propagate to the entry point's catch, ending the search over types.
        if (isOutOfMemory(e)) {
            return fail(ErrorCode::out_of_memory, "device memory: no room for " + bytes(size) + " in memory type " +
                                                      std::to_string(type) + " (" + e.what() + ")");
        }
        throw;
    }
    std::byte* mapped = nullptr;
    if (memory_properties_.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eHostVisible) {
        // Host-visible memory is mapped whole once and stays mapped while the block lives. A throw
        // here destroys `memory`, freeing it.
        mapped = static_cast<std::byte*>(memory.mapMemory(0, VK_WHOLE_SIZE));
    }
    auto block = std::make_unique<MemoryBlock>(
        MemoryBlock{std::move(memory), RangeAllocator(size), mapped, type, layout, dedicated, list.size()});
    MemoryBlock* raw = block.get();
    list.push_back(std::move(block));
    ++stats_.memory_objects;
    stats_.bytes_reserved += size;
    return raw;
}

void MemoryAllocator::free(Allocation& allocation) noexcept {
    if (allocation.empty()) return;
    // Both checks abort rather than return: free has no way to report failure.
    p3_base::detail::require(allocation.owner_ == this, "p3_vulkan::MemoryAllocator::free: another allocator's memory");
    MemoryBlock* block = allocation.block_;
    const bool freed = block->ranges.free(allocation.offset_);
    p3_base::detail::require(freed, "p3_vulkan::MemoryAllocator::free: an allocation freed twice");
    stats_.bytes_used -= allocation.size_;
    --stats_.allocations;
    allocation.owner_ = nullptr;
    allocation.block_ = nullptr;
    allocation.memory_ = nullptr;
    allocation.offset_ = 0;
    allocation.size_ = 0;
    allocation.memory_type_ = 0;
    allocation.dedicated_ = false;
    // A block that still holds ranges stays. A dedicated block, holding exactly one, is released
    // as soon as that range goes.
    if (!block->ranges.empty()) return;
    if (!block->dedicated) {
        // One empty block stays, so that a pool's usage going up and down around a block's edge does
        // not allocate and free memory objects over and over.
        const auto& pool = listOf(*block);
        const bool other_empty = std::any_of(pool.begin(), pool.end(), [&](const std::unique_ptr<MemoryBlock>& b) {
            return b.get() != block && b->ranges.empty();
        });
        if (!other_empty) return;
    }
    release(block);
}

// Swap-removal: the last block takes the released block's place and its index is updated, so every
// remaining index stays true.
void MemoryAllocator::release(MemoryBlock* block) noexcept {
    std::vector<std::unique_ptr<MemoryBlock>>& list = listOf(*block);
    const std::size_t index = block->index;
    stats_.bytes_reserved -= block->ranges.size();
    --stats_.memory_objects;
    if (index + 1 != list.size()) {
        std::swap(list[index], list.back());
        list[index]->index = index;
    }
    list.pop_back();  // unmaps and frees the memory
}

void MemoryAllocator::releaseEmptyBlocks() noexcept {
    for (auto& by_layout : pools_) {
        for (auto& pool : by_layout) {
            // Walks downward because release moves the last block into position i; blocks above i
            // have already been checked. Dedicated objects are never visited, since free releases
            // each one when it empties.
            for (std::size_t i = pool.size(); i-- > 0;) {
                if (pool[i]->ranges.empty()) release(pool[i].get());
            }
        }
    }
}

std::byte* MemoryAllocator::mapped(const Allocation& allocation) const noexcept {
    // Null both for an empty allocation and for memory that is not host-visible.
    if (allocation.empty() || allocation.block_->mapped == nullptr) return nullptr;
    return allocation.block_->mapped + allocation.offset_;
}

vk::MemoryPropertyFlags MemoryAllocator::properties(const Allocation& allocation) const noexcept {
    // An empty allocation has no type, so it gets no flags.
    if (allocation.empty()) return {};
    return memory_properties_.memoryTypes[allocation.memory_type_].propertyFlags;
}

Status MemoryAllocator::flush(const Allocation& allocation, std::uint64_t offset, std::uint64_t size) {
    return syncRange(allocation, offset, size, true);
}

Status MemoryAllocator::invalidate(const Allocation& allocation, std::uint64_t offset, std::uint64_t size) {
    return syncRange(allocation, offset, size, false);
}

Status MemoryAllocator::syncRange(const Allocation& allocation, std::uint64_t offset, std::uint64_t size, bool flush) {
    const char* what = flush ? "flush" : "invalidate";
    if (allocation.empty()) return fail(ErrorCode::invalid_id, std::string(what) + " of an empty allocation");
    // VK_WHOLE_SIZE means up to the allocation's end; with an offset past the end it becomes 0,
    // and the check below then refuses the offset. With a 256-byte allocation and offset 300, the
    // result is limit_exceeded.
    if (size == VK_WHOLE_SIZE) size = offset <= allocation.size_ ? allocation.size_ - offset : 0;
    // Written as a subtraction so that offset + size cannot overflow.
    if (offset > allocation.size_ || size > allocation.size_ - offset) {
        return fail(ErrorCode::limit_exceeded, std::string(what) + " of " + bytes(size) + " from byte " +
                                                   std::to_string(offset) + " of an allocation of " +
                                                   bytes(allocation.size_));
    }
    const vk::MemoryPropertyFlags flags = properties(allocation);
    // Memory without HOST_VISIBLE, or with HOST_COHERENT, needs no flush or invalidate, so it
    // succeeds without a Vulkan call.
    if (!(flags & vk::MemoryPropertyFlagBits::eHostVisible) || (flags & vk::MemoryPropertyFlagBits::eHostCoherent)) {
        return Done{};
    }
    if (size == 0) return Done{};
    // The range is moved from allocation-relative to memory-object-relative offsets. The block's
    // size bounds the clamp, so widening never reaches past the object.
    const MappedRange range =
        nonCoherentRange(allocation.offset_ + offset, size, non_coherent_atom_, allocation.block_->ranges.size());
    try {
        const vk::MappedMemoryRange vk_range(allocation.memory_, range.offset, range.size);
        if (flush) {
            device_->flushMappedMemoryRanges(vk_range);
        } else {
            device_->invalidateMappedMemoryRanges(vk_range);
        }
        return Done{};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

MemoryStats MemoryAllocator::stats() const noexcept { return stats_; }

std::uint64_t MemoryAllocator::blockSize(std::uint32_t memory_type) const noexcept {
    // 0 for a type index the device does not have.
    return memory_type < memory_properties_.memoryTypeCount ? block_size_[memory_type] : 0;
}

}  // namespace p3_vulkan
