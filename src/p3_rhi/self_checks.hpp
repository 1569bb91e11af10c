#pragma once
// The RHI description's self-checks, in the order the self-check executable runs them.

#include <span>

#include "p3_selfcheck/check.hpp"

namespace p3_rhi {

/// The module's named self-checks in run order; the table is static and lives for the whole program.
[[nodiscard]] std::span<const selfcheck::Check> selfChecks() noexcept;

}  // namespace p3_rhi
