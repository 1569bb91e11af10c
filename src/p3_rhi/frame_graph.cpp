#include "p3_rhi/frame_graph.hpp"

#include <limits>
#include <new>
#include <stdexcept>

#include "p3_base/detail/precondition.hpp"

namespace p3_rhi {

AllocError FrameGraph::addPass(const FramePass& pass) noexcept {
    try {
        // FramePass is trivially copyable, so a reallocation that fails leaves the
        // vector untouched: the strong guarantee comes with push_back.
        passes_.push_back(pass);
        return AllocError::none;
    } catch (const std::bad_alloc&) {
        return AllocError::out_of_memory;
    } catch (const std::length_error&) {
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
}

}  // namespace p3_rhi
