#pragma once
// The report channel: standard error, written a whole line at a time under one
// lock, with the error-level log that the driver counts. Checks log through it
// too: an error-level line fails the run even when the check itself passes.

#include <cstdint>
#include <string>
#include <string_view>

#include "p3_selfcheck_api/export.hpp"

namespace selfcheck {

/// Writes `text` to standard error in one piece, under the report lock, first
/// erasing a progress line if one is shown. Write failures are ignored: a
/// report that cannot be written must not change what the checks did.
P3_SELFCHECK_API_EXPORT void writeReport(std::string_view text) noexcept;

/// Shows `text` as the one-line progress display (terminals only); the next
/// writeReport or clearProgress erases it, so it never reaches a redirected report.
P3_SELFCHECK_API_EXPORT void showProgress(std::string_view text) noexcept;
P3_SELFCHECK_API_EXPORT void clearProgress() noexcept;

/// Severity of a log line, most severe first.
enum class LogLevel : std::uint8_t { err, warn, info, debug };

/// Lines less severe than the threshold are suppressed. The driver sets it back
/// to `warn` before every check.
P3_SELFCHECK_API_EXPORT void setLogThreshold(LogLevel level) noexcept;
[[nodiscard]] P3_SELFCHECK_API_EXPORT LogLevel logThreshold() noexcept;

/// Writes "[{scope}] ({level}): {message}\n" if `level` passes the threshold.
/// Every error-level line also increments the logged-error count.
P3_SELFCHECK_API_EXPORT void log(LogLevel level, std::string_view scope, std::string_view message) noexcept;

/// Process-wide count of error-level lines; saturates instead of wrapping.
[[nodiscard]] P3_SELFCHECK_API_EXPORT std::uint64_t loggedErrorCount() noexcept;
P3_SELFCHECK_API_EXPORT void resetLoggedErrorCount() noexcept;

namespace detail {
/// For tests of the saturation: sets the count directly.
P3_SELFCHECK_API_EXPORT void setLoggedErrorCount(std::uint64_t value) noexcept;
}  // namespace detail

/// Appends `value` in the shortest form that reads back to the same value, in
/// scientific notation ("1e-10", "3e+00", "inf", "nan").
P3_SELFCHECK_API_EXPORT void appendScientific(std::string& out, double value);
P3_SELFCHECK_API_EXPORT void appendScientific(std::string& out, float value);
P3_SELFCHECK_API_EXPORT void appendDecimal(std::string& out, std::uint64_t value);
P3_SELFCHECK_API_EXPORT void appendHex(std::string& out, std::uintptr_t value);

}  // namespace selfcheck
