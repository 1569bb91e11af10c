#pragma once
// The report channel: standard error, written a whole line at a time under one
// lock, with the error-level log that the driver counts.

#include <cstdint>
#include <string>
#include <string_view>

namespace selfcheck {

/// Writes `text` to standard error in one piece, under the report lock, first
/// erasing a progress line if one is shown. Write failures are ignored: a
/// report that cannot be written must not change what the checks did.
void writeReport(std::string_view text) noexcept;

/// Shows `text` as the one-line progress display (terminals only); the next
/// writeReport or clearProgress erases it, so it never reaches a redirected report.
void showProgress(std::string_view text) noexcept;
void clearProgress() noexcept;

/// Severity of a log line, most severe first.
enum class LogLevel : std::uint8_t { err, warn, info, debug };

/// Lines less severe than the threshold are suppressed. The driver sets it back
/// to `warn` before every check.
void setLogThreshold(LogLevel level) noexcept;
[[nodiscard]] LogLevel logThreshold() noexcept;

/// Writes "[{scope}] ({level}): {message}\n" if `level` passes the threshold.
/// Every error-level line also increments the logged-error count.
void log(LogLevel level, std::string_view scope, std::string_view message) noexcept;

/// Process-wide count of error-level lines; saturates instead of wrapping.
[[nodiscard]] std::uint64_t loggedErrorCount() noexcept;
void resetLoggedErrorCount() noexcept;

namespace detail {
/// For tests of the saturation: sets the count directly.
void setLoggedErrorCount(std::uint64_t value) noexcept;
}  // namespace detail

/// Appends `value` in the shortest form that reads back to the same value, in
/// scientific notation ("1e-10", "3e+00", "inf", "nan").
void appendScientific(std::string& out, double value);
void appendScientific(std::string& out, float value);
void appendDecimal(std::string& out, std::uint64_t value);
void appendHex(std::string& out, std::uintptr_t value);

}  // namespace selfcheck
