#pragma once
// The kernel's elementary functions measured against MPFR, one measurement per function.

#include <cstdint>

#include "accuracy.hpp"

namespace p3_accuracy {

Accuracy measurePow(std::uint64_t count, std::uint64_t seed);

}  // namespace p3_accuracy
