#pragma once
// One measurement per function: `count` drawn inputs (seeded) plus its special values.

#include <cstdint>
#include <vector>

#include "accuracy.hpp"

namespace p3_accuracy {

Accuracy measureSin(std::uint64_t count, std::uint64_t seed);
Accuracy measureCos(std::uint64_t count, std::uint64_t seed);
Accuracy measureTan(std::uint64_t count, std::uint64_t seed);
Accuracy measureAcos(std::uint64_t count, std::uint64_t seed);
Accuracy measurePow(std::uint64_t count, std::uint64_t seed);

/// One function's hard cases: the arguments nearest a midpoint found in `blocks` blocks of 2^18 consecutive
/// doubles, and how near the nearest came.
struct HardCaseResult {
    Accuracy accuracy;
    double closest = 1.0;  // | |exact − rounded| − 1/2 | in ulps
    double closest_x = 0.0;
};
std::vector<HardCaseResult> measureHardCases(std::uint64_t blocks, std::uint64_t seed);

}  // namespace p3_accuracy
