// Wavefront OBJ: read line by line with correctly rounded float parsing, so
// that a file written by writeObj reads back to the very same floats.

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "readers.hpp"

namespace p3_mesh::detail {
namespace {

// These statement keywords are accepted and skipped without effect. statement() checks this list
// only after v, vn, vt and f, and a key found in neither group fails the whole read.
constexpr std::array<std::string_view, 32> IGNORED = {
    "o",    "g",     "s",     "usemtl", "mtllib", "l",     "p",     "vp",       "cstype",   "deg",       "bmat",
    "step", "curv",  "curv2", "surf",   "parm",   "trim",  "hole",  "scrv",     "sp",       "end",       "con",
    "mg",   "bevel", "lod",   "maplib", "usemap", "ctech", "stech", "c_interp", "d_interp", "shadow_obj"};

// '\r' is a separator, so a CRLF line's trailing carriage return never ends up inside its last
// token. '\n' is absent because run() has already cut the text at it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A token safe to quote in a one-line message.
std::string printable(std::string_view token) {
    std::string out;
    // This keeps at most 24 bytes and turns each byte outside 0x20..0x7e into '?', so a binary
    // token cannot break the message. A 30-byte token gives 24 characters followed by "...".
    for (const char c : token.substr(0, 24)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (token.size() > 24) out += "...";
    return out;
}

// A Corner holds one face corner's resolved position, texture-coordinate and normal indices.
// finish() also uses it as the deduplication key.
struct Corner {
    std::int32_t v, t, n;  // 0-based; −1 when absent
};

struct CornerHash {
    std::size_t operator()(const Corner& c) const noexcept {
        // Each field goes through uint32 before widening, so an absent -1 hashes as a fixed value
        // instead of sign-extending. The fields are then multiplied by different constants, or
        // shifted, and combined with XOR.
        const auto v = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.v));
        const auto t = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.t));
        const auto n = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.n));
        return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) ^ (t * 0xC2B2AE3D27D4EB4Full) ^ (n << 1));
    }
};
// finish()'s unordered_map needs this equality together with CornerHash.
bool operator==(const Corner& a, const Corner& b) { return a.v == b.v && a.t == b.t && a.n == b.n; }

// The parser collects positions, colors, normals, uvs and triangulated corners across its
// statement() calls, and finish() turns them into one indexed mesh. The first statement that fails
// stores its message in error_ and ends the read.
class Parser {
public:
    explicit Parser(std::string_view name) : name_(name) {}

    // The text is cut at each '\n', and line_ counts lines from 1. A last line without a newline
    // is still parsed because end falls back to text.size(). A trailing newline adds no empty
    // line, since start then equals the size.
    ModelResult run(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            ++line_;
            if (!statement(text.substr(start, end - start))) return error_;
            start = end + 1;
        }
        return finish();
    }

private:
    // This stores the message prefixed with the current line number and returns false, so bool
    // methods can end with `return failAt(...)`.
    bool failAt(const std::string& what) {
        error_ = fail(name_, "line " + std::to_string(line_) + ": " + what);
        return false;
    }

    // Runs of separators collapse, and leading or trailing ones are dropped. The tokens are views
    // into line, not copies.
    static std::vector<std::string_view> split(std::string_view line) {
        std::vector<std::string_view> tokens;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isSpace(line[i])) ++i;
            const std::size_t begin = i;
            while (i < line.size() && !isSpace(line[i])) ++i;
            if (i > begin) tokens.push_back(line.substr(begin, i - begin));
        }
        return tokens;
    }

    // 'token', built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
    static std::string quoted(std::string_view token) {
        std::string q(1, '\'');
        q += printable(token);
        q += '\'';
        return q;
    }

    bool number(std::string_view token, float& out) {
        // from_chars does not accept a leading '+', so a single '+' is removed. "+-1" and a lone
        // "+" keep it and then fail as not a number.
        if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
        const char* end = token.data() + token.size();
        // from_chars parses without regard to locale and rounds correctly, which matches what
        // writeObj's to_chars produced.
        const auto [ptr, ec] = std::from_chars(token.data(), end, out);
        // This covers values too large for a float, for example 1e40.
        if (ec == std::errc::result_out_of_range) return failAt("number " + quoted(token) + " out of range");
        // The whole token must be used up, so "1.5x" fails.
        if (ec != std::errc{} || ptr != end) return failAt(quoted(token) + " is not a number");
        return true;
    }

    // tokens[0] is the keyword and is not counted. Only out[0..count) is written, and the caller's
    // defaults stay in the rest. A message reads, for example, "vt has 4 numbers, expected 1 to
    // 3", or "expected 3" when min equals max.
    bool numbers(const std::vector<std::string_view>& tokens, std::size_t min, std::size_t max, float* out) {
        const std::size_t count = tokens.size() - 1;
        if (count < min || count > max) {
            return failAt(std::string(tokens[0]) + " has " + std::to_string(count) + " numbers, expected " +
                          std::to_string(min) + (max > min ? " to " + std::to_string(max) : ""));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!number(tokens[i + 1], out[i])) return false;
        }
        return true;
    }

    // One field of a face corner: 1-based, or negative counting back from the last defined.
    bool index(std::string_view field, std::size_t defined, const char* what, std::int32_t& out) {
        // The value is parsed as long long, so a huge index is refused by the range check rather
        // than narrowed. `defined` is the count as of this line, so a face can only refer to
        // elements defined on earlier lines.
        long long value = 0;
        const char* end = field.data() + field.size();
        const auto [ptr, ec] = std::from_chars(field.data(), end, value);
        if (ec != std::errc{} || ptr != end) return failAt(quoted(field) + " is not an index");
        if (value == 0) return failAt("index 0 (indices start at 1)");
        const long long n = static_cast<long long>(defined);
        // With 10 defined, "3" resolves to 2, "-1" to 9, and "-11" to -1, which is out of range.
        const long long resolved = value > 0 ? value - 1 : n + value;
        if (resolved < 0 || resolved >= n) {
            // The first letter of `what` picks the noun, for example "index 12 out of range (10
            // vertices)".
            return failAt(std::string(what) + std::to_string(value) + " out of range (" + std::to_string(defined) +
                          (what[0] == 'i'   ? " vertices)"
                           : what[0] == 't' ? " texture coordinates)"
                                            : " normals)"));
        }
        out = static_cast<std::int32_t>(resolved);
        return true;
    }

    bool corner(std::string_view token, Corner& c) {
        // The accepted forms are v, v/t, v//n and v/t/n, and missing fields stay -1. An empty
        // texture field is allowed, but an empty position or normal field fails as not an index.
        c = {-1, -1, -1};
        const std::size_t s1 = token.find('/');
        if (!index(token.substr(0, s1), positions_.size(), "index ", c.v)) return false;
        if (s1 == std::string_view::npos) return true;
        const std::string_view rest = token.substr(s1 + 1);
        const std::size_t s2 = rest.find('/');
        const std::string_view t = rest.substr(0, s2);
        if (!t.empty() && !index(t, uvs_.size(), "texture coordinate index ", c.t)) return false;
        if (s2 == std::string_view::npos) return true;
        return index(rest.substr(s2 + 1), normals_.size(), "normal index ", c.n);
    }

    bool statement(std::string_view line) {
        // A '#' anywhere in the line starts a comment, including partway through it.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> tokens = split(line);
        if (tokens.empty()) return true;
        const std::string_view key = tokens[0];
        if (key == "v") {
            // v[6] defaults to 1, so "x y z r g b" gets alpha 1.
            float v[7] = {0, 0, 0, 0, 0, 0, 1};
            if (!numbers(tokens, 3, 7, v)) return false;
            const std::size_t count = tokens.size() - 1;
            // The accepted counts are 3 (xyz), 4 (xyzw), 6 (rgb) and 7 (rgba). Five numbers cannot
            // be split into either form.
            if (count == 5) return failAt("v has 5 numbers, expected x y z [w] or x y z r g b [a]");
            if (count == 4 && v[3] != 1.0f) return failAt("v with a weight other than 1 is not supported");
            // The limit is checked before the push, so positions_ never grows past MAX_VERTICES.
            if (positions_.size() == MAX_VERTICES) return failAt("more than " + std::to_string(MAX_VERTICES) + " v");
            positions_.push_back({v[0], v[1], v[2]});
            if (count >= 6) {
                // colors_ grows only when a colored vertex arrives, padding the earlier vertices
                // with opaque white. If vertices 1 and 2 are plain and 3 is colored, there are
                // three colors, two of them white.
                colors_.resize(positions_.size() - 1, {1.0f, 1.0f, 1.0f, 1.0f});
                colors_.push_back({v[3], v[4], v[5], v[6]});
            }
            return true;
        }
        if (key == "vn") {
            float n[3];
            if (!numbers(tokens, 3, 3, n)) return false;
            if (normals_.size() == MAX_VERTICES) return failAt("more than " + std::to_string(MAX_VERTICES) + " vn");
            normals_.push_back({n[0], n[1], n[2]});
            return true;
        }
        if (key == "vt") {
            // A vt line takes 1 to 3 numbers, missing ones are 0, and the third is dropped.
            float t[3] = {0, 0, 0};
            if (!numbers(tokens, 1, 3, t)) return false;
            if (uvs_.size() == MAX_VERTICES) return failAt("more than " + std::to_string(MAX_VERTICES) + " vt");
            uvs_.push_back({t[0], t[1]});
            return true;
        }
        if (key == "f") {
            // The face is fanned from its first corner into n-2 triangles (c0, c[i-1], c[i]), so a
            // quad gives (0,1,2) and (0,2,3).
            const std::size_t n = tokens.size() - 1;
            if (n < 3) return failAt("a face needs at least 3 corners, this one has " + std::to_string(n));
            // The check uses subtraction so the sum cannot overflow, and it runs before anything
            // is appended, which keeps corners_ within MAX_INDICES.
            if (3 * (n - 2) > MAX_INDICES - corners_.size()) {
                return failAt("more than " + std::to_string(MAX_INDICES) + " indices");
            }
            Corner first{};
            Corner previous{};
            for (std::size_t i = 0; i < n; ++i) {
                Corner c{};
                if (!corner(tokens[i + 1], c)) return false;
                if (i == 0) first = c;
                if (i >= 2) corners_.insert(corners_.end(), {first, previous, c});
                previous = c;
            }
            return true;
        }
        for (const std::string_view ignored : IGNORED) {
            if (key == ignored) return true;
        }
        return failAt("unknown statement '" + printable(key) + "'");
    }

    ModelResult finish() {
        // Normals are kept only when every corner has one, so a single corner without a normal
        // drops them all. uvs are kept when any corner has one, and corners without one get (0,
        // 0).
        bool all_n = !corners_.empty();
        bool any_t = false;
        bool identity = true;
        for (const Corner& c : corners_) {
            all_n = all_n && c.n >= 0;
            any_t = any_t || c.t >= 0;
        }
        for (const Corner& c : corners_) {
            // Under identity, every corner uses its position number for each field that is kept,
            // as in "f 1/1/1 2/2/2 3/3/3". When uvs are kept, a corner without one has t = -1 and
            // breaks identity.
            if ((any_t && c.t != c.v) || (all_n && c.n != c.v)) {
                identity = false;
                break;
            }
        }
        // Colors are padded to one per position, with opaque white for uncolored vertices.
        if (!colors_.empty()) colors_.resize(positions_.size(), {1.0f, 1.0f, 1.0f, 1.0f});
        ModelMesh out;
        if (identity) {
            // Every corner uses the same number for all its fields: the file's vertices as they are.
            out.positions = std::move(positions_);
            out.colors = std::move(colors_);
            if (any_t) {
                // uvs are sized to the positions: entries with no vt stay (0, 0), and vt lines
                // beyond that count are dropped.
                out.uvs.resize(out.positions.size(), {0.0f, 0.0f});
                for (std::size_t i = 0; i < out.uvs.size() && i < uvs_.size(); ++i) out.uvs[i] = uvs_[i];
            }
            if (all_n) {
                out.normals.resize(out.positions.size(), {0.0f, 0.0f, 0.0f});
                for (std::size_t i = 0; i < out.normals.size() && i < normals_.size(); ++i)
                    out.normals[i] = normals_[i];
            }
            out.indices.reserve(corners_.size());
            // The file's own numbering is reused, so vertices that no face uses are kept.
            for (const Corner& c : corners_) out.indices.push_back(static_cast<std::uint32_t>(c.v));
            return out;
        }
        // One vertex for each distinct combination of position, uv and normal, in order of first use.
        std::unordered_map<Corner, std::uint32_t, CornerHash> seen;
        out.indices.reserve(corners_.size());
        for (const Corner& corner : corners_) {
            // The normal is dropped from the key when normals are not kept, so corners that differ
            // only in their normal share a vertex.
            const Corner key{corner.v, corner.t, all_n ? corner.n : -1};
            const auto [it, inserted] = seen.try_emplace(key, static_cast<std::uint32_t>(out.positions.size()));
            if (inserted) {
                // The limit is checked for each new vertex, since deduplication can create more
                // vertices than the file has v lines.
                if (out.positions.size() == MAX_VERTICES) {
                    return fail(name_, "more than the limit of " + std::to_string(MAX_VERTICES) + " vertices");
                }
                const auto v = static_cast<std::size_t>(key.v);
                out.positions.push_back(positions_[v]);
                if (!colors_.empty()) out.colors.push_back(colors_[v]);
                if (any_t) {
                    out.uvs.push_back(key.t >= 0 ? uvs_[static_cast<std::size_t>(key.t)]
                                                 : std::array<float, 2>{0.0f, 0.0f});
                }
                if (all_n) out.normals.push_back(normals_[static_cast<std::size_t>(key.n)]);
            }
            // This is the vertex from the corner's first use, or the one just added.
            out.indices.push_back(it->second);
        }
        return out;
    }

    // This is a view, so the caller's name must outlive the parser.
    std::string_view name_;
    std::size_t line_ = 0;
    MeshError error_;
    std::vector<std::array<float, 3>> positions_;
    std::vector<std::array<float, 4>> colors_;
    std::vector<std::array<float, 3>> normals_;
    std::vector<std::array<float, 2>> uvs_;
    std::vector<Corner> corners_;
};

}  // namespace

ModelResult readObj(std::span<const std::byte> bytes, std::string_view name) {
    // The size limit is checked before the bytes are viewed as characters. The text is never
    // copied.
    if (bytes.size() > MAX_FILE_BYTES) return fail(name, "larger than the limit of 2 GiB");
    Parser parser(name);
    return parser.run(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace p3_mesh::detail
