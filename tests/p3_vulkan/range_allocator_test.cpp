/*
 * Tests RangeAllocator, which hands out aligned sub-ranges of a block and takes them back by
 * offset, and the alignUp helper. Table-driven sequences fix exact offsets and the final free list
 * for hand-traced cases. Further tests cover 64-bit wrap-around and an aligned request that has to
 * pass many misaligned holes. A randomized run compares the allocator with a map of live ranges.
 * freeRanges() is expected in offset order with touching neighbours merged, and used() and
 * liveCount() must agree with the model.
 */
#include "range_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

using p3_vulkan::RangeAllocator;
using Range = RangeAllocator::Range;

// One step of a sequence: allocate (size, alignment) expecting an offset or nothing, or free an offset
// expecting whether it was live.
struct Step {
    enum Kind { alloc, free } kind;
    std::uint64_t a;  // size, or the offset to free
    std::uint64_t alignment;
    // For a free, the optional only serves as a bool: engaged (1) when the offset should be live,
    // empty when free must refuse it.
    std::optional<std::uint64_t> expect;  // alloc: the offset; free: 1 when live, else nothing
};

Step alloc(std::uint64_t size, std::uint64_t alignment, std::optional<std::uint64_t> offset) {
    return {Step::alloc, size, alignment, offset};
}
Step release(std::uint64_t offset, bool live = true) {
    // Alignment means nothing for a free and is left 0.
    return {Step::free, offset, 0, live ? std::optional<std::uint64_t>(1) : std::nullopt};
}

struct Sequence {
    const char* name;
    std::uint64_t block;
    std::vector<Step> steps;
    // The free list expected after the last step, in offset order and coalesced.
    std::vector<Range> free_after;
};

TEST(RangeAllocator, Sequences) {
    // Traced first sequence: 100 bytes at 0; a 64-aligned 100 bytes goes to alignUp(100, 64) =
    // 128, leaving a 28-byte hole at 100; the 28-byte request takes that hole exactly, so one free
    // range [228, 1024) of 796 is left.
    const std::vector<Sequence> sequences = {
        {"padding before an aligned range stays free and takes a small request (best fit)",
         1024,
         {alloc(100, 1, 0), alloc(100, 64, 128), alloc(28, 1, 100)},
         {{228, 796}}},
        {"exhaustion, then a double free is refused",
         1024,
         {alloc(1024, 1, 0), alloc(1, 1, std::nullopt), release(0), release(0, false), alloc(1024, 1024, 0)},
         {}},
        {"a freed middle range merges with both neighbours",
         1024,
         {alloc(256, 1, 0), alloc(256, 1, 256), alloc(256, 1, 512), alloc(256, 1, 768), release(256), release(512),
          release(0)},
         {{0, 768}}},
        {"freeing in reverse order merges back to one range",
         1000,
         {alloc(10, 8, 0), alloc(10, 8, 16), alloc(10, 8, 32), release(32), release(16), release(0)},
         {{0, 1000}}},
        {"best fit prefers the smallest hole that holds the request",
         1024,
         {alloc(64, 1, 0), alloc(32, 1, 64), alloc(64, 1, 96), alloc(16, 1, 160), alloc(64, 1, 176), release(64),
          release(160), alloc(16, 1, 160), alloc(32, 1, 64)},
         {{240, 784}}},
        {"zero bytes, more than the block, an offset never handed out",
         1024,
         {alloc(0, 1, std::nullopt), alloc(1025, 1, std::nullopt), release(5, false), alloc(8, 0, 0)},
         {{8, 1016}}},
        {"an alignment beyond the block fits only at 0",
         1024,
         {alloc(1, 4096, 0), alloc(1, 4096, std::nullopt), alloc(1, 1, 1)},
         {{2, 1022}}},
        {"a non-power-of-two block and alignment",
         1000,
         {alloc(7, 3, 0), alloc(7, 24, 24), alloc(970, 1, std::nullopt), alloc(969, 1, 31)},
         {{7, 17}}},
        {"an empty block refuses everything", 0, {alloc(1, 1, std::nullopt)}, {}},
    };
    // Traced non-power-of-two case: 7 bytes at 0; alignment 24 places the next 7 at 24, leaving
    // hole [7, 24) of 17; 970 cannot fit in [31, 1000) but 969 fills it exactly, leaving only {7,
    // 17}.
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        RangeAllocator ranges(s.block);
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = s.steps[i];
            if (step.kind == Step::alloc) {
                // nullopt on either side means the request is refused.
                EXPECT_EQ(ranges.allocate(step.a, step.alignment), step.expect);
            } else {
                EXPECT_EQ(ranges.free(step.a), step.expect.has_value());
            }
        }
        EXPECT_EQ(ranges.freeRanges(), s.free_after);
    }
}

TEST(RangeAllocator, AlignUpRefusesToWrap) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(p3_vulkan::alignUp(0, 64), 0u);
    EXPECT_EQ(p3_vulkan::alignUp(65, 64), 128u);
    // An alignment of 0 leaves the value unchanged, the same as 1; the sequences rely on this for
    // alloc(8, 0, 0).
    EXPECT_EQ(p3_vulkan::alignUp(10, 0), 10u);
    EXPECT_EQ(p3_vulkan::alignUp(max - 1, 2), max - 1);
    // Rounding max up to a multiple of 2 would need 2^64, which wraps, so the result is nullopt;
    // likewise max − 62 = 2^64 − 63 rounded to 64.
    EXPECT_EQ(p3_vulkan::alignUp(max, 2), std::nullopt);
    EXPECT_EQ(p3_vulkan::alignUp(max - 62, 64), std::nullopt);

    // A request whose size plus alignment wraps is refused, not misplaced.
    RangeAllocator ranges(max);
    // The free range is now [1, max).
    ASSERT_EQ(ranges.allocate(1, 1), 0u);
    // From offset 1 the first 2^63-aligned start is 2^63, and 2^63 + max − 1 overflows 64 bits; a
    // wrapped sum would look small and must not be accepted.
    EXPECT_EQ(ranges.allocate(max - 1, std::uint64_t{1} << 63), std::nullopt);
    // max − 1 bytes from 1 end exactly at max, the whole remaining range.
    EXPECT_EQ(ranges.allocate(max - 1, 1), 1u);
}

// Many misaligned holes just big enough: the search must still reach a range that holds the request.
TEST(RangeAllocator, AlignedRequestPassesManyMisalignedHoles) {
    RangeAllocator ranges(1 << 20);
    ASSERT_EQ(ranges.allocate(1, 1), 0u);  // so that no hole starts at 0
    std::vector<std::uint64_t> offsets;
    // Holes of 100 bytes at 1 + 101·i, each kept apart by a live 1-byte wall, so freeing them
    // cannot merge them.
    for (int i = 0; i < 64; ++i) {
        const std::optional<std::uint64_t> hole = ranges.allocate(100, 1);
        const std::optional<std::uint64_t> wall = ranges.allocate(1, 1);
        ASSERT_TRUE(hole && wall);
        offsets.push_back(*hole);
    }
    for (const std::uint64_t offset : offsets) ASSERT_TRUE(ranges.free(offset));
    // None of the 64 holes holds 100 bytes from a multiple of 4096: hole 40, [4041, 4141),
    // contains 4096 but ends before 4196. Only the tail from 6465 fits, aligned up to 8192.
    const std::optional<std::uint64_t> placed = ranges.allocate(100, 4096);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed % 4096, 0u);
}

// Random allocations and frees: live ranges are aligned and disjoint, free and live ranges tile the block
// with no two free ranges adjacent, and a refused request really fits in no free range.
TEST(RangeAllocator, RandomizedRangesStayDisjointAndCoalesced) {
    constexpr std::uint64_t block = 32 << 20;
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        RangeAllocator ranges(block);
        // Model of live allocations, used to check the allocator's own counts and to pick offsets
        // to free.
        std::map<std::uint64_t, std::uint64_t> live;  // offset -> size
        std::uint64_t used = 0;

        // Checks that free ranges are sorted and strictly apart, that live and free ranges
        // together tile [0, block) with no empty piece, and that used() and liveCount() match the
        // model.
        const auto check = [&] {
            std::vector<Range> all;
            for (const auto& [offset, size] : live) all.push_back({offset, size});
            const std::vector<Range> free = ranges.freeRanges();
            for (std::size_t i = 1; i < free.size(); ++i) {
                // Strictly less: an end equal to the next start means two touching free ranges
                // were not merged.
                ASSERT_LT(free[i - 1].offset + free[i - 1].size, free[i].offset) << "adjacent or overlapping free";
            }
            all.insert(all.end(), free.begin(), free.end());
            std::sort(all.begin(), all.end(), [](const Range& x, const Range& y) { return x.offset < y.offset; });
            std::uint64_t at = 0;
            for (const Range& r : all) {
                ASSERT_EQ(r.offset, at) << "a gap or an overlap";
                ASSERT_GT(r.size, 0u);
                at += r.size;
            }
            ASSERT_EQ(at, block);
            ASSERT_EQ(ranges.used(), used);
            ASSERT_EQ(ranges.liveCount(), live.size());
        };

        for (int step = 0; step < 20000; ++step) {
            // About 55 % allocations; an allocation is forced when nothing is live, since a free
            // needs a live entry.
            if (live.empty() || random() % 100 < 55) {
                // Mostly 4 KiB with small alignments; some large, some odd sizes, some large alignments.
                const unsigned kind = static_cast<unsigned>(random() % 20);
                // Kinds 0–13 (70 %) take 4096 bytes, 14–17 take 1 to 20000, and 18–19 take 1 to 64
                // times 64 KiB.
                const std::uint64_t size = kind < 14   ? 4096
                                           : kind < 18 ? 1 + random() % 20000
                                                       : (1 + random() % 64) << 16;
                // Alignments from 1 to 256 by powers of two, and 65536 for kind 19.
                const std::uint64_t alignment = std::uint64_t{1} << (kind == 19 ? 16 : random() % 9);
                const std::optional<std::uint64_t> offset = ranges.allocate(size, alignment);
                if (offset) {
                    ASSERT_EQ(*offset % alignment, 0u);
                    ASSERT_LE(*offset + size, block);
                    live.emplace(*offset, size);
                    used += size;
                } else {
                    for (const Range& r : ranges.freeRanges()) {
                        // Dereferencing without a check is fine here: offsets stay below 32 MiB,
                        // far from where alignUp would wrap.
                        const std::uint64_t start = *p3_vulkan::alignUp(r.offset, alignment);
                        ASSERT_FALSE(start + size <= r.offset + r.size) << "refused though a free range holds it";
                    }
                }
            } else {
                auto it = live.begin();
                // Frees a live entry chosen uniformly by position in the map.
                std::advance(it, static_cast<std::ptrdiff_t>(random() % live.size()));
                ASSERT_TRUE(ranges.free(it->first));
                used -= it->second;
                live.erase(it);
            }
            // The full check walks every range, so it runs only every 500 steps and once at the
            // end.
            if (step % 500 == 0) check();
        }
        check();
        for (const auto& [offset, size] : live) ASSERT_TRUE(ranges.free(offset));
        EXPECT_TRUE(ranges.empty());
        // With everything freed, all pieces must have merged back into one range covering the
        // block.
        EXPECT_EQ(ranges.freeRanges(), (std::vector<Range>{{0, block}}));
    }
}

}  // namespace
