// p3_compare_pictures ACTUAL EXPECTED: passes when two PNGs hold the same pixels. Otherwise it says how many
// differ and by how much, and writes ACTUAL.diff.png: the absolute difference of each channel, amplified, on
// black (alpha opaque), so a failure can be looked at.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A decoded picture: rgba holds four bytes per pixel, rows packed one after another, so a 64×48
// picture takes 12288 bytes.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Uses libpng's simplified API and returns false, with libpng's message on stderr, when either
// stage fails.
bool read(const char* path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) {
        std::fprintf(stderr, "p3_compare_pictures: %s: %s\n", path, image.message);
        return false;
    }
    // The format is set between begin and finish, so libpng converts the file to 8-bit RGBA, and
    // PNG_IMAGE_SIZE sizes the buffer for that format.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows, matching the buffer's size.
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "p3_compare_pictures: %s: %s\n", path, image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 is for wrong usage, 1 for an unreadable file or any difference, 0 only when
    // every pixel is equal.
    if (argc != 3) {
        std::fprintf(stderr, "usage: p3_compare_pictures ACTUAL.png EXPECTED.png\n");
        return 2;
    }
    Picture actual, expected;
    if (!read(argv[1], actual) || !read(argv[2], expected)) return 1;
    // Sizes must match before comparing, since the loop reads expected at actual's offsets.
    if (actual.width != expected.width || actual.height != expected.height) {
        std::fprintf(stderr, "p3_compare_pictures: %s is %u×%u, %s %u×%u\n", argv[1], actual.width, actual.height,
                     argv[2], expected.width, expected.height);
        return 1;
    }
    std::size_t differing = 0, first = 0;
    int largest = 0;
    std::vector<std::uint8_t> diff(actual.rgba.size());
    // p moves one pixel, four bytes, at a time. largest counts the alpha channel too, but the
    // difference image shows only red, green and blue, each times 16: a difference of 1 shows as
    // 16, and 16 or more as 255.
    for (std::size_t p = 0; p < actual.rgba.size(); p += 4) {
        bool differs = false;
        for (std::size_t c = 0; c < 4; ++c) {
            const int d = std::abs(int{actual.rgba[p + c]} - int{expected.rgba[p + c]});
            largest = std::max(largest, d);
            differs = differs || d != 0;
            if (c < 3) diff[p + c] = static_cast<std::uint8_t>(std::min(255, d * 16));
        }
        // Alpha is always opaque, so the differences show on black whatever the pictures' alpha.
        diff[p + 3] = 255;
        // differing++ == 0 holds only for the first differing pixel, whose index is kept: byte
        // offset 40 gives pixel 10.
        if (differs && differing++ == 0) first = p / 4;
    }
    if (differing == 0) {
        std::printf("p3_compare_pictures: %u×%u, every pixel equal\n", actual.width, actual.height);
        return 0;
    }
    // The difference image is named after ACTUAL: out.png gives out.png.diff.png.
    const std::string diff_path = std::string(argv[1]) + ".diff.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = actual.width;
    image.height = actual.height;
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, diff_path.c_str(), 0, diff.data(), 0, nullptr);
    // The pixel index is split into a column and a row: with width 64, pixel 130 is at x = 2, y =
    // 2, and at is its byte offset, 520.
    const std::size_t x = first % actual.width, y = first / actual.width, at = first * 4;
    std::fprintf(stderr,
                 "p3_compare_pictures: %zu of %zu pixels differ (by up to %d), the first at x = %zu, y = %zu: "
                 "(%d, %d, %d, %d) against (%d, %d, %d, %d); difference image: %s\n",
                 differing, actual.rgba.size() / 4, largest, x, y, actual.rgba[at], actual.rgba[at + 1],
                 actual.rgba[at + 2], actual.rgba[at + 3], expected.rgba[at], expected.rgba[at + 1],
                 expected.rgba[at + 2], expected.rgba[at + 3], diff_path.c_str());
    return 1;
}
