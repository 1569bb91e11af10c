/*
 * Turns protocol messages into bytes and back for both ends: message() builds each one as tag,
 * body length and body, and every integer is written and read as four little-endian bytes.
 * decodeRequest judges a request's tag and declared length from the header alone, then checks a
 * run_test index against the registry size. decodeReply checks tag and length the same way, parses
 * the body with BodyReader, and refuses a body that runs short or has bytes left over. Both
 * decoders return NeedMore while the input holds only part of a message and report how many bytes
 * a whole one used.
 */
#include "protocol.hpp"

#include <utility>

namespace selfcheck::protocol {
namespace {

// The caller must pass at least 4 bytes; the bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t readU32(std::span<const std::byte> bytes) noexcept {
    return std::to_integer<std::uint32_t>(bytes[0]) | std::to_integer<std::uint32_t>(bytes[1]) << 8 |
           std::to_integer<std::uint32_t>(bytes[2]) << 16 | std::to_integer<std::uint32_t>(bytes[3]) << 24;
}

// Least significant byte first: 513 appends 0x01, 0x02, 0x00, 0x00.
void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xffu);
}

std::string message(std::uint32_t tag, std::string_view body) {
    std::string out;
    out.reserve(header_size + body.size());
    appendU32(out, tag);
    appendU32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

std::string describe(std::string_view what, std::uint64_t value) { return std::string(what) + std::to_string(value); }

}  // namespace

DecodeResult decodeRequest(std::span<const std::byte> input, std::size_t check_count) {
    // With fewer than 8 bytes not even the header can be judged.
    if (input.size() < header_size) return NeedMore{};
    const std::uint32_t tag = readU32(input.subspan(0, 4));
    const std::uint32_t length = readU32(input.subspan(4, 4));

    std::uint32_t expected_length = 0;
    switch (tag) {
        case static_cast<std::uint32_t>(RequestTag::exit):
        case static_cast<std::uint32_t>(RequestTag::query_test_metadata): expected_length = 0; break;
        case static_cast<std::uint32_t>(RequestTag::run_test): expected_length = 4; break;
        default: return ProtocolError{describe("unknown request tag ", tag)};
    }
    // Tried before the expected-length test, so an oversized body gets the limit message rather
    // than a mismatch.
    if (length > max_body_size) {
        return ProtocolError{describe("request body of ", length) + " bytes exceeds the limit of " +
                             std::to_string(max_body_size) + " bytes"};
    }
    if (length != expected_length) {
        return ProtocolError{describe("request with tag ", tag) + " has a body of " + std::to_string(length) +
                             " bytes, expected " + std::to_string(expected_length)};
    }
    // A run_test message needs 8 + 4 = 12 bytes; with fewer buffered the header was valid but the
    // caller must read more.
    if (input.size() < header_size + length) return NeedMore{};

    const std::size_t consumed = header_size + length;
    // Only the three known tags get past the first switch, so every case is covered here.
    switch (static_cast<RequestTag>(tag)) {
        case RequestTag::exit: return Decoded{Exit{}, consumed};
        case RequestTag::query_test_metadata: return Decoded{QueryTestMetadata{}, consumed};
        case RequestTag::run_test: break;
    }
    const std::uint32_t index = readU32(input.subspan(header_size, 4));
    // An index equal to check_count, for example 3 with three checks, is already out of range.
    if (index >= check_count) {
        return ProtocolError{describe("run_test index ", index) + " is outside the registry of " +
                             std::to_string(check_count) + " checks"};
    }
    return Decoded{RunTest{index}, consumed};
}

std::string encodeHello(std::string_view program_and_version) {
    return message(static_cast<std::uint32_t>(ReplyTag::hello), program_and_version);
}

std::string encodeTestMetadata(std::span<const Check> checks) {
    std::string body;
    // Two checks named "a" and "bc" give a body of 4 + (4 + 1) + (4 + 2) = 15 bytes.
    appendU32(body, static_cast<std::uint32_t>(checks.size()));
    for (const Check& check : checks) {
        appendU32(body, static_cast<std::uint32_t>(check.name.size()));
        body += check.name;
    }
    return message(static_cast<std::uint32_t>(ReplyTag::test_metadata), body);
}

std::string encodeTestResults(std::uint32_t index, std::uint32_t flags, std::uint32_t logged_errors) {
    std::string body;
    appendU32(body, index);
    appendU32(body, flags);
    appendU32(body, logged_errors);
    return message(static_cast<std::uint32_t>(ReplyTag::test_results), body);
}

// Runner-side requests are encoded with RequestTag values, the mirror of what decodeRequest reads.
std::string encodeExit() { return message(static_cast<std::uint32_t>(RequestTag::exit), {}); }

std::string encodeQueryTestMetadata() {
    return message(static_cast<std::uint32_t>(RequestTag::query_test_metadata), {});
}

std::string encodeRunTest(std::uint32_t index) {
    std::string body;
    appendU32(body, index);
    return message(static_cast<std::uint32_t>(RequestTag::run_test), body);
}

namespace {

// Reads a body front to back; any read past its end marks it malformed.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::byte> body) : rest_(body) {}

    // On a short body it returns 0 and sets the flag instead of failing, so callers check ranShort
    // or wholeAndNoMore afterwards.
    std::uint32_t u32() noexcept {
        if (rest_.size() < 4) {
            short_ = true;
            return 0;
        }
        const std::uint32_t value = readU32(rest_);
        rest_ = rest_.subspan(4);
        return value;
    }
    std::string text(std::size_t length) {
        if (rest_.size() < length) {
            short_ = true;
            return {};
        }
        std::string out(reinterpret_cast<const char*>(rest_.data()), length);
        rest_ = rest_.subspan(length);
        return out;
    }
    [[nodiscard]] bool ranShort() const noexcept { return short_; }
    // True only when no read ran short and the body is used up exactly.
    [[nodiscard]] bool wholeAndNoMore() const noexcept { return !short_ && rest_.empty(); }

private:
    std::span<const std::byte> rest_;
    bool short_ = false;
};

}  // namespace

DecodeReplyResult decodeReply(std::span<const std::byte> input) {
    if (input.size() < header_size) return NeedMore{};
    const std::uint32_t tag = readU32(input.subspan(0, 4));
    const std::uint32_t length = readU32(input.subspan(4, 4));
    // Reply tags run from 0 to 2, so any larger value is unknown.
    if (tag > static_cast<std::uint32_t>(ReplyTag::test_results))
        return ProtocolError{describe("unknown reply tag ", tag)};
    if (length > max_body_size) {
        return ProtocolError{describe("reply body of ", length) + " bytes exceeds the limit of " +
                             std::to_string(max_body_size) + " bytes"};
    }
    if (input.size() < header_size + length) return NeedMore{};

    const std::size_t consumed = header_size + length;
    BodyReader body(input.subspan(header_size, length));
    Reply reply;
    switch (static_cast<ReplyTag>(tag)) {
        // The whole body is the text, so this reply always consumes exactly its length.
        case ReplyTag::hello: reply = Hello{body.text(length)}; break;
        case ReplyTag::test_metadata: {
            TestMetadata metadata;
            const std::uint32_t count = body.u32();
            // Every name takes at least its 4-byte length, which bounds a lying count.
            if (count > length / 4) return ProtocolError{describe("test_metadata reply claims ", count) + " checks"};
            metadata.names.reserve(count);
            // The loop stops after the first short read; a name whose length read short comes back
            // empty, and wholeAndNoMore then rejects the reply.
            for (std::uint32_t i = 0; i < count && !body.ranShort(); ++i) {
                metadata.names.push_back(body.text(body.u32()));
            }
            reply = std::move(metadata);
            break;
        }
        case ReplyTag::test_results: {
            // Three u32 values in wire order; a body other than 12 bytes fails the whole-body test
            // below.
            const std::uint32_t index = body.u32();
            const std::uint32_t flags = body.u32();
            reply = TestResults{index, flags, body.u32()};
            break;
        }
    }
    // Catches both a short body and trailing bytes, for example a 16-byte test_results body.
    if (!body.wholeAndNoMore()) {
        return ProtocolError{describe("reply with tag ", tag) + " has a body of " + std::to_string(length) +
                             " bytes that does not match its contents"};
    }
    return DecodedReply{std::move(reply), consumed};
}

}  // namespace selfcheck::protocol
