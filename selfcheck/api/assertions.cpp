/*
 * Absolute-tolerance checks for doubles and floats, and the names of check errors. Both
 * expectApproxEqAbs overloads call one template, so the float form subtracts and compares in
 * float. A bad tolerance or a miss writes one line through writeReport and returns
 * test_expected_approx_eq_abs; a pass returns none.
 */
#include <cmath>
#include <string>

#include "p3_selfcheck/check.hpp"
#include "p3_selfcheck/report.hpp"

namespace selfcheck {
namespace {

template <class T>
CheckError approxEqAbs(T expected, T actual, T tolerance) noexcept {
    // A NaN bound makes every comparison false and a negative bound can never be met, so such a
    // tolerance is reported as itself rather than as a value miss.
    if (std::isnan(tolerance) || tolerance < T(0)) {
        try {
            std::string line = "invalid tolerance ";
            appendScientific(line, tolerance);
            line += ": an absolute tolerance must be at least 0 and not NaN\n";
            writeReport(line);
        } catch (...) {}
        return CheckError::test_expected_approx_eq_abs;
    }
    if (expected == actual) return CheckError::none;  // equal infinities, and +0 against −0
    // A NaN never passes, not even against NaN; equal infinities were caught above, because their
    // difference would be NaN.
    if (!std::isnan(expected) && !std::isnan(actual)) {
        const T difference = expected - actual;  // rounded to T: the single form compares in single
        if (std::fabs(difference) <= tolerance) return CheckError::none;
    }
    // Formatting may throw on allocation; the catch drops only the line, and the failing result is
    // still returned.
    try {
        std::string line = "actual ";
        appendScientific(line, actual);
        line += ", not within absolute tolerance ";
        appendScientific(line, tolerance);
        line += " of expected ";
        appendScientific(line, expected);
        line += '\n';
        writeReport(line);
    } catch (...) {}
    return CheckError::test_expected_approx_eq_abs;
}

}  // namespace

std::string_view errorName(CheckError error) noexcept {
    switch (error) {
        case CheckError::none: return "none";
        case CheckError::test_unexpected_result: return "TestUnexpectedResult";
        case CheckError::test_expected_approx_eq_abs: return "TestExpectedApproxEqAbs";
        case CheckError::out_of_memory: return "OutOfMemory";
        case CheckError::skip: return "SkipCheck";
    }
    return "UnknownError";
}

CheckError expectApproxEqAbs(double expected, double actual, double tolerance) noexcept {
    return approxEqAbs(expected, actual, tolerance);
}

CheckError expectApproxEqAbs(float expected, float actual, float tolerance) noexcept {
    return approxEqAbs(expected, actual, tolerance);
}

}  // namespace selfcheck
