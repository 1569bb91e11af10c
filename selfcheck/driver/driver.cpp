/*
 * Command-line parsing, the exception boundary around each check, the terminal report and the
 * program entry for the self-check driver. runMain picks a mode. A terminal run passes each check
 * in order through runCheck, whose callback prints the outcome and any failure trace before leaks
 * are logged, and ends with a summary. Server mode moves replies to a private descriptor and hands
 * off to serve. The logged-error counter is reset when a terminal run starts and read at its end,
 * so any err logged during checks, leak reports included, makes the exit status 1.
 */
#include "p3_selfcheck/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace selfcheck {

Mode parseCommandLine(std::span<const std::string_view> args) noexcept {
    if (args.empty()) return Mode::terminal_run;
    for (const std::string_view arg : args) {
        if (arg != "--listen=-") return Mode::rejected;
    }
    return Mode::server;
}

CheckError callCheck(const Check& check, CheckContext& context) noexcept {
    // Exceptions become error codes here so the run goes on to the next check. bad_alloc maps to
    // out_of_memory. Any other exception is logged as err, which also raises the logged-error
    // count, and maps to test_unexpected_result.
    try {
        return check.run(context);
    } catch (const std::bad_alloc&) {
        // An allocation failure that escaped as an exception is still the check's OutOfMemory.
        context.trace.push(SourceSite::current());
        return CheckError::out_of_memory;
    } catch (const std::exception& e) {
        log(LogLevel::err, "selfcheck", std::string("check threw an exception: ") + e.what());
    } catch (...) {
        log(LogLevel::err, "selfcheck", "check threw an exception");
    }
    // The catch site goes onto the trace, so printFailureTrace shows where the exception stopped.
    context.trace.push(SourceSite::current());
    return CheckError::test_unexpected_result;
}

void printFailureTrace(const ErrorTrace& trace) {
    // A check that failed without pushing any site prints no trace lines.
    if (trace.sites().empty()) return;
    std::string text;
    for (const SourceSite& site : trace.sites()) {
        text += "    at ";
        text += site.function;
        text += " (";
        text += site.file;
        text += ':';
        appendDecimal(text, site.line);
        text += ")\n";
    }
    // A nonzero dropped() adds one line with that count after the listed sites.
    if (trace.dropped() != 0) {
        text += "    (";
        appendDecimal(text, trace.dropped());
        text += " more call sites)\n";
    }
    writeReport(text);
}

namespace {

// For example, positionText(3, 12, "parse") gives "3/12 parse...".
std::string positionText(std::size_t k, std::size_t n, std::string_view name) {
    std::string text;
    appendDecimal(text, k);
    text += '/';
    appendDecimal(text, n);
    text += ' ';
    text += name;
    text += "...";
    return text;
}

}  // namespace

int runTerminal(std::span<const Check> checks, bool stderr_is_terminal) {
    RunCounters counters;
    resetLoggedErrorCount();
    const std::size_t n = checks.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Check& check = checks[i];
        const std::string position = positionText(i + 1, n, check.name);
        // On a terminal the position is an erasable progress line. Otherwise it is written once
        // and the outcome completes the same line, as in "3/12 parse...OK".
        if (stderr_is_terminal) {
            showProgress(position);
        } else {
            writeReport(position);
        }
        const CheckOutcome outcome = runCheck(check, [&](CheckError error, const ErrorTrace& trace) {
            // On a terminal the progress line is erased before the outcome is written, so SKIP and
            // FAIL repeat the position as a prefix. Otherwise the position is already on the line
            // and the prefix is empty.
            const std::string_view prefix = stderr_is_terminal ? std::string_view(position) : std::string_view();
            switch (error) {
                case CheckError::none:
                    ++counters.passed;
                    if (stderr_is_terminal) {
                        // A pass on a terminal leaves nothing behind, so only skips, failures and
                        // leaks stay on screen.
                        clearProgress();
                    } else {
                        writeReport("OK\n");
                    }
                    break;
                case CheckError::skip:
                    ++counters.skipped;
                    writeReport(std::string(prefix) + "SKIP\n");
                    break;
                default:
                    ++counters.failed;
                    writeReport(std::string(prefix) + "FAIL (" + std::string(errorName(error)) + ")\n");
                    printFailureTrace(trace);
                    break;
            }
        });
        // Leaks are counted apart from the outcome, so a check can both pass and leak.
        if (outcome.leaked) ++counters.leaked;
    }
    // No progress text may stay above the summary.
    clearProgress();

    std::string summary;
    // The "All" form needs every check to pass, and one skip switches to the three counts. With no
    // checks, 0 == 0 prints "All 0 tests passed.".
    if (counters.passed == n) {
        summary += "All ";
        appendDecimal(summary, counters.passed);
        summary += " tests passed.\n";
    } else {
        appendDecimal(summary, counters.passed);
        summary += " passed; ";
        appendDecimal(summary, counters.skipped);
        summary += " skipped; ";
        appendDecimal(summary, counters.failed);
        summary += " failed.\n";
    }
    const std::uint64_t logged = loggedErrorCount();
    if (logged != 0) {
        appendDecimal(summary, logged);
        summary += " errors were logged.\n";
    }
    if (counters.leaked != 0) {
        appendDecimal(summary, counters.leaked);
        summary += " tests leaked memory.\n";
    }
    writeReport(summary);
    // Skips alone do not fail the run: 5 passed and 2 skipped, with no error logged and no leak,
    // returns 0.
    return counters.leaked != 0 || logged != 0 || counters.failed != 0 ? 1 : 0;
}

int runMain(int argc, const char* const* argv, std::span<const Check> checks) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    switch (parseCommandLine(args)) {
        // isatty returns 1 only for a terminal, so the terminal form of the report is used only
        // when standard error is a terminal.
        case Mode::terminal_run: return runTerminal(checks, ::isatty(STDERR_FILENO) == 1);
        case Mode::server: {
            // Replies get a descriptor of their own and descriptor 1 becomes standard
            // error for the rest of the process: a check that prints, through any
            // layer, must not tear the protocol stream. Nothing is restored, as
            // nothing but replies is written to the runner after this.
            std::cout.flush();
            // Buffered text is written now, while descriptor 1 is still the runner's standard
            // output.
            std::fflush(stdout);
            // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 3, so replies cannot
            // land on 0, 1 or 2, and processes a check spawns do not inherit it. dup2 then makes
            // descriptor 1 a copy of standard error.
            const int reply_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
                writeReport("p3_selfcheck: cannot write to standard output\n");
                return 1;
            }
            const int status = serve(checks, STDIN_FILENO, reply_fd);
            ::close(reply_fd);
            return status;
        }
        case Mode::rejected: break;
    }
    // Reached only for Mode::rejected.
    writeReport("unrecognized command line argument\n");
    return 1;
}

}  // namespace selfcheck
