#include "p3_kernel/precondition.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace p3_kernel::detail {

void preconditionFailed(const char* what) noexcept {
    // Plain write(2): nothing here may allocate or depend on stdio state.
    constexpr char prefix[] = "p3: precondition violated: ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

}  // namespace p3_kernel::detail
