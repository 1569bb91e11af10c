#pragma once
// The self-check driver: reads the command line, runs a registry of checks in
// order and reports, either to a person (terminal run) or to a build runner
// (server mode).

#include <cstdint>
#include <span>
#include <string_view>

#include "check.hpp"
#include "leak_checking_resource.hpp"
#include "report.hpp"

namespace selfcheck {

/// What the command line asks for.
enum class Mode : std::uint8_t { terminal_run, server, rejected };

/// No argument: terminal run; one or more "--listen=-" and nothing else:
/// server mode; anything else, the empty argument included: rejected.
[[nodiscard]] Mode parseCommandLine(std::span<const std::string_view> args) noexcept;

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
void printFailureTrace(const ErrorTrace& trace);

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
[[nodiscard]] int runTerminal(std::span<const Check> checks, bool stderr_is_terminal);

/// Serves the build-runner protocol on the given file descriptors; returns the
/// exit status.
[[nodiscard]] int serve(std::span<const Check> checks, int in_fd, int out_fd);

/// The whole program: parses `argv` and runs `checks` accordingly.
[[nodiscard]] int runMain(int argc, const char* const* argv, std::span<const Check> checks);

// --- implementation -------------------------------------------------------

CheckError callCheck(const Check& check, CheckContext& context) noexcept;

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
