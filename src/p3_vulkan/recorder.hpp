#pragma once
// Emits a resolved plan into a frame slot's command buffer: the barriers its accesses need, descriptor sets
// from the slot's pools, staged uploads from the slot's ring. No lookups and no checks: the plan was checked.

#include "barriers.hpp"
#include "plan.hpp"
#include "queue.hpp"

namespace p3_vulkan {

/// Records `plan`; a failure (out of memory for the ring or descriptors) throws or returns before anything is
/// submitted.
Status record(const Plan& plan, FrameSlot& slot, Queue& queue, BarrierTracker& tracker, const vk::raii::Device& device);

}  // namespace p3_vulkan
