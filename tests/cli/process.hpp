#pragma once
// Runs a program as a child process, feeding it standard input and collecting
// standard output, standard error and how it ended; and speaks the build-runner
// protocol from the runner's side, written independently of the driver so that
// a fault shared by its encoder and decoder still shows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace cli_test {

struct RunOptions {
    /// Keep the child's standard input open once `input` is written, until the
    /// child has exited: shows that it acts on what it has read instead of
    /// waiting for the end of the input.
    bool keep_stdin_open = false;
    /// The child is killed after this long, so a child that waits for input
    /// that never comes fails the test rather than hanging it.
    std::chrono::milliseconds timeout{10'000};
};

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_code = -1;   // the status the child exited with; -1 if it did not exit
    int term_signal = 0;  // the signal that ended it, else 0
    bool timed_out = false;
};

/// Runs `program` with `args` (argv[0] is `program`). Input and both outputs go
/// through pipes serviced by one poll loop, so no amount of output blocks the
/// writing of input. A child that stops reading before the input is all
/// written simply does not get the rest. Throws std::system_error if the
/// child cannot be started.
[[nodiscard]] ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                       std::string_view input, const RunOptions& options = {});

namespace wire {

inline constexpr std::uint32_t request_exit = 0;
inline constexpr std::uint32_t request_query_test_metadata = 1;
inline constexpr std::uint32_t request_run_test = 2;

inline constexpr std::uint32_t reply_hello = 0;
inline constexpr std::uint32_t reply_test_metadata = 1;
inline constexpr std::uint32_t reply_test_results = 2;

inline constexpr std::uint32_t flag_failed = 1u << 0;
inline constexpr std::uint32_t flag_skipped = 1u << 1;
inline constexpr std::uint32_t flag_leaked = 1u << 2;

[[nodiscard]] std::string u32(std::uint32_t value);
/// A header alone, whatever body follows (or not).
[[nodiscard]] std::string header(std::uint32_t tag, std::uint32_t body_length);
[[nodiscard]] std::string message(std::uint32_t tag, std::string_view body);

[[nodiscard]] std::string exitRequest();
[[nodiscard]] std::string metadataRequest();
[[nodiscard]] std::string runTestRequest(std::uint32_t index);

/// One reply as it appears on the wire.
struct Reply {
    std::uint32_t tag;
    std::string body;
    friend bool operator==(const Reply&, const Reply&) = default;
};
/// Readable form for failure messages: "hello \"...\"", "test_results {0, 0, 0}", ...
void PrintTo(const Reply& reply, std::ostream* os);

[[nodiscard]] Reply hello(std::string_view text);
[[nodiscard]] Reply testMetadata(const std::vector<std::string>& names);
[[nodiscard]] Reply testResults(std::uint32_t index, std::uint32_t flags, std::uint32_t logged_errors);

struct ParsedReplies {
    std::vector<Reply> replies;
    /// Bytes after the last whole message: a torn reply if not 0.
    std::size_t trailing_bytes = 0;
};
[[nodiscard]] ParsedReplies parseReplies(std::string_view bytes);

}  // namespace wire
}  // namespace cli_test
