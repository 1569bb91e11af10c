#pragma once
// The build-runner protocol of server mode, as bytes, from both ends: the
// driver decodes requests and encodes replies, the one-check client does the
// opposite. Every message is an 8-byte header, tag then body length (both u32
// little-endian), then the body.
//
// Requests:  0 exit (empty) · 1 query_test_metadata (empty) · 2 run_test (u32 index)
// Replies:   0 hello (UTF-8 program and version) · 1 test_metadata (u32 count,
//            then per check u32 length and UTF-8 name) · 2 test_results (u32
//            index, u32 flags: bit 0 failed, 1 skipped, 2 leaked; u32 logged errors)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p3_selfcheck/check.hpp"

namespace selfcheck::protocol {

inline constexpr std::size_t header_size = 8;
/// Declared body lengths above this are refused before anything is read.
inline constexpr std::uint32_t max_body_size = 1u << 20;

enum class RequestTag : std::uint32_t { exit = 0, query_test_metadata = 1, run_test = 2 };
enum class ReplyTag : std::uint32_t { hello = 0, test_metadata = 1, test_results = 2 };

inline constexpr std::uint32_t flag_failed = 1u << 0;
inline constexpr std::uint32_t flag_skipped = 1u << 1;
inline constexpr std::uint32_t flag_leaked = 1u << 2;

struct Exit {};
struct QueryTestMetadata {};
struct RunTest {
    std::uint32_t index;
};
using Request = std::variant<Exit, QueryTestMetadata, RunTest>;

/// A whole request was decoded from the first `consumed` bytes.
struct Decoded {
    Request request;
    std::size_t consumed;
};
/// The input holds only the beginning of a message.
struct NeedMore {};
/// The input can never become a valid request; `message` is one line, no newline.
struct ProtocolError {
    std::string message;
};
using DecodeResult = std::variant<Decoded, NeedMore, ProtocolError>;

/// Decodes the first request in `input` for a registry of `check_count` checks.
/// Judges the header as soon as it is complete, so a bad tag or length is
/// refused without waiting for (or allocating) its body.
[[nodiscard]] DecodeResult decodeRequest(std::span<const std::byte> input, std::size_t check_count);

[[nodiscard]] std::string encodeHello(std::string_view program_and_version);
[[nodiscard]] std::string encodeTestMetadata(std::span<const Check> checks);
[[nodiscard]] std::string encodeTestResults(std::uint32_t index, std::uint32_t flags, std::uint32_t logged_errors);

// --- the runner's side ---------------------------------------------------------

[[nodiscard]] std::string encodeExit();
[[nodiscard]] std::string encodeQueryTestMetadata();
[[nodiscard]] std::string encodeRunTest(std::uint32_t index);

struct Hello {
    std::string program_and_version;
};
struct TestMetadata {
    std::vector<std::string> names;  // in run order
};
struct TestResults {
    std::uint32_t index;
    std::uint32_t flags;
    std::uint32_t logged_errors;
};
using Reply = std::variant<Hello, TestMetadata, TestResults>;

/// A whole reply was decoded from the first `consumed` bytes.
struct DecodedReply {
    Reply reply;
    std::size_t consumed;
};
using DecodeReplyResult = std::variant<DecodedReply, NeedMore, ProtocolError>;

/// Decodes the first reply in `input`: a known tag, a length within the limit
/// and a body that is exactly what its tag says, no byte short or left over.
[[nodiscard]] DecodeReplyResult decodeReply(std::span<const std::byte> input);

}  // namespace selfcheck::protocol
