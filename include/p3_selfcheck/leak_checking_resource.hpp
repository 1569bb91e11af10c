#pragma once
// A memory resource that remembers every live allocation and where it was
// made, reports leaks and misuse as error-level log lines, and can be told to
// fail, so that out-of-memory paths can be exercised. The driver gives every
// check a fresh one; a check reaches it by casting its context's allocator.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string_view>

#include "p3_selfcheck_driver/export.hpp"

namespace selfcheck {

class P3_SELFCHECK_DRIVER_EXPORT LeakCheckingResource final : public std::pmr::memory_resource {
public:
    LeakCheckingResource();
    LeakCheckingResource(const LeakCheckingResource&) = delete;
    LeakCheckingResource& operator=(const LeakCheckingResource&) = delete;
    /// Releases whatever is still live (after reportLeaks has named it), so a
    /// leaking check costs the process nothing.
    ~LeakCheckingResource() override;

    /// Lets `successes` more allocations succeed; every one after them throws
    /// std::bad_alloc. std::nullopt lets all allocations through again.
    void failAfter(std::optional<std::size_t> successes) noexcept;

    /// Writes "[gpa] (err): memory address 0x{x} leaked: {site}" for every live
    /// allocation and returns how many there were.
    std::size_t reportLeaks();

    [[nodiscard]] std::size_t liveAllocations() const;
    /// Successful allocations since construction.
    [[nodiscard]] std::uint64_t allocationCount() const;
    /// Double frees, unknown pointers and size or alignment mismatches seen so far.
    [[nodiscard]] std::uint64_t misuseCount() const;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    void reportMisuse(std::string_view message) noexcept;

    // The records and the captured stacks are the driver's own business.
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace selfcheck
