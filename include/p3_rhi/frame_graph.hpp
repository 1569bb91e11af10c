#pragma once
// The passes of one frame, in the order they were added, and a frame counter.
// The graph owns only its list of pass records, obtained through the memory
// resource it is bound to; everything a pass views belongs to the caller.

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "p3_rhi/export.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_rhi {

/// What a pass does. Values fit in 4 bits.
enum class PassType : std::uint8_t {
    clear = 0,
    geometry = 1,
    lighting = 2,
    post_process = 3,
    ui = 4,
    p3_geodesic = 5,
    p3_fs_compute = 6,
    p3_idempotent = 7,
    p3_dehomogenize = 8,
};

/// One pass of a frame. Views only: the caller keeps the arrays alive while the graph is used.
struct FramePass {
    std::string_view name;
    std::span<const ImageId> reads;
    std::span<const ImageId> writes;
    std::span<const GpuCommand> commands;
    PassType pass_type;
};

static_assert(std::is_trivially_copyable_v<FramePass>);

/// The one failure of the frame graph: its memory resource refused storage, whatever it threw to say so.
enum class [[nodiscard]] AllocError : std::uint8_t{none, out_of_memory};

/// An ordered list of passes and a frame counter. Passes are never removed or reordered.
/// The memory resource must outlive the graph: deinit, move assignment and destruction hand the
/// storage back to it. Not synchronised: one thread at a time.
class P3_RHI_EXPORT FrameGraph {
public:
    /// An empty graph bound to `allocator`, with frame_index 0. Obtains no memory.
    [[nodiscard]] static FrameGraph init(std::pmr::memory_resource& allocator) noexcept {
        return FrameGraph(allocator);
    }

    /// Moving takes the storage along, and with it the resource; the moved-from graph is as init left it (no
    /// passes, frame_index 0, the same resource), holds nothing and can be used again.
    FrameGraph(FrameGraph&& other) noexcept;

    /// Releases this graph's storage through its own resource, then takes `other`'s passes, frame index and
    /// resource, leaving `other` as a move leaves it. The graph follows the resource, so no pass is copied between
    /// two resources and nothing can fail. Assigning a graph to itself changes nothing.
    FrameGraph& operator=(FrameGraph&& other) noexcept;
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;
    ~FrameGraph() = default;

    /// Appends a copy of `pass` (sharing what it views), growing the storage by a factor when full.
    /// Whatever the memory resource throws is caught and reported as out_of_memory; the graph is then exactly
    /// as before.
    AllocError addPass(const FramePass& pass) noexcept;

    /// The number of passes. Precondition: at most 4,294,967,295.
    [[nodiscard]] std::uint32_t passCount() const noexcept;

    /// The memory resource the graph allocates from, for whatever a consumer builds per frame alongside it.
    [[nodiscard]] std::pmr::memory_resource* memoryResource() const noexcept {
        return passes_.get_allocator().resource();
    }

    /// The passes in the order they were added.
    [[nodiscard]] std::span<const FramePass> passes() const noexcept { return passes_; }

    /// Counts one frame; the passes stay. Precondition: frame_index() is below 2^64 − 1.
    void advanceFrame() noexcept;

    /// The number of advanceFrame calls since init, or since the graph was last released by deinit or moved from.
    [[nodiscard]] std::uint64_t frame_index() const noexcept { return frame_index_; }

    /// Releases the pass storage now rather than at destruction; the graph is then as init left it (no passes,
    /// frame_index 0, the same resource) and can be used again. Safe to repeat.
    void deinit() noexcept;

private:
    explicit FrameGraph(std::pmr::memory_resource& allocator) noexcept : passes_(&allocator) {}

    std::pmr::vector<FramePass> passes_;
    std::uint64_t frame_index_ = 0;
};

}  // namespace p3_rhi
