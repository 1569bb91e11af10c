// The part of the mixed program compiled for AVX2, linked first: the linker meets its copies of the kernel's
// inline functions before the baseline unit's.
#include <array>
#include <cstdint>

#include "calls.hpp"

namespace avx_unit_entry {
// Run only after the processor was asked for AVX2.
std::uint64_t run(const std::array<double, 16>& entries, double t) { return exerciseKernel(entries, t); }
}  // namespace avx_unit_entry
