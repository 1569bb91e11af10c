/*
 * Turns p3_view's arguments into either Options or an OptionsExit that carries a message and an
 * exit status: 0 for --help and 2 for any refusal. The two flags are set directly. Every other
 * argument goes through takeValued, which accepts --name=value or --name value. Each value is then
 * checked against its range, with parseWhole or a fixed list of words, and refused through
 * rangeMessage. A repeated option overwrites the earlier one, so the last one wins. The rules that
 * join several options are checked only after the loop, so the order of arguments does not matter
 * for them.
 */
#include "options.hpp"

#include "command_line.hpp"

#include <string_view>

namespace p3_view {

// Returned as the message of a status 0 exit when --help is given.
const char* const usage =
    "usage: p3_view [options]\n"
    "  --scene=NAME|FILE        world (default), geodesics, or a .gltf, .glb or .obj file\n"
    "  --width=N --height=N     window size, 1 to 16384 (default 1280×720)\n"
    "  --samples=1|4            samples per pixel (default 1)\n"
    "  --frames-in-flight=N     frames the CPU may prepare ahead of the device, 1 to 3 (default 2)\n"
    "  --present=MODE           fifo (vsync, default), mailbox (low latency), immediate or fifo_relaxed;\n"
    "                           a mode the window system lacks falls back to fifo\n"
    "  --format=srgb|unorm      the window's 8-bit format: B8G8R8A8_SRGB (default) or _UNORM\n"
    "  --frames=N               fly once around the world in N frames, 1 to 1000000, then exit\n"
    "  --screenshot=PATH        with --frames: the last frame as a PNG, read back from the presented image\n"
    "  --resize-at=K            with --frames: shrink the window to three quarters before frame K\n"
    "  --headless               with --frames: draw into an image of the window's format, without a window\n"
    "  --validation             run with the Vulkan validation layer; fail on any message\n"
    "Keys: W/S forward and back, A/D left and right, R/F up and down, arrows or mouse drag to look around,\n"
    "Q/E roll, +/- speed, F12 a PNG of the frame, Esc quit. Every valued option is also accepted as --name value.";

// argv[0] is skipped. Arguments are read left to right and the first --help or refusal ends the
// parse, so an error placed before --help is the one reported.
std::variant<Options, OptionsExit> parseOptions(int argc, const char* const* argv) {
    Options o;
    // The only names takeValued accepts: any other argument, unknown flags included, becomes
    // "unrecognized argument".
    constexpr std::string_view valued[] = {"--scene",   "--width",  "--height", "--samples",    "--frames-in-flight",
                                           "--present", "--format", "--frames", "--screenshot", "--resize-at"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Only the exact word counts, so "--help=x" reaches takeValued and is refused there as
        // unrecognized.
        if (arg == "--help") return OptionsExit{usage, 0};
        if (arg == "--validation" || arg == "--headless") {
            (arg == "--validation" ? o.validation : o.headless) = true;
            continue;
        }
        // For "--width 800", takeValued moves i onto "800", so the loop's ++i goes on with the
        // argument after it.
        const auto taken = p3_render::takeValued(argc, argv, i, valued);
        if (const auto* why = std::get_if<std::string>(&taken)) return OptionsExit{*why, 2};
        const std::string_view name = std::get<p3_render::ValuedOption>(taken).name;
        const std::string_view value = std::get<p3_render::ValuedOption>(taken).value;
        // Yields, for example, "--width must be between 1 and 16384, got 0" with status 2.
        const auto refuse = [&](std::string_view range) {
            return OptionsExit{p3_render::rangeMessage(name, range, value), 2};
        };
        const std::string extent_range = "between 1 and " + std::to_string(max_extent);
        if (name == "--width") {
            // On failure parseWhole leaves o.width unchanged, and the parse stops here anyway;
            // "--width=abc" and "--width=20000" are both refused.
            if (!p3_render::parseWhole(value, 1, max_extent, o.width)) return refuse(extent_range);
        } else if (name == "--height") {
            if (!p3_render::parseWhole(value, 1, max_extent, o.height)) return refuse(extent_range);
        } else if (name == "--frames") {
            if (!p3_render::parseWhole(value, 1, max_frames, o.frames))
                return refuse("between 1 and " + std::to_string(max_frames));
        } else if (name == "--resize-at") {
            if (!p3_render::parseWhole(value, 1, max_frames, o.resize_at)) {
                return refuse("between 1 and " + std::to_string(max_frames));
            }
        } else if (name == "--frames-in-flight") {
            if (!p3_render::parseWhole(value, 1, 3, o.frames_in_flight)) return refuse("1, 2 or 3");
        } else if (name == "--samples") {
            // Exact text only: "04" or "4.0" is refused.
            if (value != "1" && value != "4") return refuse("1 or 4");
            o.samples = value == "1" ? 1 : 4;
        } else if (name == "--present") {
            using p3_vulkan::PresentMode;
            bool found = false;
            // The value must equal the name presentModeName gives one of these four modes.
            for (const PresentMode m :
                 {PresentMode::fifo, PresentMode::fifo_relaxed, PresentMode::mailbox, PresentMode::immediate}) {
                if (value == p3_vulkan::presentModeName(m)) {
                    o.present_mode = m;
                    found = true;
                }
            }
            if (!found) return refuse("fifo, mailbox, immediate or fifo_relaxed");
        } else if (name == "--format") {
            if (value != "srgb" && value != "unorm") return refuse("srgb or unorm");
            // The default, srgb, maps to bgra8_srgb.
            o.format = value == "srgb" ? p3_rhi::Format::bgra8_srgb : p3_rhi::Format::bgra8_unorm;
        } else if (name == "--screenshot") {
            // "--screenshot=" gives an empty value and is refused here, while a bare
            // "--screenshot" at the end is refused by takeValued as needing a value.
            if (value.empty()) return refuse("a file name");
            o.screenshot = std::string(value);
        } else {
            // Only --scene can reach this branch, because takeValued admits just the names in
            // valued and every other name has its own branch.
            if (value.empty()) return refuse("a scene name or a file");
            o.scene = std::string(value);
        }
    }
    // frames == 0 means an interactive run, and these three options apply only to scripted runs.
    if (o.frames == 0 && (!o.screenshot.empty() || o.resize_at != 0 || o.headless)) {
        return OptionsExit{"--screenshot, --resize-at and --headless need --frames", 2};
    }
    // Headless drawing has no window to shrink.
    if (o.headless && o.resize_at != 0) return OptionsExit{"--resize-at needs a window, not --headless", 2};
    return o;
}

}  // namespace p3_view
