/*
 * Writes what was drawn: names for numbered frames, strips of frames laid side by side, and PNG
 * files. writePicture either hands half-float texels to the 16-bit writer or converts them to
 * 8-bit sRGB. writeBgra8 passes a window's bytes straight through. Both 8-bit paths end in write8,
 * which has libpng's simplified API write path + ".tmp" and then renames that file over path, so
 * path is replaced only by a finished file.
 */
#include "pictures.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "p3_vulkan/png.hpp"

namespace p3_render {

std::string numberedPath(const std::string& path, std::uint32_t frame) {
    const std::filesystem::path p(path);
    char number[16];
    // Pads to at least four digits, and larger numbers keep all their digits: frame 7 of
    // "shots/out.png" gives "shots/out_0007.png", and frame 12345 gives "out_12345.png".
    std::snprintf(number, sizeof number, "_%04u", frame);
    const std::string extension = p.has_extension() ? p.extension().string() : ".png";
    return (p.parent_path() / (p.stem().string() + number + extension)).string();
}

void placeInStrip(std::span<const std::uint16_t> frame, std::uint32_t width, std::uint32_t height, std::uint32_t index,
                  std::uint32_t count, std::vector<std::uint16_t>& strip) {
    // Counted in halves: with width 2 and count 3, row is 8 and strip_row is 24, and frame index 1
    // fills halves 8 to 15 of each strip row. resize keeps what earlier calls placed; frame must
    // hold width × height × 4 halves and index must be below count.
    const std::size_t row = std::size_t{width} * 4, strip_row = row * count;
    strip.resize(strip_row * height);
    for (std::size_t y = 0; y < height; ++y) {
        std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    strip.begin() + static_cast<std::ptrdiff_t>(y * strip_row + index * row));
    }
}

namespace {

std::uint8_t srgbByte(std::uint16_t half) {
    const double linear = p3_vulkan::pngSampleOfHalf(half) / 65535.0;
    // Encodes linearly below 0.0031308 and with a power of 1/2.4 above it, then clamps and rounds:
    // a linear 0.5 encodes to about 0.735, written as 188, and 1.0 is written as 255.
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
}

std::optional<std::string> write8(const std::string& path, std::uint32_t width, std::uint32_t height, const void* bytes,
                                  std::uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;  // 8-bit samples on the sRGB curve; libpng writes the sRGB chunk
    const std::string temporary = path + ".tmp";
    // A row stride of 0 lets libpng derive the stride from width and format.
    if (png_image_write_to_file(&image, temporary.c_str(), 0, bytes, 0, nullptr) == 0) {
        std::string why = image.message;
        png_image_free(&image);
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return path + ": cannot write: " + why;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        const std::string why = error.message();
        // why is copied first because remove reuses error.
        std::filesystem::remove(temporary, error);
        return path + ": cannot write: " + why;
    }
    return std::nullopt;
}

std::optional<std::string> writeSrgb8(const std::string& path, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint16_t> texels) {
    std::vector<std::uint8_t> bytes(texels.size());
    for (std::size_t i = 0; i < texels.size(); ++i) {
        // Alpha is not on the curve.
        bytes[i] =
            i % 4 == 3 ? static_cast<std::uint8_t>(p3_vulkan::pngSampleOfHalf(texels[i]) >> 8) : srgbByte(texels[i]);
    }
    return write8(path, width, height, bytes.data(), PNG_FORMAT_RGBA);
}

}  // namespace

std::optional<std::string> writeBgra8(const std::string& path, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::byte> texels) {
    // The product is taken in size_t, so large extents cannot wrap a 32-bit count.
    if (texels.size() != std::size_t{width} * height * 4) return path + ": cannot write: the texels do not fill it";
    return write8(path, width, height, texels.data(), PNG_FORMAT_BGRA);
}

std::optional<std::string> writePicture(const std::string& path, std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint16_t> texels, bool srgb8) {
    // Otherwise a failure of the 16-bit writer comes back as its own message.
    if (srgb8) return writeSrgb8(path, width, height, texels);
    if (const auto written = p3_vulkan::writePngRgba16(path, width, height, texels); !written) {
        return written.error().message;
    }
    return std::nullopt;
}

}  // namespace p3_render
