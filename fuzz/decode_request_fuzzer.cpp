// Fuzzes server mode's request decoding, alone and inside the real serve() loop.
//
// Input layout: byte 0 configures the run, the rest is what a runner sends on
// standard input. Byte 0, c, picks the registry (the first c % 6 of the checks
// below) and the size of the pieces the input arrives in (piece_sizes[c / 6 % 8]),
// so that messages get split across reads at every offset.
//
// Two things are checked:
//  1. decodeRequest, applied to the stream the way serve() applies it, agrees
//     at every step with a flat restatement of the protocol (`reference`).
//  2. serve(), run in-process, exits with 0 or 1 as that decoding predicts and
//     writes nothing but hello and one well-formed reply per decoded request,
//     none to the request that ended the session.

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "p3_selfcheck/driver.hpp"
#include "selfcheck/protocol.hpp"

namespace {

namespace protocol = selfcheck::protocol;
using selfcheck::Check;
using selfcheck::CheckContext;
using selfcheck::CheckError;

[[noreturn]] void fault(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(condition) ((condition) ? void() : fault(#condition, __FILE__, __LINE__))

// --- a registry with one check per result the server can report -------------

CheckError passes(CheckContext&) { return CheckError::none; }
CheckError fails(CheckContext& ctx) {
    P3_TRY(ctx, selfcheck::expect(false));
    return CheckError::none;
}
CheckError skips(CheckContext&) { return CheckError::skip; }
CheckError leaks(CheckContext& ctx) {
    (void)ctx.allocator.allocate(8, 8);
    return CheckError::none;
}
CheckError logsTwoErrors(CheckContext&) {
    selfcheck::log(selfcheck::LogLevel::err, "fuzz", "first");
    selfcheck::log(selfcheck::LogLevel::err, "fuzz", "second");
    return CheckError::none;
}

constexpr std::array<Check, 5> registry = {{
    {"passes", passes},
    {"fails", fails},
    {"skips", skips},
    {"leaks", leaks},
    {"logs two errors", logsTwoErrors},
}};
struct ExpectedResult {
    std::uint32_t flags;
    std::uint32_t logged_errors;
};
constexpr std::array<ExpectedResult, registry.size()> expected_results = {{
    {0, 0},
    {protocol::flag_failed, 0},
    {protocol::flag_skipped, 0},
    {protocol::flag_leaked, 1},  // the leak line is an error-level log line
    {0, 2},
}};

// 0: the whole input at once.
constexpr std::array<std::size_t, 8> piece_sizes = {0, 1, 2, 3, 5, 7, 11, 12};

// serve() is fed at most this much; longer inputs only cost time, while the
// decoding alone still sees all of them.
constexpr std::size_t max_served_input = 64 * 1024;

std::uint32_t le32(std::span<const std::byte> bytes) {
    return std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8 |
           std::to_integer<std::uint32_t>(bytes[2]) << 16 | std::to_integer<std::uint32_t>(bytes[3]) << 24;
}

// --- 1. decoding -------------------------------------------------------------

// What decodeRequest must answer, stated without its code: a header is judged
// once all 8 bytes are in; the only valid messages are exit and
// query_test_metadata with empty bodies and run_test with a 4-byte index
// inside the registry.
struct Expected {
    enum Kind : std::uint8_t { need_more, error, exit, metadata, run_test } kind;
    std::uint32_t index = 0;
};

Expected reference(std::span<const std::byte> input, std::size_t check_count) {
    if (input.size() < 8) return {Expected::need_more};
    const std::uint32_t tag = le32(input.subspan(0, 4));
    const std::uint32_t length = le32(input.subspan(4, 4));
    if (tag == 0 && length == 0) return {Expected::exit};
    if (tag == 1 && length == 0) return {Expected::metadata};
    if (tag != 2 || length != 4) return {Expected::error};
    if (input.size() < 12) return {Expected::need_more};
    const std::uint32_t index = le32(input.subspan(8, 4));
    if (index >= check_count) return {Expected::error};
    return {Expected::run_test, index};
}

enum class StreamEnd : std::uint8_t { exit, between_messages, inside_message, protocol_error };

struct DecodedStream {
    std::vector<protocol::Request> requests;  // answered ones, so exit is not among them
    StreamEnd end;
};

// Decodes request after request until the stream ends, is refused or says exit.
DecodedStream decodeStream(std::span<const std::byte> input, std::size_t check_count) {
    DecodedStream stream;
    for (;;) {
        const Expected expected = reference(input, check_count);
        const protocol::DecodeResult result = protocol::decodeRequest(input, check_count);

        if (const auto* error = std::get_if<protocol::ProtocolError>(&result)) {
            FUZZ_CHECK(expected.kind == Expected::error);
            FUZZ_CHECK(!error->message.empty());
            FUZZ_CHECK(error->message.find_first_of("\r\n") == std::string::npos);
            stream.end = StreamEnd::protocol_error;
            return stream;
        }
        if (std::holds_alternative<protocol::NeedMore>(result)) {
            FUZZ_CHECK(expected.kind == Expected::need_more);
            stream.end = input.empty() ? StreamEnd::between_messages : StreamEnd::inside_message;
            return stream;
        }
        const auto& decoded = std::get<protocol::Decoded>(result);
        FUZZ_CHECK(decoded.consumed <= input.size());
        switch (expected.kind) {
            case Expected::exit:
                FUZZ_CHECK(std::holds_alternative<protocol::Exit>(decoded.request));
                FUZZ_CHECK(decoded.consumed == 8);
                stream.end = StreamEnd::exit;
                return stream;
            case Expected::metadata:
                FUZZ_CHECK(std::holds_alternative<protocol::QueryTestMetadata>(decoded.request));
                FUZZ_CHECK(decoded.consumed == 8);
                break;
            case Expected::run_test: {
                const auto* run = std::get_if<protocol::RunTest>(&decoded.request);
                FUZZ_CHECK(run != nullptr);
                FUZZ_CHECK(run->index == expected.index && run->index < check_count);
                FUZZ_CHECK(decoded.consumed == 12);
                break;
            }
            case Expected::need_more:
            case Expected::error: fault("decoded a request the protocol does not allow", __FILE__, __LINE__);
        }
        stream.requests.push_back(decoded.request);
        input = input.subspan(decoded.consumed);
    }
}

// --- 2. the server loop --------------------------------------------------------

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) { FUZZ_CHECK(fd >= 0); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Served {
    int status;
    std::string out;
};

std::string readAll(int fd) {
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    std::string bytes;
    std::array<char, 4096> chunk;
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) != 0;) {
        FUZZ_CHECK(n > 0);
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

// Runs serve() on `input`, in pieces of `piece_size` bytes, or all at once if
// `piece_size` is 0. Both ways are deterministic: all at once reads from a
// memory file; pieces go through a SOCK_SEQPACKET socket, which returns
// exactly one piece per read() whatever the scheduling. Replies go to a memory
// file, which never blocks the server however much it writes.
Served serveInProcess(std::span<const Check> checks, std::span<const std::byte> input, std::size_t piece_size) {
    const Fd out(::memfd_create("replies", MFD_CLOEXEC));
    if (piece_size == 0) {
        const Fd in(::memfd_create("requests", MFD_CLOEXEC));
        FUZZ_CHECK(::write(in.fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()));
        FUZZ_CHECK(::lseek(in.fd, 0, SEEK_SET) == 0);
        const int status = selfcheck::serve(checks, in.fd, out.fd);
        return {status, readAll(out.fd)};
    }

    std::array<int, 2> sockets{};
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets.data()) == 0);
    Fd server_end(sockets[0]);
    Fd runner_end(sockets[1]);
    std::thread runner([&] {
        for (std::size_t at = 0; at < input.size(); at += piece_size) {
            const std::size_t n = std::min(piece_size, input.size() - at);
            // Fails once the server has stopped reading and its end is closed.
            if (::send(runner_end.fd, input.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        }
        ::shutdown(runner_end.fd, SHUT_WR);
    });
    const int status = selfcheck::serve(checks, server_end.fd, out.fd);
    server_end.reset();  // releases a runner blocked on a full socket
    runner.join();
    return {status, readAll(out.fd)};
}

// Reads replies off the wire independently of the driver's encoder.
class ReplyReader {
public:
    explicit ReplyReader(std::string_view bytes) : rest_(bytes) {}

    std::string_view next(std::uint32_t expected_tag) {
        FUZZ_CHECK(rest_.size() >= 8);
        FUZZ_CHECK(u32() == expected_tag);
        const std::uint32_t length = u32();
        FUZZ_CHECK(length <= rest_.size());
        const std::string_view body = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return body;
    }
    [[nodiscard]] bool done() const { return rest_.empty(); }

    static std::uint32_t u32(std::string_view& bytes) {
        FUZZ_CHECK(bytes.size() >= 4);
        const std::uint32_t value = le32(std::as_bytes(std::span(bytes.data(), 4)));
        bytes.remove_prefix(4);
        return value;
    }

private:
    std::uint32_t u32() { return u32(rest_); }
    std::string_view rest_;
};

void checkReplies(const std::string& out, std::span<const Check> checks, const DecodedStream& stream) {
    ReplyReader reader(out);
    FUZZ_CHECK(reader.next(0).starts_with("p3_selfcheck "));
    for (const protocol::Request& request : stream.requests) {
        if (const auto* run = std::get_if<protocol::RunTest>(&request)) {
            std::string_view body = reader.next(2);
            FUZZ_CHECK(body.size() == 12);
            FUZZ_CHECK(ReplyReader::u32(body) == run->index);
            FUZZ_CHECK(ReplyReader::u32(body) == expected_results[run->index].flags);
            FUZZ_CHECK(ReplyReader::u32(body) == expected_results[run->index].logged_errors);
        } else {
            std::string_view body = reader.next(1);
            FUZZ_CHECK(ReplyReader::u32(body) == checks.size());
            for (const Check& check : checks) {
                const std::uint32_t length = ReplyReader::u32(body);
                FUZZ_CHECK(length == check.name.size() && body.substr(0, length) == check.name);
                body.remove_prefix(length);
            }
            FUZZ_CHECK(body.empty());
        }
    }
    // Above all, nothing in answer to the message that ended the session.
    FUZZ_CHECK(reader.done());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t config = data[0];
    const std::span<const std::byte> input = std::as_bytes(std::span(data + 1, size - 1));

    // Decoding alone, against registries of 0 to 254 checks and one too large
    // for any index to fall outside.
    (void)decodeStream(input, config == 0xff ? std::numeric_limits<std::size_t>::max() : config);

    const std::span<const Check> checks = std::span(registry).first(config % (registry.size() + 1));
    const std::span<const std::byte> served_input = input.first(std::min(input.size(), max_served_input));
    const DecodedStream stream = decodeStream(served_input, checks.size());
    const Served served =
        serveInProcess(checks, served_input, piece_sizes[config / (registry.size() + 1) % piece_sizes.size()]);

    const bool clean_end = stream.end == StreamEnd::exit || stream.end == StreamEnd::between_messages;
    FUZZ_CHECK(served.status == (clean_end ? 0 : 1));
    checkReplies(served.out, checks, stream);
    return 0;
}
