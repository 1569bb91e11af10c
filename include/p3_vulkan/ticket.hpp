#pragma once
// Work in flight on a device: tickets of submissions and reads whose bytes are taken later.

#include <cstdint>

namespace p3_vulkan {

/// A submission on the device's timeline: done once the device has finished it and everything before it.
/// Tickets name their device: wait and isDone refuse, as invalid_id, a ticket of another device (a device keeps
/// its name through moves), the default Ticket{} and any value the device never handed out.
struct Ticket {
    std::uint64_t value = 0;
    std::uint64_t device = 0;  ///< the device that handed it out; 0 for none
    friend constexpr bool operator==(const Ticket&, const Ticket&) = default;
};

/// A read in flight (readBufferAsync, a swapchain capture): a handle whose bytes the device keeps until takeRead
/// takes them, or until frames_in_flight further submissions have passed without a take. The device keeps the
/// read's size and place itself; takeRead refuses, as invalid_id, a read of another device, a default one, and
/// one whose fields differ from what the device handed out.
struct PendingRead {
    Ticket ticket;               ///< done once the bytes are there
    std::uint32_t slot = 0;      ///< unused, 0: kept so that code naming it still compiles
    std::uint64_t slot_use = 0;  ///< unused, 0: kept so that code naming it still compiles
    std::uint64_t offset = 0;    ///< unused, 0: kept so that code naming it still compiles
    std::uint64_t size = 0;      ///< the bytes takeRead copies out
    std::uint64_t id = 0;        ///< the device's record of the read
};

}  // namespace p3_vulkan
