#pragma once
// p3_render's command line: every valued option as --name=value or --name value, each value checked against its
// range, with a one-line message naming the option and the range when it is not.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "camera.hpp"
#include "p3_kernel/hom_vec4.hpp"

namespace p3_render {

struct Options {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string output = "p3_render.png";
    /// A built-in scene's name, or a .gltf, .glb or .obj file.
    std::string scene = "geodesics";
    std::optional<p3_kernel::HomVec4> eye;
    std::optional<p3_kernel::HomVec4> target;
    std::optional<double> fov_deg;
    std::uint32_t frames = 1;
    CameraPath path = CameraPath::orbit;
    std::uint32_t samples = 1;
    /// All frames side by side in one picture instead of numbered files.
    bool strip = false;
    /// 8-bit sRGB samples instead of 16-bit linear ones: a quarter of the size, for documentation.
    bool srgb8 = false;
    bool validation = false;
};

/// Why the command line was not taken: the message (one line, without the program's name) and the exit status
/// (0 for --help, whose "message" is the usage).
struct OptionsExit {
    std::string message;
    int status;
};

inline constexpr std::uint32_t max_extent = 16384;
inline constexpr std::uint32_t max_frames = 10000;

extern const char* const usage;

[[nodiscard]] std::variant<Options, OptionsExit> parseOptions(int argc, const char* const* argv);

}  // namespace p3_render
