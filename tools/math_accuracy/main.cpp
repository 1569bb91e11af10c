// p3_math_accuracy: measures the kernel's own elementary functions against
// MPFR and prints a Markdown table. Exits 1 when a function is more than 1 ulp
// off anywhere or correctly rounded in less than the required share, 2 on a bad
// command line.
//
//   p3_math_accuracy [--count=N] [--seed=S] [--min-correctly-rounded=F] [--hard-blocks=B]
//
// Then the hard cases: in B blocks of 2^18 consecutive doubles a function, the arguments whose exact results
// lie nearest a midpoint between two doubles (hard_cases.cpp). They lie far nearer than any fast path's error
// bound, so each must come from the double-double path: a result that does not shows a wrong bound. The share
// correctly rounded is that of the double-double path on them.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "functions.hpp"
#include "p3_kernel/kernel_paths.hpp"

namespace {

template <typename T>
bool parseValue(std::string_view arg, std::string_view name, T& out) {
    if (arg.substr(0, name.size()) != name) return false;
    const std::string_view value = arg.substr(name.size());
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (ec != std::errc{} || end != value.data() + value.size() || value.empty()) {
        std::fprintf(stderr, "p3_math_accuracy: %.*s needs a number, got '%.*s'\n", static_cast<int>(name.size() - 1),
                     name.data(), static_cast<int>(value.size()), value.data());
        std::exit(2);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t count = 10'000'000;
    std::uint64_t seed = 1;
    double min_share = 0.999;
    std::uint64_t hard_blocks = 16;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (parseValue(arg, "--count=", count) || parseValue(arg, "--seed=", seed) ||
            parseValue(arg, "--min-correctly-rounded=", min_share) || parseValue(arg, "--hard-blocks=", hard_blocks)) {
            continue;
        }
        std::fprintf(stderr,
                     "p3_math_accuracy: unknown argument '%s' (--count=N, --seed=S, --min-correctly-rounded=F, "
                     "--hard-blocks=B)\n",
                     argv[i]);
        return 2;
    }
    using Measure = p3_accuracy::Accuracy (*)(std::uint64_t, std::uint64_t);
    const Measure measures[] = {p3_accuracy::measureSin, p3_accuracy::measureCos, p3_accuracy::measureTan,
                                p3_accuracy::measureAcos, p3_accuracy::measurePow};
    std::printf("kernel path: %s\n", std::string(p3_kernel::kernelPathName(p3_kernel::activeKernelPath())).c_str());
    std::printf(
        "| function | inputs | max error (ulp) | correctly rounded | worst input | path differences |\n"
        "|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const Measure measure : measures) {
        const p3_accuracy::Accuracy acc = measure(count, seed);
        std::printf("| %s | %llu | %.4f | %.5f %% | %a %a | %llu |\n", acc.name.c_str(),
                    static_cast<unsigned long long>(acc.count), acc.max_ulp, 100.0 * acc.shareCorrectlyRounded(),
                    acc.worst_x, acc.worst_y, static_cast<unsigned long long>(acc.path_differences));
        std::fflush(stdout);
        if (acc.path_differences != 0) {
            std::fprintf(stderr, "p3_math_accuracy: %s gives other bits through the library than inline\n",
                         acc.name.c_str());
            ok = false;
        }
        if (!(acc.max_ulp <= 1.0) || acc.shareCorrectlyRounded() < min_share) {
            std::fprintf(stderr,
                         "p3_math_accuracy: %s exceeds 1 ulp or is correctly rounded in under %.3f %% of inputs\n",
                         acc.name.c_str(), 100.0 * min_share);
            ok = false;
        }
    }
    std::printf(
        "\n| hard cases of | inputs | nearest a midpoint (ulp) | at | max error (ulp) | correctly rounded |\n"
        "|---|---|---|---|---|---|\n");
    for (const p3_accuracy::HardCaseResult& hard : p3_accuracy::measureHardCases(hard_blocks, seed)) {
        const p3_accuracy::Accuracy& acc = hard.accuracy;
        std::printf("| %s | %llu | %.3g | %a | %.6f | %.4f %% |\n", acc.name.c_str(),
                    static_cast<unsigned long long>(acc.count), hard.closest, hard.closest_x, acc.max_ulp,
                    100.0 * acc.shareCorrectlyRounded());
        std::fflush(stdout);
        if (acc.path_differences != 0 || !(acc.max_ulp <= 1.0)) {
            std::fprintf(stderr,
                         "p3_math_accuracy: %s's fast path decided a hard case, or a result is more than 1 ulp off\n",
                         acc.name.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
