#pragma once
// Violated preconditions of the p3 libraries (an index or count outside its
// stated range, overlapping spans) stop the program with a message instead of
// reading or writing out of bounds. In a constant expression the same violation
// stops the build. Not part of the API; shared by every p3 module.

#include <cstdio>
#include <cstdlib>

#include "p3_base/detail/unit_abi.hpp"

namespace p3_base::detail {

/// Writes "p3: precondition violated: {what}" to standard error and aborts.
[[noreturn, gnu::cold, gnu::noinline]] P3_UNIT_ABI inline void preconditionFailed(const char* what) noexcept {
    // Standard error is unbuffered: each piece is written at once, before the abort.
    std::fputs("p3: precondition violated: ", stderr);
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

/// Stops the program (or the build, in a constant expression) unless `ok`.
P3_UNIT_ABI constexpr void require(bool ok, const char* what) noexcept {
    if (!ok) [[unlikely]]
        preconditionFailed(what);
}

}  // namespace p3_base::detail
