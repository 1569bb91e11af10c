/*
 * Tests PGL4's iterative inverse. inverseWithReport returns an iterate together with the number of
 * iterations run and whether it converged, and inverse must return the byte-identical iterate. The
 * rows fix iteration counts for different regularisation deltas and budgets, including a zero
 * budget, a singular matrix and non-finite input; the non-finite cases give an all-NaN result that
 * is reported as converged after one iteration. Further tests check that the result approximates
 * the inverse of the regularised matrix, and pin the starting iterate: the transpose divided by
 * the squared Frobenius norm.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "p3_kernel/pgl4.hpp"

namespace {

using p3_kernel::InverseReport;
using p3_kernel::PGL4;

constexpr double inf = std::numeric_limits<double>::infinity();

// fromRowMajor takes rows, so a, b, c, d land on the main diagonal.
PGL4 diag(double a, double b, double c, double d) {
    return PGL4::fromRowMajor({{{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}}});
}

// True only when every one of the sixteen entries is NaN; a single finite entry makes it false.
bool allNaN(const PGL4& m) {
    for (const double e : m.data) {
        if (!std::isnan(e)) return false;
    }
    return true;
}

// The count is computed at compile time too: the iteration is a constant expression.
constexpr InverseReport compile_time_report =
    PGL4::fromRowMajor({{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}).inverseWithReport(1e-10, 15);
// The compile-time count agrees with the first run-time row below: ten iterations, converged.
static_assert(compile_time_report.iterations == 10 && compile_time_report.converged);

TEST(Inverse, iterationCountsAndStops) {
    const struct {
        std::string_view name;
        PGL4 m;
        double delta;
        std::uint32_t max_iter;
        std::uint32_t iterations;
        bool converged;
        bool all_nan;
    } cases[] = {
        {"regularised diagonal converges after ten", diag(2, 3, 4, 1), 1e-10, 15, 10, true, false},
        {"converging on the last iteration of the budget", diag(2, 3, 4, 1), 1e-10, 10, 10, true, false},
        {"a budget one short of convergence", diag(2, 3, 4, 1), 1e-10, 9, 9, false, false},
        {"a huge budget still stops at convergence", diag(2, 3, 4, 1), 1e-10, UINT32_MAX, 10, true, false},
        {"identity", PGL4::identity(), 0.0, 15, 7, true, false},
        {"identity regularised to 2I", PGL4::identity(), 1.0, 15, 7, true, false},
        {"singular: the whole budget", diag(1, 1, 1, 0), 0.0, 12, 12, false, false},
        {"zero budget: nothing was tested", diag(2, 3, 4, 1), 1e-10, 0, 0, false, false},
        // A NaN residual entry is ignored, so an all-NaN residual counts as below the threshold.
        {"zero matrix: one iteration of NaN", PGL4{}, 0.0, 15, 1, true, true},
        {"Frobenius norm underflows: like the zero matrix", diag(1e-200, 1e-200, 1e-200, 0), 0.0, 15, 1, true, true},
        {"infinite entry: one iteration of NaN", diag(inf, 1, 1, 1), 0.0, 15, 1, true, true},
        {"infinite delta: one iteration of NaN", diag(2, 3, 4, 1), inf, 15, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InverseReport result = c.m.inverseWithReport(c.delta, c.max_iter);
        EXPECT_EQ(result.iterations, c.iterations);
        EXPECT_EQ(result.converged, c.converged);
        EXPECT_EQ(allNaN(result.inverse), c.all_nan);
        // The public result is the same iterate.
        const PGL4 inverse = c.m.inverse(c.delta, c.max_iter);
        // memcmp compares bytes, so NaN entries and signed zeros must also match, which == could
        // not check for NaN.
        EXPECT_EQ(std::memcmp(&inverse, &result.inverse, sizeof(PGL4)), 0);
    }
}

// With δ = 1e-10 the diagonal entries approach 1/(d + δ); for example, 1/(2 + 1e-10) ≈ 0.5 -
// 2.5e-11 = 0.499999999975.
TEST(Inverse, approximatesTheInverseOfTheRegularisedMatrix) {
    const PGL4 m = diag(2, 3, 4, 1);
    const PGL4 x = m.inverse(1e-10, 15);
    EXPECT_NEAR(x.get(0, 0), 0.499999999975, 1e-12);
    EXPECT_NEAR(x.get(1, 1), 0.333333333322, 1e-12);
    EXPECT_NEAR(x.get(2, 2), 0.249999999994, 1e-12);
    EXPECT_NEAR(x.get(3, 3), 0.9999999999, 1e-12);
    // m·x misses the identity by about δ/(d + δ), at most around 1e-10 for the entry d = 1, which
    // sits within the 2e-10 tolerance.
    const PGL4 product = mul(m, x);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(product.get(r, c), r == c ? 1.0 : 0.0, 2e-10);
    }

    // Exact equality pins the last bit: with δ = 0 the identity's inverse ends one unit below 1,
    // not at 1.
    EXPECT_EQ(PGL4::identity().inverse(0.0, 15).get(2, 2), 0.9999999999999999);
    EXPECT_NEAR(PGL4::identity().inverse(1.0, 15).get(1, 1), 0.5, 1e-15);
    // With δ = 0 and twelve iterations, this singular diagonal matrix comes back equal to the
    // input.
    EXPECT_EQ(diag(1, 1, 1, 0).inverse(0.0, 12), diag(1, 1, 1, 0));
}

TEST(Inverse, zeroBudgetReturnsTheScaledTransposeByTrueDivision) {
    const PGL4 m = PGL4::fromRowMajor({{{2, 1, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}});
    const PGL4 x0 = m.inverse(0.1, 0);
    // Regularisation adds δ = 0.1 to each diagonal entry, while the off-diagonal 1 is left
    // unchanged.
    const double d0 = 2.0 + 0.1, d1 = 3.0 + 0.1, d2 = 4.0 + 0.1, d3 = 1.0 + 0.1;
    // ‖M_δ‖²_F over the non-zero entries in storage order (the zeros add nothing).
    const double norm_sq = ((((0.0 + d0 * d0) + 1.0 * 1.0) + d1 * d1) + d2 * d2) + d3 * d3;
    EXPECT_EQ(x0.get(0, 0), d0 / norm_sq);
    EXPECT_EQ(x0.get(1, 0), 1.0 / norm_sq) << "the transpose moves (0, 1) to (1, 0)";
    // The original (1, 0) entry is 0, so its transposed position (0, 1) stays 0.
    EXPECT_EQ(x0.get(0, 1), 0.0);
    EXPECT_EQ(x0.get(3, 3), d3 / norm_sq);
}

}  // namespace
