#pragma once
// The kernel's inline operations, measured as the including unit compiles them.
// Included by p3_bench.cpp (the project's flags) and by fast_math_unit.cpp
// (-ffast-math), whose rows differ only in that: in the latter every run-time
// path goes out of line to the library, which keeps the results' bits.
// Everything here has internal linkage, so the two units' copies stay apart.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/operators.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_kernel/simd.hpp"

namespace p3_bench {
namespace {

struct InlineOpInputs {
    std::vector<p3_kernel::PGL4> a, b;
    std::vector<p3_kernel::HomVec4> u, v;
};

// Rows named unit_flags/<operation>/<unit>, cycling through the inputs like the other throughput rows.
void registerInlineOps(const InlineOpInputs& in, const std::string& unit) {
    using namespace p3_kernel;
    const auto add = [&](const char* op, auto body) {
        benchmark::RegisterBenchmark(("unit_flags/" + std::string(op) + "/" + unit).c_str(),
                                     [&in, body](benchmark::State& state) {
                                         const std::size_t n = in.a.size();
                                         std::size_t i = 0;
                                         for (auto _ : state) {
                                             auto r = body(in, i);
                                             benchmark::DoNotOptimize(r);
                                             i = i + 1 == n ? 0 : i + 1;
                                         }
                                     });
    };
    add("det", [](const InlineOpInputs& x, std::size_t i) { return det(x.a[i]); });
    add("dot", [](const InlineOpInputs& x, std::size_t i) { return x.u[i].dot(x.v[i]); });
    add("pickBestCard", [](const InlineOpInputs& x, std::size_t i) { return x.u[i].pickBestCard(); });
    add("simdDot4", [](const InlineOpInputs& x, std::size_t i) {
        const HomVec4& p = x.u[i];
        const HomVec4& q = x.v[i];
        return simdDot4(
            f32x4(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), static_cast<float>(p.w)),
            f32x4(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), static_cast<float>(q.w)));
    });
    add("cordicInvSqrt", [](const InlineOpInputs& x, std::size_t i) { return cordicInvSqrt(x.u[i].w); });
    add("computeResonance", [](const InlineOpInputs& x, std::size_t i) { return computeResonance(x.a[i]); });
    add("deformedTensorProduct",
        [](const InlineOpInputs& x, std::size_t i) { return deformedTensorProduct(x.a[i], x.b[i], 0.25); });
    add("mul", [](const InlineOpInputs& x, std::size_t i) { return mul(x.a[i], x.b[i]); });
    add("apply", [](const InlineOpInputs& x, std::size_t i) { return x.a[i].apply(x.u[i]); });
}

}  // namespace
}  // namespace p3_bench
