// Server mode: answers a build runner's requests with replies, one check per
// run_test.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "p3_selfcheck/driver.hpp"
#include "selfcheck/protocol.hpp"

#ifndef P3_VERSION
// Used only when the build supplies no P3_VERSION; the string is joined to the program name at
// compile time and sent in the hello message.
#define P3_VERSION "0.0.0"
#endif

namespace selfcheck {
namespace {

enum class ReadResult : std::uint8_t { data, end_of_input, error };

// Appends whatever one successful read returns (at most 4096 bytes) and retries only when a signal
// interrupted the call; a zero-byte read means the writer has closed its end.
ReadResult readSome(int fd, std::vector<std::byte>& buffer) {
    std::array<std::byte, 4096> chunk;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
            return ReadResult::data;
        }
        if (n == 0) return ReadResult::end_of_input;
        if (errno != EINTR) return ReadResult::error;
    }
}

// Loops because write may accept only part of the bytes; a return of 0, or an error other than
// EINTR, gives false with the rest unsent.
bool writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int fail(std::string_view message) {
    writeReport("p3_selfcheck: " + std::string(message) + "\n");
    return 1;
}

// Clamps to the u32 field of test_results, so a count of 5000000000 is sent as 4294967295 rather
// than wrapping.
std::uint32_t saturatedU32(std::uint64_t value) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The logged-error counter is reset first so the reply counts only this check's errors; a skip
// sets only the skipped flag, any other error the failed flag, and a leak adds its flag to either.
std::string runOne(std::span<const Check> checks, std::uint32_t index) {
    resetLoggedErrorCount();
    const CheckOutcome outcome = runCheck(checks[index], [](CheckError error, const ErrorTrace& trace) {
        // What the check printed belongs before its trace, not at the end of the run.
        std::cout.flush();
        std::fflush(stdout);
        if (error != CheckError::none && error != CheckError::skip) printFailureTrace(trace);
    });
    std::uint32_t flags = 0;
    if (outcome.error == CheckError::skip) {
        flags |= protocol::flag_skipped;
    } else if (outcome.error != CheckError::none) {
        flags |= protocol::flag_failed;
    }
    if (outcome.leaked) flags |= protocol::flag_leaked;
    return protocol::encodeTestResults(index, flags, saturatedU32(loggedErrorCount()));
}

}  // namespace

// Sends hello before reading anything, then loops: decode from the buffered bytes, read more only
// when the decoder needs it, and answer each complete request in arrival order.
int serve(std::span<const Check> checks, int in_fd, int out_fd) {
    if (!writeAll(out_fd, protocol::encodeHello("p3_selfcheck " P3_VERSION))) {
        return fail("cannot write to standard output");
    }
    std::vector<std::byte> buffer;
    for (;;) {
        const protocol::DecodeResult result = protocol::decodeRequest(buffer, checks.size());
        if (const auto* error = std::get_if<protocol::ProtocolError>(&result)) {
            return fail("protocol error: " + error->message);
        }
        if (std::holds_alternative<protocol::NeedMore>(result)) {
            switch (readSome(in_fd, buffer)) {
                case ReadResult::data: continue;
                case ReadResult::end_of_input:
                    // End of input between messages is the normal way to stop; leftover bytes mean
                    // a message was cut short.
                    if (buffer.empty()) return 0;
                    return fail("protocol error: input ended inside a message");
                case ReadResult::error: return fail("cannot read standard input");
            }
        }
        const auto& decoded = std::get<protocol::Decoded>(result);
        // Drops exactly the decoded message, so bytes of the next request that were already read
        // stay for the next pass.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));

        std::string reply;
        // Exit is the one request that gets no reply.
        if (std::holds_alternative<protocol::Exit>(decoded.request)) return 0;
        if (std::holds_alternative<protocol::QueryTestMetadata>(decoded.request)) {
            reply = protocol::encodeTestMetadata(checks);
        } else {
            // decodeRequest has already refused indexes outside the registry, so checks[index] in
            // runOne is in range.
            reply = runOne(checks, std::get<protocol::RunTest>(decoded.request).index);
        }
        if (!writeAll(out_fd, reply)) return fail("cannot write to standard output");
    }
}

}  // namespace selfcheck
