// The C++ side of bench_batch.py: transformPoints and fsDistances over the million pairs of points the Python
// script wrote to a file (2 × 1,000,000 × 4 doubles), timed `reps` times each, interleaved.
// Usage: p3_python_batch_timing <points file> [reps]. Prints "<name> <milliseconds of each repetition...>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "p3_kernel/batch.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_kernel/isometries.hpp"

int main(int argc, char** argv) {
    using p3_kernel::HomVec4;
    const std::size_t n = 1'000'000;
    if (argc < 2) {
        std::fprintf(stderr, "usage: p3_python_batch_timing <points file> [reps]\n");
        return 2;
    }
    const int reps = argc > 2 ? std::atoi(argv[2]) : 11;
    std::vector<HomVec4> a(n), b(n), out(n);
    std::vector<double> distances(n);
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr || std::fread(a.data(), sizeof(HomVec4), n, f) != n ||
        std::fread(b.data(), sizeof(HomVec4), n, f) != n) {
        std::fprintf(stderr, "p3_python_batch_timing: cannot read %zu pairs of points from %s\n", n, argv[1]);
        return 1;
    }
    std::fclose(f);
    const p3_kernel::PGL4 m = p3_kernel::pglTranslateElliptic(1.0, 2.0, 3.0, 0.5) * p3_kernel::pglScale(2, 3, 4);
    std::vector<double> transform_ms, distance_ms;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        p3_kernel::transformPoints(m, a, out);
        auto t1 = std::chrono::steady_clock::now();
        p3_kernel::fsDistances(a, b, distances);
        auto t2 = std::chrono::steady_clock::now();
        transform_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        distance_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("transform_points");
    for (const double t : transform_ms) std::printf(" %.4f", t);
    std::printf("\nfs_distances");
    for (const double t : distance_ms) std::printf(" %.4f", t);
    std::printf("\nchecksum %.17g %.17g\n", out[n / 2].x, distances[n / 2]);
    return 0;
}
