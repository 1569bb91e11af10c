#pragma once
// Call stacks for the leak-checking allocator: captured cheaply when memory is
// allocated, turned into names only when something has to be reported.

#include <array>
#include <cstddef>
#include <string>

namespace selfcheck {

/// Return addresses of the calling thread's stack, innermost first.
struct CapturedStack {
    std::array<void*, 24> frames;
    std::size_t size;
};

/// Captures the current call stack. Never allocates through the caller's resource.
[[nodiscard]] CapturedStack captureStack() noexcept;

/// Describes where `stack` was captured, as "function (file:line)" entries
/// joined by " <- ", innermost first, leaving out the allocator machinery and
/// standard-library frames. Falls back to symbol names or raw addresses where
/// the executable has no debug information.
[[nodiscard]] std::string describeAllocationSite(const CapturedStack& stack);

}  // namespace selfcheck
