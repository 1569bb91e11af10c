#include "p3_vulkan/png.hpp"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

constexpr std::uint32_t png_max_extent = 0x7FFFFFFF;  // PNG's own limit; libpng's default is lower

struct PngFailure {
    char message[200];
    int error_number;  // errno when libpng gave up: its writes fail through stdio
};

void onPngError(png_structp png, png_const_charp text) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->error_number = errno;
    std::snprintf(failure->message, sizeof failure->message, "%s", text);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

Error ioFailure(const std::string& path, const std::string& reason) {
    return Error{ErrorCode::io_failure, "cannot write " + path + ": " + reason};
}

// A new file beside `path`, created exclusively so that no other writer's file is reused, with the
// permissions a plain create would give (0666 less the umask).
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (directory.empty()) directory = ".";
    for (int attempt = 0;; ++attempt) {
        temporary = (directory / (".p3-png-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp"))
                        .string();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
    }
}

// Encodes the picture into `file`; false, with `failure` filled in, when libpng gives up.
bool encode(std::FILE* file, std::uint32_t width, std::uint32_t height, const std::vector<png_byte>& rows,
            PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;  // set between setjmp and a possible longjmp
    errno = 0;                      // so that a failure's errno is its own
    if (png != nullptr && info != nullptr) {
        // libpng reports errors by longjmp; nothing with a destructor lives between here and the jump.
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_set_user_limits(png, png_max_extent, png_max_extent);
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
        failure.error_number = ENOMEM;
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    return written;
}

}  // namespace

Status writePngRgba16(const std::string& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint16_t> texels) {
    if (width == 0 || height == 0) return Error{ErrorCode::invalid_command, "a picture of zero width or height"};
    if (width > png_max_extent || height > png_max_extent) {
        return Error{ErrorCode::invalid_command, "a picture wider or taller than PNG allows (2^31 - 1)"};
    }
    if (texels.size() != std::uint64_t{width} * height * 4) {
        return Error{ErrorCode::invalid_command, "a " + std::to_string(width) + "×" + std::to_string(height) +
                                                     " picture needs " +
                                                     std::to_string(std::uint64_t{width} * height * 4) +
                                                     " half floats, not " + std::to_string(texels.size())};
    }
    // PNG stores samples big-endian; the rows are made before any file is touched.
    std::vector<png_byte> rows(texels.size() * 2);
    for (std::size_t k = 0; k < texels.size(); ++k) {
        const std::uint16_t sample = pngSampleOfHalf(texels[k]);
        rows[2 * k] = static_cast<png_byte>(sample >> 8);
        rows[2 * k + 1] = static_cast<png_byte>(sample & 0xFF);
    }
    // Written beside the target and renamed over it: a failure leaves what was at `path` as it was.
    std::string temporary;
    const int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) return ioFailure(path, std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error_number = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return ioFailure(path, std::strerror(error_number));
    }
    PngFailure failure{};
    const bool written = encode(file, width, height, rows, failure);
    // A write error may only show when the buffered rest goes out, or when the data reaches the disk.
    int error_number = written ? 0 : failure.error_number;
    if (written && std::fflush(file) != 0) error_number = errno;
    if (written && error_number == 0 && ::fsync(fd) != 0 && errno != EINVAL) error_number = errno;
    if (std::fclose(file) != 0 && written && error_number == 0) error_number = errno;
    if (!written || error_number != 0) {
        ::unlink(temporary.c_str());
        return ioFailure(path, error_number != 0 ? std::strerror(error_number) : failure.message);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error_number = errno;
        ::unlink(temporary.c_str());
        return ioFailure(path, std::strerror(error_number));
    }
    return Done{};
}

}  // namespace p3_vulkan
