/*
 * Keeps retired objects with their timeline tickets and destroys each one once the completed value
 * reaches its ticket.
 */
#include "deferred_release.hpp"

#include <algorithm>

namespace p3_vulkan {

void DeferredReleases::add(std::uint64_t ticket, std::unique_ptr<Retired> item) {
    items_.emplace_back(ticket, std::move(item));
}

void DeferredReleases::collect(std::uint64_t completed) noexcept {
    if (items_.empty()) return;
    std::erase_if(items_, [completed](const auto& r) { return r.first <= completed; });
}

}  // namespace p3_vulkan
