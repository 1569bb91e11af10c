#pragma once
// Violated preconditions of the libraries (an index or count outside its
// stated range) stop the program with a message instead of reading or writing
// out of bounds. In a constant expression the same violation stops the build.

namespace p3_kernel::detail {

/// Writes "p3: precondition violated: {what}" to standard error and aborts.
[[noreturn]] void preconditionFailed(const char* what) noexcept;

/// Stops the program (or the build, in a constant expression) unless `ok`.
constexpr void require(bool ok, const char* what) noexcept {
    if (!ok) [[unlikely]]
        preconditionFailed(what);
}

}  // namespace p3_kernel::detail
