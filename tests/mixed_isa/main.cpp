// A program built for the x86-64 baseline with one unit compiled for AVX2 (avx_unit.cpp), as a user adds a fast
// path: the baseline unit calls the same inline kernel functions and must never reach the AVX unit's copies.
#include <array>
#include <cstdint>
#include <cstdio>

#include "calls.hpp"

namespace avx_unit_entry {
std::uint64_t run(const std::array<double, 16>& entries, double t);
}

int main(int argc, char**) {
    std::array<double, 16> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = 0.5 + static_cast<double>(i * i % 7) / (argc + 2.0);
    entries[0] = 3.0;
    const std::uint64_t baseline = exerciseKernel(entries, 0.3);
    std::printf("baseline %016llx\n", static_cast<unsigned long long>(baseline));
    if (__builtin_cpu_supports("avx2")) {
        const std::uint64_t avx = avx_unit_entry::run(entries, 0.3);
        std::printf("avx2     %016llx\n", static_cast<unsigned long long>(avx));
        if (avx != baseline) return 1;
    }
    return 0;
}
