/*
 * Shared helpers for the command lines: takeValued splits one valued option and checks its name,
 * rangeMessage phrases a refusal, and parseWhole reads a bounded unsigned number. The views in
 * ValuedOption point into argv itself.
 */
#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace p3_render {

std::variant<ValuedOption, std::string> takeValued(int argc, const char* const* argv, int& i,
                                                   std::span<const std::string_view> known) {
    const std::string_view arg = argv[i];
    ValuedOption o{arg, {}};
    bool has_value = false;
    // Splits at the first '=', so "--scene=a=b" has the value "a=b", and "--width=" has an empty
    // value.
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
        o.name = arg.substr(0, eq);
        o.value = arg.substr(eq + 1);
        has_value = true;
    }
    // The name must match exactly, case included, whether or not a value follows '='.
    if (std::find(known.begin(), known.end(), o.name) == known.end()) {
        return "unrecognized argument: " + std::string(arg) + " (see --help)";
    }
    if (!has_value) {
        if (i + 1 >= argc) return std::string(o.name) + " needs a value";
        // The next argument is taken as the value whatever it looks like, even one starting with
        // "--".
        o.value = argv[++i];
    }
    return o;
}

std::string rangeMessage(std::string_view name, std::string_view range, std::string_view got) {
    return std::string(name) + " must be " + std::string(range) + ", got " + std::string(got);
}

bool parseWhole(std::string_view text, std::uint32_t lo, std::uint32_t hi, std::uint32_t& out) {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars refuses empty text, a leading sign or whitespace, and values that overflow 32
    // bits; the end check refuses trailing text such as "12px".
    if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace p3_render
