#include "p3_kernel/precondition.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace p3_kernel::detail {

namespace {

// Plain write(2): nothing here may allocate or depend on stdio state. The program
// is about to abort, so a failed write has nowhere to be reported.
void writeStderr(const char* text, std::size_t length) noexcept {
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

}  // namespace

void preconditionFailed(const char* what) noexcept {
    constexpr char prefix[] = "p3: precondition violated: ";
    writeStderr(prefix, sizeof prefix - 1);
    writeStderr(what, std::strlen(what));
    writeStderr("\n", 1);
    std::abort();
}

}  // namespace p3_kernel::detail
