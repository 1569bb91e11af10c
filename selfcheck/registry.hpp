#pragma once
#include <span>

#include "p3_selfcheck/check.hpp"

namespace selfcheck {

/// Every self-check of the libraries, in run order.
[[nodiscard]] std::span<const Check> registry();

}  // namespace selfcheck
