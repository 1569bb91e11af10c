#pragma once
// What the picture programs' command lines share: valued options given as --name=value or --name value, and
// whole numbers checked against their range.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace p3_render {

/// A valued option as given: its name and its value.
struct ValuedOption {
    std::string_view name;
    std::string_view value;
};

/// The valued option at argv[i], one of `known`: --name=value, or --name value (then i moves to the value). The
/// one-line reason otherwise (unrecognised, or a value missing at the end).
[[nodiscard]] std::variant<ValuedOption, std::string> takeValued(int argc, const char* const* argv, int& i,
                                                                 std::span<const std::string_view> known);

/// "--width must be between 1 and 16384, got 0".
[[nodiscard]] std::string rangeMessage(std::string_view name, std::string_view range, std::string_view got);

/// All of `text` as a whole number in [lo, hi]; false (and `out` unchanged) otherwise.
[[nodiscard]] bool parseWhole(std::string_view text, std::uint32_t lo, std::uint32_t hi, std::uint32_t& out);

}  // namespace p3_render
