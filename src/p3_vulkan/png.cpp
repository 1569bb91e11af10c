#include "p3_vulkan/png.hpp"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace p3_vulkan {

std::uint16_t pngSampleOfHalf(std::uint16_t half) noexcept {
    const unsigned exponent = (half >> 10) & 0x1F;
    const unsigned mantissa = half & 0x3FF;
    const bool negative = (half & 0x8000) != 0;
    if (exponent == 0x1F) return mantissa != 0 || negative ? 0 : 65535;  // NaN, −∞ : +∞
    // Every half float is exact in double precision, so the only rounding is the final one.
    const double magnitude = exponent == 0
                                 ? std::ldexp(static_cast<double>(mantissa), -24)
                                 : std::ldexp(static_cast<double>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    if (negative || magnitude == 0.0) return 0;
    if (magnitude >= 1.0) return 65535;
    return static_cast<std::uint16_t>(std::lround(magnitude * 65535.0));
}

namespace {

struct PngFailure {
    char message[200];
};

void onPngError(png_structp png, png_const_charp text) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", text);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

}  // namespace

Status writePngRgba16(const std::string& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint16_t> texels) {
    if (width == 0 || height == 0) return Error{ErrorCode::invalid_command, "a picture of zero width or height"};
    if (texels.size() != std::uint64_t{width} * height * 4) {
        return Error{ErrorCode::invalid_command, "a " + std::to_string(width) + "×" + std::to_string(height) +
                                                     " picture needs " +
                                                     std::to_string(std::uint64_t{width} * height * 4) +
                                                     " half floats, not " + std::to_string(texels.size())};
    }
    // PNG stores samples big-endian; the rows are made before the file is opened, so a failure leaves nothing.
    std::vector<png_byte> rows(texels.size() * 2);
    for (std::size_t k = 0; k < texels.size(); ++k) {
        const std::uint16_t sample = pngSampleOfHalf(texels[k]);
        rows[2 * k] = static_cast<png_byte>(sample >> 8);
        rows[2 * k + 1] = static_cast<png_byte>(sample & 0xFF);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return Error{ErrorCode::invalid_command, "cannot write " + path + ": " + std::strerror(errno)};
    }
    PngFailure failure{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;  // set between setjmp and a possible longjmp
    if (png != nullptr && info != nullptr) {
        // libpng reports errors by longjmp; nothing with a destructor lives between here and the jump.
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_init_io(png, file);
            png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_gAMA(png, info, 1.0);
            png_write_info(png, info);
            for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, &rows[std::size_t{y} * width * 8]);
            png_write_end(png, info);
            written = true;
        }
    } else {
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        return Error{ErrorCode::invalid_command,
                     "cannot write " + path + ": " + (written ? "closing the file failed" : failure.message)};
    }
    return Done{};
}

}  // namespace p3_vulkan
