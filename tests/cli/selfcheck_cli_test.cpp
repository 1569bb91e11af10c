// The p3_selfcheck executable seen from outside: its report with standard error
// redirected, its command line, and server mode over real pipes.
//
// The registry's names and order come from expected_report.txt alone, so
// registering more checks means updating that one file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using namespace cli_test;
using wire::Reply;

const std::string program = P3_SELFCHECK_PATH;
// Adjacent string literals join, so the two build-supplied macros must both be string literals,
// and this is the exact text of the hello reply the driver sends first.
const std::string hello_text = "p3_selfcheck " P3_PROJECT_VERSION;

// Splits on '\n' with getline, so "a\nb" and "a\nb\n" both give the same two lines: a final break
// adds no empty last line, and callers that care about it check it separately.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct ExpectedReport {
    std::string text;
    std::vector<std::string> names;  // in run order
};

// Reads the expected report and checks that it is one a passing run can print:
// "{k}/{N} {name}...OK" for k = 1..N, then "All {N} tests passed.".
ExpectedReport loadExpectedReport() {
    // Binary mode reads the bytes with no newline translation, so the text later compared with the
    // child's standard error is exactly the file.
    std::ifstream file(P3_EXPECTED_REPORT, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " P3_EXPECTED_REPORT);
    std::ostringstream content;
    content << file.rdbuf();
    ExpectedReport report;
    report.text = content.str();
    // This rule also keeps the text non-empty, so the split below yields at least one line and
    // lines.size() - 1 cannot wrap around.
    if (report.text.empty() || report.text.back() != '\n') {
        throw std::runtime_error("expected_report.txt must end with a line break");
    }
    const std::vector<std::string> lines = splitLines(report.text);
    // Every line but the last is a check: "1/2 a...OK", "2/2 b...OK", "All 2 tests passed." gives
    // n = 2 and the names "a" and "b".
    const std::size_t n = lines.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string prefix = std::to_string(i + 1) + "/" + std::to_string(n) + " ";
        const std::string_view line = lines[i];
        // The length test keeps the prefix and the "...OK" suffix from overlapping, so the
        // unsigned length passed to substr below never wraps.
        if (line.size() < prefix.size() + 5 || !line.starts_with(prefix) || !line.ends_with("...OK")) {
            throw std::runtime_error("expected_report.txt line " + std::to_string(i + 1) + " is not \"" + prefix +
                                     "<name>...OK\"");
        }
        // Names keep file order, which is run order and also the index each run_test request below
        // sends for that check.
        report.names.emplace_back(line.substr(prefix.size(), line.size() - prefix.size() - 5));
    }
    // With no check lines, the only accepted file is the single line "All 0 tests passed." and a
    // break.
    if (lines.back() != "All " + std::to_string(n) + " tests passed.") {
        throw std::runtime_error("expected_report.txt does not end with the all-passed summary for its checks");
    }
    return report;
}

const ExpectedReport& expectedReport() {
    // Function-local static: the file is read and validated once, on first use; if loading throws,
    // the static stays uninitialised and the next call tries again.
    static const ExpectedReport report = loadExpectedReport();
    return report;
}

// Narrowed to the 32-bit type the wire uses for indices, so loops below can compare and send it
// directly.
std::uint32_t checkCount() { return static_cast<std::uint32_t>(expectedReport().names.size()); }

// Every reply on stdout, asserting that none is torn.
std::vector<Reply> repliesOf(const ProcessResult& result) {
    // The whole replies are still returned when bytes remain, so a torn ending is reported
    // alongside the comparison of what did arrive.
    const wire::ParsedReplies parsed = wire::parseReplies(result.out);
    EXPECT_EQ(parsed.trailing_bytes, 0u) << "stdout ends inside a message";
    return parsed.replies;
}

void expectExited(const ProcessResult& result, int code) {
    // All three are non-fatal expectations, so a hung or signalled child reports every field at
    // once.
    EXPECT_FALSE(result.timed_out) << "killed after waiting for it";
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.exit_code, code);
}

// --- terminal run -----------------------------------------------------------

TEST(TerminalRun, redirectedReportMatchesTheExpectedOneLineByLine) {
    // No arguments and empty input: the whole report must go to standard error, leaving standard
    // output empty.
    const ProcessResult result = runProcess(program, {}, "");
    expectExited(result, 0);
    EXPECT_EQ(result.out, "");

    const std::vector<std::string> expected = splitLines(expectedReport().text);
    const std::vector<std::string> actual = splitLines(result.err);
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        SCOPED_TRACE("report line " + std::to_string(i + 1));
        EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<none>");
    }
    // splitLines hides whether the last line had its break, hence this separate check.
    EXPECT_TRUE(result.err.ends_with('\n')) << "the summary line is not terminated";
}

// --- command line -------------------------------------------------------------

TEST(CommandLine, anythingButListenToStdinIsRejectedBeforeAnyCheckRuns) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"empty argument", {""}},
        {"listen without value", {"--listen"}},
        {"listen with empty value", {"--listen="}},
        {"listen with longer value", {"--listen=-x"}},
        {"listen with trailing blank", {"--listen=- "}},
        {"listen to a port", {"--listen=1234"}},
        {"single dash", {"-"}},
        {"unknown option", {"--help"}},
        {"positional argument", {"p3_kernel"}},
        {"listen then another argument", {"--listen=-", "--verbose"}},
        {"another argument then listen", {"--verbose", "--listen=-"}},
        {"listen then empty argument", {"--listen=-", ""}},
    };
    // Valid requests on stdin: a driver that wrongly entered server mode would answer them.
    const std::string input = wire::metadataRequest() + wire::runTestRequest(0) + wire::exitRequest();
    // Each case starts a fresh child with the same input; a non-zero status, this exact one-line
    // message and empty stdout together show it stopped before any hello or check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = runProcess(program, c.args, input);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.term_signal, 0);
        EXPECT_NE(result.exit_code, 0);
        // The exact text, line break included, is the same for every rejected command line.
        EXPECT_EQ(result.err, "unrecognized command line argument\n");
        EXPECT_EQ(result.out, "");
    }
}

// --- server mode: valid sessions ----------------------------------------------

TEST(ServerMode, answersMetadataAndEveryCheckThenExits) {
    // Repeating --listen=- still means server mode, unlike combining it with any other argument in
    // the previous test.
    const std::vector<std::vector<std::string>> command_lines = {
        {"--listen=-"},
        {"--listen=-", "--listen=-"},
        {"--listen=-", "--listen=-", "--listen=-"},
    };
    std::string input = wire::metadataRequest();
    std::vector<Reply> expected = {wire::hello(hello_text), wire::testMetadata(expectedReport().names)};
    // Indices ascend from 0 to N-1; each must pass with no flags and no logged errors.
    for (std::uint32_t i = 0; i < checkCount(); ++i) {
        input += wire::runTestRequest(i);
        expected.push_back(wire::testResults(i, 0, 0));
    }
    input += wire::exitRequest();

    for (const auto& args : command_lines) {
        SCOPED_TRACE(std::to_string(args.size()) + " x --listen=-");
        // Kept open: exit alone must end the process.
        const ProcessResult result = runProcess(program, args, input, {.keep_stdin_open = true});
        expectExited(result, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(repliesOf(result), expected);
    }
}

TEST(ServerMode, longStreamInAnyOrderIsAnsweredRequestByRequest) {
    // Enough requests to span several reads of the input, most of them
    // straddling a read boundary; indices descending so the echoed index
    // cannot be a running counter.
    std::string input;
    std::vector<Reply> expected = {wire::hello(hello_text)};
    // The size is tested only after a whole round, so the input passes 12288 bytes and always ends
    // with a metadata request before exit.
    while (input.size() < 3 * 4096) {
        // i-- > 0 visits N-1 down to 0 and stops without wrapping below zero.
        for (std::uint32_t i = checkCount(); i-- > 0;) {
            input += wire::runTestRequest(i);
            expected.push_back(wire::testResults(i, 0, 0));
        }
        input += wire::metadataRequest();
        expected.push_back(wire::testMetadata(expectedReport().names));
    }
    input += wire::exitRequest();

    // Default options close stdin once the input is written; the exit request is still the last
    // message read.
    const ProcessResult result = runProcess(program, {"--listen=-"}, input);
    expectExited(result, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(repliesOf(result), expected);
}

TEST(ServerMode, endOfInputBetweenMessagesEndsWithSuccess) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<Reply> replies_after_hello;
    };
    // Every case expects hello first, even with empty input, so the driver greets before it has
    // read any request.
    const Case cases[] = {
        {"no request at all", "", {}},
        {"after metadata", wire::metadataRequest(), {wire::testMetadata(expectedReport().names)}},
        {"after run_test", wire::runTestRequest(0), {wire::testResults(0, 0, 0)}},
        // Nothing after exit is read, so what follows it cannot be refused.
        {"exit followed by garbage", wire::exitRequest() + wire::header(99, 0xffffffffu) + "xyz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Input is closed after writing, so end of input falling between whole messages must give
        // status 0 and nothing on stderr.
        const ProcessResult result = runProcess(program, {"--listen=-"}, c.input);
        expectExited(result, 0);
        EXPECT_EQ(result.err, "");
        std::vector<Reply> expected = {wire::hello(hello_text)};
        // Hello first, then the case's replies in request order.
        expected.insert(expected.end(), c.replies_after_hello.begin(), c.replies_after_hello.end());
        EXPECT_EQ(repliesOf(result), expected);
    }
}

// --- server mode: bad input ---------------------------------------------------

TEST(ServerMode, badInputEndsWithStatusOneAndNoReplyToIt) {
    // n is the number of registered checks, so runTestRequest(n) below is the first index past the
    // registry.
    const std::uint32_t n = checkCount();
    const std::string metadata = wire::metadataRequest();
    const Reply metadata_reply = wire::testMetadata(expectedReport().names);
    const std::string run_first = wire::runTestRequest(0);
    const Reply first_result = wire::testResults(0, 0, 0);

    struct Case {
        const char* name;
        std::string input;
        std::vector<Reply> replies_after_hello;  // to the valid requests before the bad one
        // Input left open after the bad bytes: the driver must refuse them
        // from what it has, not wait for more. Only truncation needs the end.
        bool keep_stdin_open = true;
    };
    // Each case lists only replies to the valid requests before the bad bytes; the bad request and
    // anything after it get no reply.
    const Case cases[] = {
        {"unknown tag first", wire::message(3, ""), {}},
        {"unknown tag after requests", metadata + run_first + wire::message(3, ""), {metadata_reply, first_result}},
        {"largest tag", wire::message(0xffffffffu, "abcd"), {}},
        {"unknown tag with huge length", wire::header(7, 0xffffffffu), {}},
        {"exit with a body", wire::message(wire::request_exit, "x"), {}},
        {"metadata with a body", metadata + wire::message(wire::request_query_test_metadata, "xxxx"), {metadata_reply}},
        {"run_test without index", wire::header(wire::request_run_test, 0) + run_first, {}},
        {"run_test with short index", wire::message(wire::request_run_test, std::string(2, '\0')), {}},
        {"run_test with long body", wire::message(wire::request_run_test, wire::u32(0) + wire::u32(0)), {}},
        {"length 0xFFFFFFFF, body never sent",
         run_first + wire::header(wire::request_run_test, 0xffffffffu),
         {first_result}},
        {"length just above 1 MiB, body never sent",
         wire::header(wire::request_query_test_metadata, (1u << 20) + 1),
         {}},
        {"run_test index one past the registry", run_first + wire::runTestRequest(n), {first_result}},
        {"run_test index 0xFFFFFFFF", wire::runTestRequest(0xffffffffu), {}},
        {"input ends inside a header", metadata + metadata.substr(0, 3), {metadata_reply}, false},
        {"input ends after a header", run_first + wire::header(wire::request_run_test, 4), {first_result}, false},
        {"input ends inside a body", wire::runTestRequest(0).substr(0, 10), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result =
            runProcess(program, {"--listen=-"}, c.input, {.keep_stdin_open = c.keep_stdin_open});
        // Status 1 exactly, stricter than the command-line test, which only requires a non-zero
        // status.
        expectExited(result, 1);
        // Size above 1 with a single '\n' that is the last byte means exactly one non-empty
        // message line.
        EXPECT_TRUE(result.err.size() > 1 && result.err.ends_with('\n') &&
                    std::count(result.err.begin(), result.err.end(), '\n') == 1)
            << "stderr is not one line: \"" << result.err << '"';
        std::vector<Reply> expected = {wire::hello(hello_text)};
        expected.insert(expected.end(), c.replies_after_hello.begin(), c.replies_after_hello.end());
        EXPECT_EQ(repliesOf(result), expected);
    }
}

// --- server mode: checks that print ---------------------------------------------

TEST(ServerMode, whatChecksPrintGoesToStandardErrorAndNeverIntoTheReplies) {
    // Each check prints through a different layer; the failing one prints and
    // then leaves a trace. Every check runs twice, so output buffered by one
    // request is still pending while later replies are written.
    const std::vector<std::string> names = {"noisy.cout", "noisy.stdio", "noisy.write", "noisy.fails"};
    // Parallel to names: only noisy.fails reports flag_failed, and no check reports logged errors.
    const std::vector<std::uint32_t> flags = {0, 0, 0, wire::flag_failed};
    std::string input = wire::metadataRequest();
    std::vector<Reply> expected = {wire::hello(hello_text), wire::testMetadata(names)};
    // Two rounds over all four checks, indices ascending within each round.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            input += wire::runTestRequest(i);
            expected.push_back(wire::testResults(i, flags[i], 0));
        }
    }
    input += wire::exitRequest();

    // A separate executable with its own registry, so its metadata holds the four names above
    // rather than those of expected_report.txt.
    const ProcessResult result = runProcess(P3_NOISY_CHECKS_PATH, {"--listen=-"}, input);
    expectExited(result, 0);
    EXPECT_EQ(repliesOf(result), expected);
    for (const char* text : {"cout flushed\n", "cout left in the buffer\n", "printf left in the buffer\n",
                             "puts left in the buffer\n", "raw write to fd 1\n", "cout before a failure\n"}) {
        SCOPED_TRACE(text);
        // Searching again from first + 1 demands a second occurrence, one for each run of the
        // printing check.
        const std::size_t first = result.err.find(text);
        EXPECT_NE(first, std::string::npos) << "lost instead of moved to standard error:\n" << result.err;
        EXPECT_NE(result.err.find(text, first + 1), std::string::npos) << "printed once, run twice";
    }
}

}  // namespace
