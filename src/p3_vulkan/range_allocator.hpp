#pragma once
// Offsets within one block of device memory: best fit over the free ranges, which are
// kept coalesced, so that a block full of small buffers empties back into one range.
// No device and no Vulkan here: the block is only a length.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace p3_vulkan {

/// `value` rounded up to a multiple of `alignment` (> 0), or nothing when that overflows.
[[nodiscard]] std::optional<std::uint64_t> alignUp(std::uint64_t value, std::uint64_t alignment) noexcept;

class RangeAllocator {
public:
    struct Range {
        std::uint64_t offset;
        std::uint64_t size;
        friend bool operator==(const Range&, const Range&) = default;
    };

    explicit RangeAllocator(std::uint64_t size);

    /// The offset of `size` (> 0) free bytes starting at a multiple of `alignment` (0 counts as 1),
    /// or nothing when no free range holds them. Throws std::bad_alloc only.
    [[nodiscard]] std::optional<std::uint64_t> allocate(std::uint64_t size, std::uint64_t alignment);
    /// Frees the range allocated at `offset`, merging it with free neighbours. False, and nothing
    /// changes, when no live range starts there.
    bool free(std::uint64_t offset) noexcept;

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] std::uint64_t used() const noexcept { return used_; }
    [[nodiscard]] std::size_t liveCount() const noexcept { return live_.size(); }
    [[nodiscard]] bool empty() const noexcept { return live_.empty(); }
    [[nodiscard]] std::uint64_t largestFree() const noexcept;
    /// The free ranges in order of offset.
    [[nodiscard]] std::vector<Range> freeRanges() const;

private:
    void take(std::set<std::pair<std::uint64_t, std::uint64_t>>::iterator it, std::uint64_t offset, std::uint64_t size);
    void insertFree(std::uint64_t offset, std::uint64_t size);
    void eraseFree(std::map<std::uint64_t, std::uint64_t>::iterator at) noexcept;

    std::uint64_t size_;
    std::uint64_t used_ = 0;
    std::map<std::uint64_t, std::uint64_t> free_by_offset_;           // offset -> size: neighbours to merge
    std::set<std::pair<std::uint64_t, std::uint64_t>> free_by_size_;  // (size, offset): best fit
    std::map<std::uint64_t, std::uint64_t> live_;                     // offset -> size
};

}  // namespace p3_vulkan
