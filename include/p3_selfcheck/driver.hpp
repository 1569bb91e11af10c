#pragma once
// The self-check driver: reads the command line, runs a table of checks in
// order and reports, either to a person (terminal run) or to a build runner
// (server mode). A program's whole main can be
//
//     int main(int argc, char** argv) { return selfcheck::runMain(argc, argv, my_checks); }
//
// after ignoring SIGPIPE (see runMain).

#include <cstdint>
#include <span>
#include <string_view>

#include "p3_selfcheck/check.hpp"
#include "p3_selfcheck/leak_checking_resource.hpp"
#include "p3_selfcheck/report.hpp"
#include "p3_selfcheck_driver/export.hpp"

namespace selfcheck {

/// What the command line asks for.
enum class Mode : std::uint8_t { terminal_run, server, rejected };

/// No argument: terminal run; one or more "--listen=-" and nothing else:
/// server mode; anything else, the empty argument included: rejected.
[[nodiscard]] P3_SELFCHECK_DRIVER_EXPORT Mode parseCommandLine(std::span<const std::string_view> args) noexcept;

/// The outcome of one check, as the terminal run and the server report it.
struct CheckOutcome {
    CheckError error;
    bool leaked;
};

/// Runs one check with a fresh leak-checking allocator and the log threshold
/// back at warnings. `after_check` is called once the check has returned and
/// before the allocator is asked for leaks, so that the outcome line and the
/// failure trace come before any leak lines.
template <class AfterCheck>
CheckOutcome runCheck(const Check& check, AfterCheck&& after_check);

/// Prints the chain of call sites an error travelled through, innermost first.
P3_SELFCHECK_DRIVER_EXPORT void printFailureTrace(const ErrorTrace& trace);

/// Counts of a terminal run.
struct RunCounters {
    std::uint64_t passed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t leaked = 0;
};

/// Runs every check in order, writes the report to standard error and returns
/// the exit status: 1 if a check failed or leaked or an error was logged, else 0.
/// `stderr_is_terminal` selects the terminal form of the report.
[[nodiscard]] P3_SELFCHECK_DRIVER_EXPORT int runTerminal(std::span<const Check> checks, bool stderr_is_terminal);

/// Serves the build-runner protocol, reading requests from `in_fd` and writing
/// replies to `out_fd`; returns the exit status. Redirects nothing: if `out_fd`
/// is descriptor 1, what the checks print there lands among the replies
/// (runMain gives the replies a descriptor of their own).
[[nodiscard]] P3_SELFCHECK_DRIVER_EXPORT int serve(std::span<const Check> checks, int in_fd, int out_fd);

/// The whole program: parses `argv` and runs `checks` accordingly. In server
/// mode the replies go to a duplicate of standard output, and descriptor 1 is
/// pointed at standard error for the rest of the process, so that whatever the
/// checks print (std::cout, printf, write(1, ...)) ends up beside the report
/// instead of inside the protocol stream.
///
/// SIGPIPE is the caller's: a program that serves a runner should ignore it,
/// so that a runner going away ends the program with a failed write and a
/// message rather than killing it mid-reply.
[[nodiscard]] P3_SELFCHECK_DRIVER_EXPORT int runMain(int argc, const char* const* argv, std::span<const Check> checks);

// --- implementation -------------------------------------------------------

P3_SELFCHECK_DRIVER_EXPORT CheckError callCheck(const Check& check, CheckContext& context) noexcept;

template <class AfterCheck>
CheckOutcome runCheck(const Check& check, AfterCheck&& after_check) {
    setLogThreshold(LogLevel::warn);
    LeakCheckingResource allocator;
    ErrorTrace trace;
    CheckContext context{allocator, trace};
    const CheckError error = callCheck(check, context);
    after_check(error, trace);
    const bool leaked = allocator.reportLeaks() != 0;
    return {error, leaked};
}

}  // namespace selfcheck
