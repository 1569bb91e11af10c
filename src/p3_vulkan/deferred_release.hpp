#pragma once
// Objects whose last use the device has not passed yet: destroyed resources, replaced staging memory. Each waits
// for a ticket of the queue's timeline and is released once the device is past it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace p3_vulkan {

/// Something to release once the device has passed a ticket.
struct Retired {
    virtual ~Retired() = default;
};
template <class T>
struct RetiredValue final : Retired {
    explicit RetiredValue(T&& v) : value(std::move(v)) {}
    T value;
};

class DeferredReleases {
public:
    /// Keeps `item` until the device has passed `ticket`.
    void add(std::uint64_t ticket, std::unique_ptr<Retired> item);
    /// Releases what the device has passed (`completed` is the timeline's value).
    void collect(std::uint64_t completed) noexcept;
    /// Releases everything; only once the device is idle.
    void clear() noexcept { items_.clear(); }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }

private:
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Retired>>> items_;
};

}  // namespace p3_vulkan
