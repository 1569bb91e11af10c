#pragma once
// Writing what p3_render drew: file names of numbered frames, strips of frames, and PNGs in 16-bit linear or
// 8-bit sRGB samples.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace p3_render {

/// "out.png" with frame 7 → "out_0007.png"; a path without extension gets ".png".
[[nodiscard]] std::string numberedPath(const std::string& path, std::uint32_t frame);

/// Copies a frame of width × height texels (four halves each) into column `index` of a strip of frames.
void placeInStrip(std::span<const std::uint16_t> frame, std::uint32_t width, std::uint32_t height, std::uint32_t index,
                  std::uint32_t count, std::vector<std::uint16_t>& strip);

/// Writes rgba16_float texels as a PNG: 16-bit linear samples (the device's writer), or with `srgb8` 8-bit
/// samples on the sRGB curve. The file is written beside `path` and renamed over it. A one-line message on
/// failure.
[[nodiscard]] std::optional<std::string> writePicture(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height, std::span<const std::uint16_t> texels,
                                                      bool srgb8);

/// Writes 8-bit texels in blue, green, red, alpha order (a window's bgra8 image, read back) as a PNG of the same
/// bytes, written beside `path` and renamed over it. A one-line message on failure.
[[nodiscard]] std::optional<std::string> writeBgra8(const std::string& path, std::uint32_t width, std::uint32_t height,
                                                    std::span<const std::byte> texels);

}  // namespace p3_render
