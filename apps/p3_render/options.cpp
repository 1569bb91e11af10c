/*
 * Turns p3_render's arguments into Options, or into an OptionsExit holding a one-line message and
 * an exit status. The bare flags --help, --validation, --strip and --srgb8 are matched directly.
 * Every other argument goes through takeValued with the list of valued names, and its value is
 * checked against that option's range. The first bad value returns status 2, and a repeated option
 * overwrites the earlier value. The strip's total width depends on two options, so it is checked
 * after all arguments are read.
 */
#include "options.hpp"

#include "command_line.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace p3_render {

const char* const usage =
    "usage: p3_render [options]\n"
    "  --scene=NAME|FILE     geodesics (default), world, or a .gltf, .glb or .obj file placed before the camera\n"
    "  --width=N --height=N  picture size, 1 to 16384 (default 1920×1080)\n"
    "  --output=PATH         the PNG (default p3_render.png); several frames: PATH_0000.png, PATH_0001.png, ...\n"
    "  --eye=x,y,z,w         camera position (a point of P³)\n"
    "  --target=x,y,z,w      the point the camera looks at\n"
    "  --fov=DEG             vertical field of view, 1 to 179 degrees\n"
    "  --frames=N            frames along the camera path, 1 to 10000 (default 1)\n"
    "  --path=orbit|flight   orbit: circle the target; flight: fly once around the world (π rad)\n"
    "  --strip               the frames side by side in one picture at PATH\n"
    "  --samples=1|4         samples per pixel (default 1)\n"
    "  --srgb8               8-bit sRGB PNG instead of 16-bit linear\n"
    "  --validation          run with the Vulkan validation layer; fail on any message\n"
    "Every valued option is also accepted as --name value.";

namespace {

// from_chars must consume the whole text and the result must be finite: "1.5x" fails on the end
// check, and "inf" or "nan" parse but are refused by isfinite. from_chars takes no leading '+' or
// spaces. out is left untouched on failure.
bool parseReal(std::string_view text, double& out) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Four finite numbers separated by commas, not all zero (no point of P³).
bool parsePoint(std::string_view text, p3_kernel::HomVec4& out) {
    double c[4] = {};
    for (int k = 0; k < 4; ++k) {
        // The first three coordinates end at a comma and the fourth takes the rest. "1,2,3,4"
        // gives 1, 2, 3, 4. "1,2,3" fails when the third comma is missing. "1,2,3,4,5" leaves
        // "4,5" for the last coordinate, which parseReal refuses.
        const std::size_t comma = k < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !parseReal(text.substr(0, comma), c[k])) return false;
        text = k < 3 ? text.substr(comma + 1) : std::string_view{};
    }
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) return false;
    out = p3_kernel::HomVec4::init(c[0], c[1], c[2], c[3]);
    return true;
}

}  // namespace

std::variant<Options, OptionsExit> parseOptions(int argc, const char* const* argv) {
    Options o;
    // These are the names whose values takeValued returns; the bare flags are handled before it is
    // called.
    constexpr std::string_view valued[] = {"--scene",  "--width", "--height", "--output", "--eye",
                                           "--target", "--fov",   "--frames", "--path",   "--samples"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --help wins as soon as it is reached, even after other options, with exit status 0 and
        // the usage as the message.
        if (arg == "--help") return OptionsExit{usage, 0};
        if (arg == "--validation") {
            o.validation = true;
            continue;
        }
        if (arg == "--strip") {
            o.strip = true;
            continue;
        }
        if (arg == "--srgb8") {
            o.srgb8 = true;
            continue;
        }
        const auto taken = takeValued(argc, argv, i, valued);
        if (const auto* why = std::get_if<std::string>(&taken)) return OptionsExit{*why, 2};
        const std::string_view name = std::get<ValuedOption>(taken).name;
        const std::string_view value = std::get<ValuedOption>(taken).value;
        // rangeMessage builds the one-line refusal from the option's name, the accepted range and
        // the value given.
        const auto refuse = [&](std::string_view range) { return OptionsExit{rangeMessage(name, range, value), 2}; };
        const std::string extent_range = "between 1 and " + std::to_string(max_extent);
        if (name == "--width") {
            if (!parseWhole(value, 1, max_extent, o.width)) return refuse(extent_range);
        } else if (name == "--height") {
            if (!parseWhole(value, 1, max_extent, o.height)) return refuse(extent_range);
        } else if (name == "--frames") {
            if (!parseWhole(value, 1, max_frames, o.frames)) {
                return refuse("between 1 and " + std::to_string(max_frames));
            }
        } else if (name == "--samples") {
            // Only the exact texts "1" and "4" are accepted, so "04" or "4.0" is refused.
            if (value != "1" && value != "4") return refuse("1 or 4");
            o.samples = value == "1" ? 1 : 4;
        } else if (name == "--fov") {
            double fov = 0;
            // Both ends are allowed: 1 and 179 pass, 0.5 and 180 do not.
            if (!parseReal(value, fov) || fov < 1 || fov > 179) return refuse("between 1 and 179 degrees");
            o.fov_deg = fov;
        } else if (name == "--eye" || name == "--target") {
            p3_kernel::HomVec4 p{};
            if (!parsePoint(value, p)) return refuse("four finite numbers x,y,z,w, not all zero");
            (name == "--eye" ? o.eye : o.target) = p;
        } else if (name == "--path") {
            if (value != "orbit" && value != "flight") return refuse("orbit or flight");
            o.path = value == "orbit" ? CameraPath::orbit : CameraPath::flight;
        } else if (name == "--output") {
            if (value.empty()) return refuse("a file name");
            o.output = std::string(value);
        } else {
            if (value.empty()) return refuse("a scene name or a file");
            o.scene = std::string(value);
        }
    }
    // The strip is width · frames pixels wide, computed in 64 bits: 10 frames of 1920 make 19200 >
    // 16384 and are refused.
    if (o.strip && std::uint64_t{o.frames} * o.width > max_extent) {
        return OptionsExit{"--strip of " + std::to_string(o.frames) + " frames of width " + std::to_string(o.width) +
                               " must be at most " + std::to_string(max_extent) + " pixels wide",
                           2};
    }
    return o;
}

}  // namespace p3_render
