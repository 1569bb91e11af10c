#include "p3_rhi/frame_graph.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "p3_base/detail/precondition.hpp"

namespace p3_rhi {

FrameGraph::FrameGraph(FrameGraph&& other) noexcept
    : passes_(std::move(other.passes_)), frame_index_(std::exchange(other.frame_index_, 0)) {
    // The vector's move leaves it valid, not necessarily empty.
    other.passes_.clear();
}

FrameGraph& FrameGraph::operator=(FrameGraph&& other) noexcept {
    if (this == &other) return *this;
    // The vector's own move assignment would keep this graph's resource and, when the two differ, copy the passes
    // into it, which can fail. Rebuilding the member releases this storage through its own resource and then
    // adopts the other's storage with the resource it came from.
    std::destroy_at(&passes_);
    std::construct_at(&passes_, std::move(other.passes_));
    other.passes_.clear();
    frame_index_ = std::exchange(other.frame_index_, 0);
    return *this;
}

AllocError FrameGraph::addPass(const FramePass& pass) noexcept {
    try {
        // FramePass is trivially copyable, so a reallocation that fails leaves the
        // vector untouched: the strong guarantee comes with push_back.
        passes_.push_back(pass);
        return AllocError::none;
    } catch (...) {
        // bad_alloc and length_error are the usual refusals, but a resource may throw anything; letting it
        // through a noexcept function would end the process.
        return AllocError::out_of_memory;
    }
}

std::uint32_t FrameGraph::passCount() const noexcept {
    p3_base::detail::require(passes_.size() <= std::numeric_limits<std::uint32_t>::max(),
                             "FrameGraph::passCount: more passes than a 32-bit count holds");
    return static_cast<std::uint32_t>(passes_.size());
}

void FrameGraph::advanceFrame() noexcept {
    p3_base::detail::require(frame_index_ < std::numeric_limits<std::uint64_t>::max(),
                             "FrameGraph::advanceFrame: the frame counter would wrap");
    ++frame_index_;
}

void FrameGraph::deinit() noexcept {
    // Swapping with an empty vector on the same resource hands the storage back
    // when the temporary dies; clear() alone would keep the capacity.
    std::pmr::vector<FramePass>(passes_.get_allocator()).swap(passes_);
    frame_index_ = 0;
}

}  // namespace p3_rhi
