/*
 * Tests the check assertions: `expectApproxEqAbs` on finite, signed-zero, infinite and NaN
 * operands, its failure line, its single-precision overload and its handling of bad tolerances,
 * then `expect`, `errorName` and the bounded `ErrorTrace`. Every call runs inside `captureStderr`,
 * so a case checks both the returned `CheckError` and what the assertion printed. A holding
 * assertion must print nothing, and a failing one must print its report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "capture.hpp"
#include "p3_selfcheck/check.hpp"

namespace {

using selfcheck::CheckError;
using selfcheck_test::captureStderr;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One table row. `holds` decides both the expected return value and whether standard error must
// stay empty.
struct ApproxCase {
    std::string_view name;
    double expected;
    double actual;
    double tolerance;
    bool holds;
};

// The tolerance 0.24999999999999997 is one double below the exact difference 0.25, so the
// comparison is inclusive at the bound. Infinite tolerance accepts inf against -inf, because inf -
// (-inf) = inf <= inf. No tolerance, not even infinity, lets a NaN operand pass.
constexpr ApproxCase APPROX_CASES[] = {
    {"equal values", 1.5, 1.5, 0.0, true},
    {"difference equal to the tolerance holds", 1.0, 1.25, 0.25, true},
    {"difference just above the tolerance fails", 1.0, 1.25, 0.24999999999999997, false},
    {"order of the operands does not matter", 1.25, 1.0, 0.25, true},
    {"+0 equals -0 with zero tolerance", 0.0, -0.0, 0.0, true},
    {"equal infinities", inf, inf, 0.0, true},
    {"opposite infinities", inf, -inf, 1e300, false},
    {"opposite infinities within an infinite tolerance", inf, -inf, inf, true},
    {"infinity against a finite value with infinite tolerance", inf, 1.0, inf, true},
    {"NaN against NaN", nan, nan, inf, false},
    {"NaN against a number", nan, 1.0, inf, false},
    {"number against NaN", 1.0, nan, inf, false},
};

TEST(ExpectApproxEqAbs, doublePrecision) {
    for (const ApproxCase& c : APPROX_CASES) {
        SCOPED_TRACE(c.name);
        CheckError result = CheckError::none;
        const std::string err =
            captureStderr([&] { result = selfcheck::expectApproxEqAbs(c.expected, c.actual, c.tolerance); });
        // Each failure has the one specific error `test_expected_approx_eq_abs` rather than a
        // generic one.
        EXPECT_EQ(result, c.holds ? CheckError::none : CheckError::test_expected_approx_eq_abs);
        // Passing and silence go together. `err` is streamed so that an unexpected report shows up
        // in the failure message.
        EXPECT_EQ(err.empty(), c.holds) << err;
    }
}

TEST(ExpectApproxEqAbs, failureLineNamesActualToleranceExpectedInShortestScientificForm) {
    const std::string err = captureStderr([] { (void)selfcheck::expectApproxEqAbs(0.1, 0.3, 1e-10); });
    // Numbers print in the shortest scientific form that reads back to the same value, so 0.3
    // prints as 3e-01.
    EXPECT_EQ(err, "actual 3e-01, not within absolute tolerance 1e-10 of expected 1e-01\n");

    // NaN and infinities print as nan and -inf, with the sign kept.
    const std::string special = captureStderr([] { (void)selfcheck::expectApproxEqAbs(nan, -inf, 0.5); });
    EXPECT_EQ(special, "actual -inf, not within absolute tolerance 5e-01 of expected nan\n");

    // In double, 0.1 + 0.2 is not 0.3, so 17 significant digits are needed to read it back. 1/3
    // needs 16. A zero tolerance prints as 0e+00.
    const std::string round_trip = captureStderr([] { (void)selfcheck::expectApproxEqAbs(0.1 + 0.2, 1.0 / 3.0, 0.0); });
    EXPECT_EQ(round_trip,
              "actual 3.333333333333333e-01, not within absolute tolerance 0e+00 of expected 3.0000000000000004e-01\n");
}

TEST(ExpectApproxEqAbs, singlePrecisionRoundsTheDifferenceToSingle) {
    // 1 + 2^-23 and 1 differ by exactly 2^-23 in single precision.
    const float one_up = std::nextafter(1.0f, 2.0f);
    // The difference equals the tolerance 2^-23 exactly, so the assertion holds. At 70, half that
    // tolerance fails.
    EXPECT_EQ(selfcheck::expectApproxEqAbs(one_up, 1.0f, 0x1p-23f), CheckError::none);
    CheckError result = CheckError::none;
    const std::string err = captureStderr([&] { result = selfcheck::expectApproxEqAbs(one_up, 1.0f, 0x1p-24f); });
    EXPECT_EQ(result, CheckError::test_expected_approx_eq_abs);
    // Printed in the shortest form that reads back as the same float, not as a double.
    EXPECT_EQ(err, "actual 1e+00, not within absolute tolerance 5.9604645e-08 of expected 1.0000001e+00\n");
}

TEST(ExpectApproxEqAbs, invalidToleranceFailsInsteadOfPassing) {
    // -0.0 - 1e-300 is just the tiny negative -1e-300. Even equal operands must fail when the
    // tolerance is negative or NaN, and the report must say "invalid tolerance".
    for (const double tolerance : {-1.0, nan, -0.0 - 1e-300}) {
        SCOPED_TRACE(tolerance);
        CheckError result = CheckError::none;
        const std::string err = captureStderr([&] { result = selfcheck::expectApproxEqAbs(1.0, 1.0, tolerance); });
        EXPECT_EQ(result, CheckError::test_expected_approx_eq_abs);
        EXPECT_NE(err.find("invalid tolerance"), std::string::npos) << err;
    }
    EXPECT_EQ(selfcheck::expectApproxEqAbs(1.0, 1.0, -0.0), CheckError::none);  // −0 is not below 0
}

TEST(Expect, mapsTheConditionAndNamesTheErrors) {
    // `static_assert` proves `expect` can be evaluated at compile time.
    static_assert(selfcheck::expect(true) == CheckError::none);
    static_assert(selfcheck::expect(false) == CheckError::test_unexpected_result);
    EXPECT_EQ(selfcheck::errorName(CheckError::test_unexpected_result), "TestUnexpectedResult");
    EXPECT_EQ(selfcheck::errorName(CheckError::test_expected_approx_eq_abs), "TestExpectedApproxEqAbs");
    EXPECT_EQ(selfcheck::errorName(CheckError::out_of_memory), "OutOfMemory");
}

TEST(ErrorTrace, keepsTheInnermostSitesAndCountsTheRest) {
    selfcheck::ErrorTrace trace;
    for (std::uint32_t line = 1; line <= 40; ++line) trace.push({"f.cpp", "f", line});
    ASSERT_EQ(trace.sites().size(), selfcheck::ErrorTrace::capacity);
    EXPECT_EQ(trace.sites().front().line, 1u);
    EXPECT_EQ(trace.sites().back().line, 32u);
    EXPECT_EQ(trace.dropped(), 8u);
}

}  // namespace
