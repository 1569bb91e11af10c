#pragma once
// One measurement per function: `count` drawn inputs (seeded) plus its special values.

#include <cstdint>

#include "accuracy.hpp"

namespace p3_accuracy {

Accuracy measureSin(std::uint64_t count, std::uint64_t seed);
Accuracy measureCos(std::uint64_t count, std::uint64_t seed);
Accuracy measureTan(std::uint64_t count, std::uint64_t seed);
Accuracy measureAcos(std::uint64_t count, std::uint64_t seed);
Accuracy measurePow(std::uint64_t count, std::uint64_t seed);

}  // namespace p3_accuracy
