#pragma once
// The passes of one frame, in the order they were added, and a frame counter.
// The graph owns only its list of pass records, obtained through the memory
// resource it was created with; everything a pass views belongs to the caller.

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

/// The one failure of the frame graph: its memory resource refused storage.
enum class [[nodiscard]] AllocError : std::uint8_t{none, out_of_memory};

/// An ordered list of passes and a frame counter. Passes are never removed or reordered.
/// Not synchronised: one thread at a time.
class P3_RHI_EXPORT FrameGraph {
public:
    /// An empty graph bound to `allocator`, with frame_index 0. Obtains no memory.
    [[nodiscard]] static FrameGraph init(std::pmr::memory_resource& allocator) noexcept {
        return FrameGraph(allocator);
    }

    /// Moving takes the storage along; the moved-from graph is empty and releases nothing.
    FrameGraph(FrameGraph&& other) noexcept = default;
    FrameGraph& operator=(FrameGraph&&) = delete;  // would silently copy between two resources
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;
    ~FrameGraph() = default;

    /// Appends a copy of `pass` (sharing what it views), growing the storage by a factor when full.
    /// On out_of_memory the graph is exactly as before.
    AllocError addPass(const FramePass& pass) noexcept;

    /// The number of passes. Precondition: at most 4,294,967,295.
    [[nodiscard]] std::uint32_t passCount() const noexcept;

    /// The passes in the order they were added.
    [[nodiscard]] std::span<const FramePass> passes() const noexcept { return passes_; }

    /// Counts one frame; the passes stay. Precondition: frame_index() is below 2^64 − 1.
    void advanceFrame() noexcept;

    /// The number of advanceFrame calls since init.
    [[nodiscard]] std::uint64_t frame_index() const noexcept { return frame_index_; }

    /// Releases the pass storage now rather than at destruction; the graph is then empty. Safe to repeat.
    void deinit() noexcept;

private:
    explicit FrameGraph(std::pmr::memory_resource& allocator) noexcept : passes_(&allocator) {}

    std::pmr::vector<FramePass> passes_;
    std::uint64_t frame_index_ = 0;
};

}  // namespace p3_rhi
