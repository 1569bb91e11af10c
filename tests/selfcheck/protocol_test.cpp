// Request decoding as bytes, and the server loop in-process on a registry whose
// checks fail, skip and leak, so that every result flag is exercised.

#include "selfcheck/protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture.hpp"
#include "p3_selfcheck/driver.hpp"

namespace {

using namespace selfcheck::protocol;
using selfcheck::CheckContext;
using selfcheck::CheckError;

// Encodes `v` as four little-endian bytes, low byte first: `u32(0x01020304)` gives 04 03 02 01.
std::string u32(std::uint32_t v) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xffu);
    return out;
}

// A message is an 8-byte header (tag, then body length) followed by the body. `header` gives the
// header alone, so a test can declare a length whose body is never sent.
std::string request(std::uint32_t tag, const std::string& body) {
    return u32(tag) + u32(static_cast<std::uint32_t>(body.size())) + body;
}
std::string header(std::uint32_t tag, std::uint32_t length) { return u32(tag) + u32(length); }

// Views the string's bytes without copying, in the form the decoders take.
std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

struct DecodeCase {
    std::string_view name;
    std::string input;
    enum { decoded, need_more, error } outcome;
    // Checked only when the outcome is `decoded`.
    std::size_t consumed;  // for decoded
};

// The registry size passed to the decoder is 3, so valid run_test indices are 0 to 2. Seven of the
// eight header bytes still need more input. Once the header is complete, a bad tag, a body size
// that does not fit the tag, or a length above `max_body_size` is an error at once, even before
// the body arrives. A valid request consumes only its own bytes, 8 for exit or metadata and 8 + 4
// = 12 for run_test.
TEST(DecodeRequest, judgesEachHeaderAsSoonAsItIsComplete) {
    const DecodeCase cases[] = {
        {"empty input", "", DecodeCase::need_more, 0},
        {"partial header", header(1, 0).substr(0, 7), DecodeCase::need_more, 0},
        {"exit", request(0, ""), DecodeCase::decoded, 8},
        {"metadata followed by more", request(1, "") + request(0, ""), DecodeCase::decoded, 8},
        {"run_test", request(2, u32(2)), DecodeCase::decoded, 12},
        {"run_test body still missing", header(2, 4) + "\x01", DecodeCase::need_more, 0},
        {"unknown tag", request(3, ""), DecodeCase::error, 0},
        {"exit with a body", request(0, "x"), DecodeCase::error, 0},
        {"run_test with a short body", header(2, 2), DecodeCase::error, 0},
        {"length above the limit, body not sent", header(2, 0xffffffffu), DecodeCase::error, 0},
        {"length just above the limit", header(1, max_body_size + 1), DecodeCase::error, 0},
        {"index outside the registry", request(2, u32(3)), DecodeCase::error, 0},
        {"largest index", request(2, u32(0xffffffffu)), DecodeCase::error, 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult result = decodeRequest(bytes(c.input), 3);
        switch (c.outcome) {
            case DecodeCase::decoded:
                ASSERT_TRUE(std::holds_alternative<Decoded>(result));
                EXPECT_EQ(std::get<Decoded>(result).consumed, c.consumed);
                break;
            case DecodeCase::need_more: EXPECT_TRUE(std::holds_alternative<NeedMore>(result)); break;
            case DecodeCase::error: {
                ASSERT_TRUE(std::holds_alternative<ProtocolError>(result));
                const std::string& message = std::get<ProtocolError>(result).message;
                EXPECT_FALSE(message.empty());
                // Error messages must be non-empty and contain no newline, so the server can
                // report each one as a single line.
                EXPECT_EQ(message.find('\n'), std::string::npos);
                break;
            }
        }
    }
    // The decoded run_test carries the index taken from its body.
    const DecodeResult run = decodeRequest(bytes(request(2, u32(2))), 3);
    EXPECT_EQ(std::get<RunTest>(std::get<Decoded>(run).request).index, 2u);
}

TEST(EncodeReplies, littleEndianHeaderAndBody) {
    // Hello is tag 0 with the program-and-version string as its body.
    EXPECT_EQ(encodeHello("p3 1"), header(0, 4) + "p3 1");
    const selfcheck::Check checks[] = {{"a", nullptr}, {"Π²", nullptr}};
    // The metadata body is a u32 count, then each name as a u32 byte length and its bytes. "Π²" is
    // 4 bytes in UTF-8, so the body is 4 + 4 + 1 + 4 + 4 = 17 bytes.
    EXPECT_EQ(encodeTestMetadata(checks), header(1, 4 + 4 + 1 + 4 + 4) + u32(2) + u32(1) + "a" + u32(4) + "Π²");
    // Results are tag 2 with three u32 fields: index, flags and logged-error count.
    EXPECT_EQ(encodeTestResults(7, 5, 0x01020304), header(2, 12) + u32(7) + u32(5) + u32(0x01020304));
}

TEST(RunnerSide, requestsAreWhatTheServerDecodes) {
    EXPECT_EQ(encodeExit(), header(0, 0));
    EXPECT_EQ(encodeQueryTestMetadata(), header(1, 0));
    // The runner's request encoders must produce the same bytes the tests above feed to the
    // server's decoder.
    EXPECT_EQ(encodeRunTest(0x01020304), request(2, u32(0x01020304)));
    const std::string r = encodeRunTest(2);
    EXPECT_EQ(std::get<RunTest>(std::get<Decoded>(decodeRequest(bytes(r), 3)).request).index, 2u);
}

// Appending "trailing" after every input checks that a decoded reply consumes exactly its own
// message and never the bytes after it. Need-more cases are checked without the suffix, because
// the extra bytes would complete them.
TEST(RunnerSide, decodeReplyTakesExactlyWhatEachTagSays) {
    // Three names, including an empty one, with lengths counted in bytes.
    const std::string metadata_body = u32(3) + u32(1) + "a" + u32(0) + u32(4) + "Π²";
    struct Case {
        std::string_view name;
        std::string input;
        enum { decoded, need_more, error } outcome;
    };
    const Case cases[] = {
        {"hello", header(0, 4) + "p3 1", Case::decoded},
        {"empty hello", header(0, 0), Case::decoded},
        {"metadata, an empty name among them", request(1, metadata_body), Case::decoded},
        {"metadata of no checks", request(1, u32(0)), Case::decoded},
        {"results", request(2, u32(1) + u32(2) + u32(3)), Case::decoded},
        {"partial header", header(0, 4).substr(0, 7), Case::need_more},
        {"body still missing", header(2, 12) + u32(1), Case::need_more},
        {"unknown tag", request(3, ""), Case::error},
        {"length above the limit, body not sent", header(0, max_body_size + 1), Case::error},
        {"results one field short", request(2, u32(1) + u32(2)), Case::error},
        {"results with a field too many", request(2, u32(1) + u32(2) + u32(3) + u32(4)), Case::error},
        {"metadata without a count", request(1, ""), Case::error},
        {"metadata with fewer names than counted", request(1, u32(2) + u32(1) + "a"), Case::error},
        {"metadata with a name past the body", request(1, u32(1) + u32(5) + "abc"), Case::error},
        {"metadata with bytes after the names", request(1, u32(1) + u32(1) + "ab"), Case::error},
        {"metadata counting more names than could fit", request(1, u32(0xffffffffu)), Case::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeReplyResult result = decodeReply(bytes(c.input + "trailing"));
        switch (c.outcome) {
            case Case::decoded:
                ASSERT_TRUE(std::holds_alternative<DecodedReply>(result));
                EXPECT_EQ(std::get<DecodedReply>(result).consumed, c.input.size());
                break;
            case Case::need_more: EXPECT_TRUE(std::holds_alternative<NeedMore>(decodeReply(bytes(c.input)))); break;
            case Case::error: {
                ASSERT_TRUE(std::holds_alternative<ProtocolError>(result));
                EXPECT_EQ(std::get<ProtocolError>(result).message.find('\n'), std::string::npos);
                break;
            }
        }
    }
}

// Three encoded replies are concatenated and decoded one by one, each time advancing by
// `consumed`, until nothing remains. Each reply must return exactly the values that were encoded.
TEST(RunnerSide, everyReplyTheServerEncodesDecodesToWhatWentIn) {
    const selfcheck::Check checks[] = {{"a", nullptr}, {"", nullptr}, {"Π²", nullptr}};
    const std::string stream = encodeHello("p3 1") + encodeTestMetadata(checks) + encodeTestResults(7, 5, 0xfffffffe);
    std::vector<Reply> replies;
    for (std::span<const std::byte> rest = bytes(stream); !rest.empty();) {
        const DecodeReplyResult result = decodeReply(rest);
        ASSERT_TRUE(std::holds_alternative<DecodedReply>(result));
        replies.push_back(std::get<DecodedReply>(result).reply);
        rest = rest.subspan(std::get<DecodedReply>(result).consumed);
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(std::get<Hello>(replies[0]).program_and_version, "p3 1");
    EXPECT_EQ(std::get<TestMetadata>(replies[1]).names, (std::vector<std::string>{"a", "", "Π²"}));
    const TestResults results = std::get<TestResults>(replies[2]);
    EXPECT_EQ(results.index, 7u);
    EXPECT_EQ(results.flags, 5u);
    EXPECT_EQ(results.logged_errors, 0xfffffffeu);
}

// Four checks, one per outcome. `fails` goes through `P3_TRY` so a trace is produced, and
// `leaksTwice` leaves two 8-byte allocations for the driver to report.
CheckError passes(CheckContext&) { return CheckError::none; }
CheckError fails(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expect(false));
    return CheckError::none;
}
CheckError skips(CheckContext&) { return CheckError::skip; }
CheckError leaksTwice(CheckContext& ctx) {
    (void)ctx.allocator.allocate(8, 8);
    (void)ctx.allocator.allocate(8, 8);
    return CheckError::none;
}

// Indices 0 to 3, so index 4 is the first one outside the registry.
const selfcheck::Check REGISTRY[] = {{"t.pass", passes}, {"t.fail", fails}, {"t.skip", skips}, {"t.leak", leaksTwice}};

struct Served {
    int status;
    std::string out;
    std::string err;
};

// Runs serve() on pipes: the whole input is written (and closed) first, which
// pipes hold easily at these sizes.
Served serveInput(const std::string& input) {
    // `serve` reads requests from `in[0]` and writes replies to `out[1]`. Closing `in[1]` before
    // serving gives `serve` end-of-input right after the last message. `out[1]` is closed before
    // reading, so `read` returns 0 once all replies are drained.
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    Served s{};
    s.err = selfcheck_test::captureStderr([&] { s.status = selfcheck::serve(REGISTRY, in[0], out[1]); });
    ::close(in[0]);
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) s.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    return s;
}

// The hello that `serve` sends before answering any request.
const std::string HELLO = header(0, 18) + "p3_selfcheck 0.1.0";

TEST(Serve, reportsEveryResultFlagAndTheLoggedErrorsOfOneCheck) {
    std::string input;
    // Runs each of the four checks, then check 0 again, then exits. Expected flags are failed,
    // skipped and leaked, and the leak check reports 2 logged errors, one per leaked block. The
    // repeat run of check 0 shows the count is reset for each check.
    for (std::uint32_t i = 0; i < 4; ++i) input += request(2, u32(i));
    input += request(2, u32(0)) + request(0, "");
    const Served s = serveInput(input);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, HELLO + encodeTestResults(0, 0, 0) + encodeTestResults(1, flag_failed, 0) +
                         encodeTestResults(2, flag_skipped, 0) + encodeTestResults(3, flag_leaked, 2) +
                         encodeTestResults(0, 0, 0))
        << "the logged-error count starts at 0 for every check";
    EXPECT_NE(s.err.find("    at "), std::string::npos) << "the failing check's trace goes to standard error";
}

TEST(Serve, endOfInputAtAMessageBoundaryEndsCleanly) {
    // Input that ends exactly after a complete request is a normal end: status 0 and nothing on
    // standard error.
    const Served s = serveInput(request(1, ""));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, HELLO + encodeTestMetadata(REGISTRY));
    EXPECT_EQ(s.err, "");
}

TEST(Serve, badInputEndsWithOneLineAndNoReply) {
    // Each bad input follows one good run_test request. The run must end with status 1, with a
    // reply only for the good request, and with exactly one standard-error line starting
    // "p3_selfcheck: ". Input that ends inside a header or body counts as bad, unlike input that
    // ends at a message boundary.
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        {"unknown tag", request(9, "")},
        {"wrong body size", request(1, "xx")},
        {"huge declared length", header(1, 0xffffffffu)},
        {"index outside the registry", request(2, u32(4))},
        {"input ends inside a header", header(1, 0).substr(0, 5)},
        {"input ends inside a body", header(2, 4) + std::string("\x01\x00", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing follows the bad message: truncated input must end the stream.
        const Served s = serveInput(request(2, u32(0)) + c.input);
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.out, HELLO + encodeTestResults(0, 0, 0)) << "only the request before the bad one is answered";
        ASSERT_FALSE(s.err.empty());
        EXPECT_EQ(s.err.find('\n'), s.err.size() - 1) << s.err;
        EXPECT_EQ(s.err.rfind("p3_selfcheck: ", 0), 0u) << s.err;
    }
}

}  // namespace
