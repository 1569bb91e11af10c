#include "range_allocator.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace p3_vulkan {

std::optional<std::uint64_t> alignUp(std::uint64_t value, std::uint64_t alignment) noexcept {
    if (alignment <= 1) return value;
    const std::uint64_t remainder = value % alignment;
    if (remainder == 0) return value;
    const std::uint64_t step = alignment - remainder;
    if (value > std::numeric_limits<std::uint64_t>::max() - step) return std::nullopt;
    return value + step;
}

RangeAllocator::RangeAllocator(std::uint64_t size) : size_(size) {
    if (size > 0) insertFree(0, size);
}

std::optional<std::uint64_t> RangeAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
    if (alignment == 0) alignment = 1;
    if (size == 0 || size > size_ - used_) return std::nullopt;
    // The smallest range that holds the bytes after its alignment padding. A range at least
    // size + alignment - 1 long holds them wherever it starts: after a few misaligned near misses
    // the search tries the smallest such range before walking on.
    const auto fits = [&](std::uint64_t range_offset, std::uint64_t range_size) -> std::optional<std::uint64_t> {
        const std::optional<std::uint64_t> aligned = alignUp(range_offset, alignment);
        if (!aligned || *aligned - range_offset > range_size || range_size - (*aligned - range_offset) < size) {
            return std::nullopt;
        }
        return aligned;
    };
    constexpr int near_misses = 8;
    int misses = 0;
    for (auto it = free_by_size_.lower_bound({size, 0}); it != free_by_size_.end(); ++it) {
        if (const std::optional<std::uint64_t> offset = fits(it->second, it->first)) {
            take(it, *offset, size);
            return offset;
        }
        if (++misses == near_misses && size <= std::numeric_limits<std::uint64_t>::max() - (alignment - 1)) {
            const auto sure = free_by_size_.lower_bound({size + (alignment - 1), 0});
            if (sure == free_by_size_.end()) continue;
            if (const std::optional<std::uint64_t> offset = fits(sure->second, sure->first)) {
                take(sure, *offset, size);
                return offset;
            }
        }
    }
    return std::nullopt;
}

// Splits the free range at `it` into padding, the live range [offset, offset + size) and a tail.
// The range's own nodes are reused, so that a failed allocation of a node changes nothing.
void RangeAllocator::take(std::set<std::pair<std::uint64_t, std::uint64_t>>::iterator it, std::uint64_t offset,
                          std::uint64_t size) {
    const auto [range_size, range_offset] = *it;
    const std::uint64_t padding = offset - range_offset;
    const std::uint64_t tail = range_size - padding - size;
    auto by_offset = free_by_offset_.extract(range_offset);
    auto by_size = free_by_size_.extract(it);
    const auto restore = [&] {
        free_by_offset_.insert(std::move(by_offset));
        free_by_size_.insert(std::move(by_size));
    };
    try {
        live_.emplace(offset, size);
    } catch (...) {
        restore();
        throw;
    }
    if (padding > 0 && tail > 0) {
        try {
            insertFree(offset + size, tail);
        } catch (...) {
            live_.erase(offset);
            restore();
            throw;
        }
    }
    if (padding > 0) {
        by_offset.mapped() = padding;
        by_size.value() = {padding, range_offset};
        restore();
    } else if (tail > 0) {
        by_offset.key() = offset + size;
        by_offset.mapped() = tail;
        by_size.value() = {tail, offset + size};
        restore();
    }
    used_ += size;
}

bool RangeAllocator::free(std::uint64_t offset) noexcept {
    auto live = live_.extract(offset);
    if (live.empty()) return false;
    const std::uint64_t size = live.mapped();
    used_ -= size;
    const std::uint64_t end = offset + size;
    // Merging reuses the neighbours' nodes: only a range with no free neighbour needs a new one.
    auto next = free_by_offset_.lower_bound(offset);
    const bool merge_next = next != free_by_offset_.end() && next->first == end;
    auto prev = next == free_by_offset_.begin() ? free_by_offset_.end() : std::prev(next);
    if (prev != free_by_offset_.end() && prev->first + prev->second == offset) {
        auto by_size = free_by_size_.extract({prev->second, prev->first});
        if (by_size.empty()) std::abort();  // the two indexes disagree: a broken invariant, not bad input
        prev->second += size;
        if (merge_next) {
            prev->second += next->second;
            eraseFree(next);
        }
        by_size.value() = {prev->second, prev->first};
        free_by_size_.insert(std::move(by_size));
    } else if (merge_next) {
        // The live range's node takes the merged range; the next range's goes.
        live.mapped() += next->second;
        auto by_size = free_by_size_.extract({next->second, next->first});
        if (by_size.empty()) std::abort();
        by_size.value() = {live.mapped(), offset};
        free_by_offset_.erase(next);
        free_by_offset_.insert(std::move(live));
        free_by_size_.insert(std::move(by_size));
    } else {
        const auto inserted = free_by_offset_.insert(std::move(live)).position;
        try {
            free_by_size_.emplace(size, offset);
        } catch (...) {
            // Out of host memory for one node: the range is lost to this block (neither free nor
            // live) rather than recorded in one list only.
            free_by_offset_.erase(inserted);
        }
    }
    return true;
}

std::uint64_t RangeAllocator::largestFree() const noexcept {
    return free_by_size_.empty() ? 0 : free_by_size_.rbegin()->first;
}

std::vector<RangeAllocator::Range> RangeAllocator::freeRanges() const {
    std::vector<Range> ranges;
    ranges.reserve(free_by_offset_.size());
    for (const auto& [offset, size] : free_by_offset_) ranges.push_back({offset, size});
    return ranges;
}

void RangeAllocator::insertFree(std::uint64_t offset, std::uint64_t size) {
    const auto by_offset = free_by_offset_.emplace(offset, size).first;
    try {
        free_by_size_.emplace(size, offset);
    } catch (...) {
        free_by_offset_.erase(by_offset);
        throw;
    }
}

void RangeAllocator::eraseFree(std::map<std::uint64_t, std::uint64_t>::iterator at) noexcept {
    free_by_size_.erase({at->second, at->first});
    free_by_offset_.erase(at);
}

}  // namespace p3_vulkan
