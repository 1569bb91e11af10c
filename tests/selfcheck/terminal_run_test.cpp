// The driver run in-process on small registries of its own, with the report
// captured: exact lines, summaries and exit status.

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "capture.hpp"
#include "p3_selfcheck/driver.hpp"

namespace {

using selfcheck::Check;
using selfcheck::CheckContext;
using selfcheck::CheckError;
using selfcheck_test::captureStderr;

// Small checks, one per outcome the driver must report: pass, approximate failure, nested failure,
// leak, skip, out of memory (caught or escaped) and allocator misuse.
CheckError passes(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expect(true));
    return CheckError::none;
}

CheckError failsApprox(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expectApproxEqAbs(1.0, 2.0, 0.5));
    P3_TRY(ctx, selfcheck::expect(false));  // never reached: the first failure ends the check
    return CheckError::none;
}

CheckError innerAssertion(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expect(1 + 1 == 3));
    return CheckError::none;
}

// The inner error passes through a second `P3_TRY`, so the trace gains a second site above the
// assertion's own.
CheckError failsThroughAHelper(CheckContext& ctx) {
    P3_TRY(ctx, innerAssertion(ctx));
    return CheckError::none;
}

CheckError leaksOnce(CheckContext& ctx) {
    (void)ctx.allocator.allocate(8, 8);
    return CheckError::none;
}

CheckError skips(CheckContext&) { return CheckError::skip; }

// The cast assumes the driver hands each check a `LeakCheckingResource`. `failAfter(0)` makes the
// vector's first allocation throw, and the catch turns `bad_alloc` into `out_of_memory` through
// `P3_TRY`.
CheckError runsOutOfMemory(CheckContext& ctx) {
    auto& resource = static_cast<selfcheck::LeakCheckingResource&>(ctx.allocator);
    resource.failAfter(0);
    std::pmr::vector<int> v(&ctx.allocator);
    try {
        v.push_back(1);
    } catch (const std::bad_alloc&) {
        P3_TRY(ctx, CheckError::out_of_memory);
    }
    return CheckError::none;
}

// Same setup, but `bad_alloc` escapes the check. The test at 711 shows the driver still reports it
// as OutOfMemory.
CheckError throwsBadAlloc(CheckContext& ctx) {
    static_cast<selfcheck::LeakCheckingResource&>(ctx.allocator).failAfter(0);
    std::pmr::vector<int> v(&ctx.allocator);
    v.push_back(1);
    return CheckError::none;
}

// Frees the same block twice. The second free is logged as misuse, but the check itself returns
// success.
CheckError misusesTheAllocator(CheckContext& ctx) {
    void* p = ctx.allocator.allocate(16, 8);
    ctx.allocator.deallocate(p, 16, 8);
    ctx.allocator.deallocate(p, 16, 8);
    return CheckError::none;
}

struct RunResult {
    int status;
    std::string report;
};

// Runs `runTerminal` with its report captured. With `terminal` set to false, the plain
// line-by-line report is produced.
RunResult run(std::span<const Check> checks, bool terminal = false) {
    int status = -1;
    std::string report = captureStderr([&] { status = selfcheck::runTerminal(checks, terminal); });
    return {status, std::move(report)};
}

// Splits on newlines and keeps a final unterminated piece. A trailing newline adds no empty
// element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

TEST(TerminalRun, allPassing) {
    const Check checks[] = {{"m.test.one", passes}, {"m.test.two ≈ Π", passes}};
    const RunResult r = run(checks);
    // Each check gets a line "i/n name...OK", and when all pass the summary reads "All n tests
    // passed.". Names with non-ASCII characters print unchanged.
    EXPECT_EQ(r.report, "1/2 m.test.one...OK\n2/2 m.test.two ≈ Π...OK\nAll 2 tests passed.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(TerminalRun, failedApproximateAssertion) {
    const Check checks[] = {{"m.test.fails", failsApprox}, {"m.test.after", passes}};
    const RunResult r = run(checks);
    const std::vector<std::string> l = lines(r.report);
    ASSERT_EQ(l.size(), 5u) << r.report;
    // The failure report goes straight after "..." on the check's line, so FAIL with the error
    // name starts the next line, followed by the trace.
    EXPECT_EQ(l[0], "1/2 m.test.fails...actual 2e+00, not within absolute tolerance 5e-01 of expected 1e+00");
    EXPECT_EQ(l[1], "FAIL (TestExpectedApproxEqAbs)");
    // The trace names the check and the assertion's line, relative to the source tree.
    EXPECT_EQ(l[2].rfind("    at ", 0), 0u) << l[2];
    EXPECT_NE(l[2].find("failsApprox"), std::string::npos) << l[2];
    EXPECT_NE(l[2].find(" (tests/selfcheck/terminal_run_test.cpp:"), std::string::npos) << l[2];
    EXPECT_EQ(l[3], "2/2 m.test.after...OK");
    EXPECT_EQ(l[4], "1 passed; 0 skipped; 1 failed.");
    EXPECT_EQ(r.status, 1);
}

TEST(TerminalRun, traceFollowsTheErrorUpFromTheAssertion) {
    const Check checks[] = {{"m.test.nested", failsThroughAHelper}};
    const std::vector<std::string> l = lines(run(checks).report);
    // The trace lists the assertion's site first and then the helper's caller, following the error
    // outward.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "1/1 m.test.nested...FAIL (TestUnexpectedResult)");
    EXPECT_NE(l[1].find("innerAssertion"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("failsThroughAHelper"), std::string::npos) << l[2];
    EXPECT_EQ(l[3], "0 passed; 0 skipped; 1 failed.");
}

TEST(TerminalRun, aLeakPassesButFailsTheRun) {
    const Check checks[] = {{"m.test.leaks", leaksOnce}, {"m.test.clean", passes}};
    const RunResult r = run(checks);
    const std::vector<std::string> l = lines(r.report);
    // A leak leaves the check OK and all tests passed, but the leak line, the logged-error line
    // and the leak count in the summary still make the status 1.
    ASSERT_EQ(l.size(), 6u) << r.report;
    EXPECT_EQ(l[0], "1/2 m.test.leaks...OK");
    EXPECT_EQ(l[1].rfind("[gpa] (err): memory address 0x", 0), 0u) << l[1];
    EXPECT_NE(l[1].find(" leaked: "), std::string::npos);
    EXPECT_EQ(l[2], "2/2 m.test.clean...OK");
    EXPECT_EQ(l[3], "All 2 tests passed.");
    EXPECT_EQ(l[4], "1 errors were logged.");
    EXPECT_EQ(l[5], "1 tests leaked memory.");
    EXPECT_EQ(r.status, 1);
}

TEST(TerminalRun, aSkipDoesNotChangeTheStatus) {
    const Check checks[] = {{"m.test.skipped", skips}, {"m.test.ok", passes}};
    const RunResult r = run(checks);
    // A skip is counted separately and does not make the status non-zero.
    EXPECT_EQ(r.report, "1/2 m.test.skipped...SKIP\n2/2 m.test.ok...OK\n1 passed; 1 skipped; 0 failed.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(TerminalRun, outOfMemoryIsTheCheckError) {
    const Check checks[] = {{"m.test.oom", runsOutOfMemory}, {"m.test.escaped", throwsBadAlloc}};
    const std::vector<std::string> l = lines(run(checks).report);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "1/2 m.test.oom...FAIL (OutOfMemory)");
    EXPECT_EQ(l[2], "2/2 m.test.escaped...FAIL (OutOfMemory)");
    EXPECT_EQ(l[4], "0 passed; 0 skipped; 2 failed.");
}

TEST(TerminalRun, allocatorMisuseIsALoggedErrorOnly) {
    const Check checks[] = {{"m.test.misuse", misusesTheAllocator}};
    const RunResult r = run(checks);
    const std::vector<std::string> l = lines(r.report);
    ASSERT_EQ(l.size(), 4u) << r.report;
    // The misuse report interrupts the check's line, so "OK" ends up on a line of its own. The
    // logged error alone makes the status 1.
    EXPECT_EQ(l[0].rfind("1/1 m.test.misuse...[gpa] (err): double free of memory address 0x", 0), 0u) << l[0];
    EXPECT_EQ(l[1], "OK");
    EXPECT_EQ(l[2], "All 1 tests passed.");
    EXPECT_EQ(l[3], "1 errors were logged.");
    EXPECT_EQ(r.status, 1);
}

TEST(TerminalRun, onATerminalOnlyOutcomesOtherThanOkAreLinesOfTheirOwn) {
    const Check checks[] = {{"m.test.ok", passes}, {"m.test.skipped", skips}, {"m.test.nested", failsThroughAHelper}};
    // On a terminal, each check's progress line is later erased with "\x1b[K". Keeping only the
    // text after the last erase per line leaves what stays visible: the skip line, the fail line
    // with its two trace lines and the summary, and no line for the OK check.
    const RunResult r = run(checks, /*terminal=*/true);
    // Strip the progress display: everything up to the last "erase line" sequence of each line.
    std::string visible;
    for (const std::string& line : lines(r.report)) {
        const std::size_t erased = line.rfind("\x1b[K");
        visible += (erased == std::string::npos ? line : line.substr(erased + 3)) + "\n";
    }
    const std::vector<std::string> l = lines(visible);
    ASSERT_EQ(l.size(), 5u) << visible;
    EXPECT_EQ(l[0], "2/3 m.test.skipped...SKIP");
    EXPECT_EQ(l[1], "3/3 m.test.nested...FAIL (TestUnexpectedResult)");
    EXPECT_EQ(l[4], "1 passed; 1 skipped; 1 failed.");
    EXPECT_EQ(r.status, 1);
}

struct CommandLineCase {
    std::string_view name;
    std::vector<std::string_view> args;
    selfcheck::Mode mode;
};

TEST(CommandLine, selectsTheMode) {
    using selfcheck::Mode;
    // Only "--listen=-", alone or repeated, selects server mode, and no arguments select a
    // terminal run. Anything else is rejected, including an empty argument, another listen target,
    // a bare "--listen" or an extra argument.
    const CommandLineCase cases[] = {
        {"no argument", {}, Mode::terminal_run},
        {"listen", {"--listen=-"}, Mode::server},
        {"listen twice", {"--listen=-", "--listen=-"}, Mode::server},
        {"empty argument", {""}, Mode::rejected},
        {"other listen target", {"--listen=x"}, Mode::rejected},
        {"listen with another argument", {"--listen=-", "-v"}, Mode::rejected},
        {"listen prefix only", {"--listen"}, Mode::rejected},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selfcheck::parseCommandLine(c.args), c.mode);
    }
}

}  // namespace
