/*
 * Turns each declared use of a buffer or image into only the barriers that use needs. It works on
 * pending copies of the resources' access states, so the committed states stay as they were until
 * commit. use() finds the pending state and transition() compares it with the new use, queueing a
 * barrier and updating the state. flush() emits the queue as one pipelineBarrier2, and commit()
 * writes the states back with the submission's ticket.
 */
#include "barriers.hpp"

#include <algorithm>

#include "formats.hpp"
#include "resources.hpp"

namespace p3_vulkan {

// Linear search by address; a resource's first use since the last commit starts from its committed
// state. The returned reference lasts only until the next insertion into the same list.
template <class R>
AccessState& BarrierTracker::pending(R& resource, std::vector<std::pair<R*, AccessState>>& list) {
    for (auto& [r, state] : list) {
        if (r == &resource) return state;
    }
    list.emplace_back(&resource, resource.state);
    return list.back().second;
}

void BarrierTracker::transition(AccessState& s, const Use& u, vk::ImageLayout layout, bool image, void* resource) {
    const bool relayout = image && s.layout != layout;
    vk::PipelineStageFlags2 src_stages{};
    vk::AccessFlags2 src_access{};
    bool needed = false;
    if (u.write || relayout) {
        // Write after write or read (and a layout change, which writes): wait for both; only writes need flushing.
        src_stages = s.write_stages | s.read_stages;
        src_access = s.write_access;
        needed = relayout || src_stages != vk::PipelineStageFlags2{};
    } else if (s.write_stages != vk::PipelineStageFlags2{} &&
               ((u.stages & ~s.visible_stages) != vk::PipelineStageFlags2{} ||
                (u.access & ~s.visible_access) != vk::AccessFlags2{})) {
        // Read after write needs a barrier only when some stage or access of this read was not yet
        // made visible; e.g. once a fragment read after a compute write got its barrier, a second
        // fragment read needs none.
        src_stages = s.write_stages;
        src_access = s.write_access;
        needed = true;
    }
    if (needed) {
        // Nothing to wait on, as for a first layout change out of an undefined image with no
        // earlier access: eNone keeps the barrier valid.
        if (src_stages == vk::PipelineStageFlags2{}) src_stages = vk::PipelineStageFlagBits2::eNone;
        if (image) {
            auto& img = *static_cast<Image*>(resource);
            image_barriers_.emplace_back(
                src_stages, src_access, u.stages, u.access, s.layout, layout, VK_QUEUE_FAMILY_IGNORED,
                VK_QUEUE_FAMILY_IGNORED, *img.image,
                vk::ImageSubresourceRange(aspects(img.descriptor.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                          VK_REMAINING_ARRAY_LAYERS));
        } else {
            auto& buf = *static_cast<Buffer*>(resource);
            buffer_barriers_.emplace_back(src_stages, src_access, u.stages, u.access, VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED, *buf.buffer, 0, VK_WHOLE_SIZE);
        }
    }
    if (u.write || relayout) {
        s.write_stages = u.stages;
        s.write_access = u.write ? u.access : vk::AccessFlags2{};
        s.read_stages = u.write ? vk::PipelineStageFlags2{} : u.stages;
        // A layout change is visible to the stages it was made for; a write, to no one yet: even the same stages
        // of a later command need a barrier to see it.
        s.visible_stages = u.write ? vk::PipelineStageFlags2{} : u.stages;
        s.visible_access = u.write ? vk::AccessFlags2{} : u.access;
        s.layout = layout;
    } else {
        s.read_stages |= u.stages;
        // Only a read that got a barrier widens visibility; a read with no earlier write has
        // nothing to see.
        if (needed) {
            s.visible_stages |= u.stages;
            s.visible_access |= u.access;
        }
    }
}

void BarrierTracker::use(Buffer& buffer, const Use& u) {
    // Buffers never change layout: with image false, the layout argument plays no part.
    transition(pending(buffer, buffers_), u, vk::ImageLayout::eUndefined, false, &buffer);
}

void BarrierTracker::use(Image& image, const Use& u, vk::ImageLayout layout) {
    transition(pending(image, images_), u, layout, true, &image);
}

vk::ImageLayout BarrierTracker::layout(const Image& image) const {
    for (const auto& [r, state] : images_) {
        if (r == &image) return state.layout;
    }
    // Untouched since the last commit: the committed layout.
    return image.state.layout;
}

void BarrierTracker::flush(const vk::raii::CommandBuffer& cmd) {
    if (buffer_barriers_.empty() && image_barriers_.empty()) return;
    cmd.pipelineBarrier2(vk::DependencyInfo({}, {}, buffer_barriers_, image_barriers_));
    // Counts pipelineBarrier2 calls, not individual barriers.
    ++barriers_;
    buffer_barriers_.clear();
    image_barriers_.clear();
}

void BarrierTracker::commit(std::uint64_t ticket) {
    for (auto& [buffer, state] : buffers_) {
        buffer->state = state;
        buffer->last_use = ticket;
    }
    for (auto& [image, state] : images_) {
        image->state = state;
        image->last_use = ticket;
    }
    // Clearing the lists makes the next recording start from the states just committed.
    buffers_.clear();
    images_.clear();
}

}  // namespace p3_vulkan
