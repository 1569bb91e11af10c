#pragma once
// Pictures: an rgba16_float image, as Device::readImage returns it, written as a
// 16-bit RGBA PNG file.

#include <cstdint>
#include <span>
#include <string>

#include "p3_vulkan/device.hpp"
#include "p3_vulkan/export.hpp"

namespace p3_vulkan {

/// The 16-bit PNG sample of one IEEE half float: the value clamped to [0, 1], times 65535, rounded to the
/// nearest integer (ties away from zero). NaN and negative values give 0, values above 1 and +∞ give 65535.
/// Linear: no transfer curve is applied, and the file says so with a gAMA chunk of 1.0.
[[nodiscard]] P3_VULKAN_EXPORT std::uint16_t pngSampleOfHalf(std::uint16_t half) noexcept;

/// Writes `width` × `height` texels of four half floats each (rows from the top) to `path` as a 16-bit RGBA
/// PNG. The picture goes to a new file beside `path` that is then renamed over it, so a failure leaves any
/// file already at `path` as it was, and no other file behind. Fails with a one-line error: invalid_command
/// when `texels` does not hold exactly width · height · 4 values or an extent is 0 or beyond 2^31 − 1;
/// io_failure, naming `path` and the system's reason, when the file cannot be created, written or renamed.
P3_VULKAN_EXPORT Status writePngRgba16(const std::string& path, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint16_t> texels);

}  // namespace p3_vulkan
