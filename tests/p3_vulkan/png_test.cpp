#include "p3_vulkan/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(Png, halfFloatsMapToSixteenBitSamples) {
    const struct {
        std::uint16_t half;
        std::uint16_t sample;
        const char* what;
    } cases[] = {
        {0x0000, 0, "+0"},
        {0x8000, 0, "-0"},
        {0x3C00, 65535, "1"},
        {0x3800, 32768, "0.5: 32767.5 rounds up"},
        {0x3400, 16384, "0.25: 16383.75"},
        {0x3BFF, 65503, "the largest half below 1: 65503.02"},
        {0x0001, 0, "the smallest subnormal"},
        {0x1400, 64, "2^-10: 63.999"},
        {0x4000, 65535, "2 is clamped"},
        {0xBC00, 0, "-1 is clamped"},
        {0x7C00, 65535, "+inf"},
        {0xFC00, 0, "-inf"},
        {0x7E00, 0, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(p3_vulkan::pngSampleOfHalf(c.half), c.sample) << c.what;
}

// Reads a 16-bit RGBA PNG with libpng's own decoder: the width, height and samples in file order.
std::vector<std::uint16_t> readPng(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint16_t> samples;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        EXPECT_EQ(png_get_bit_depth(png, info), 16);
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
        std::vector<png_byte> row(std::size_t{width} * 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (std::size_t k = 0; k < row.size(); k += 2) {
                samples.push_back(static_cast<std::uint16_t>(row[k] << 8 | row[k + 1]));
            }
        }
    } else {
        ADD_FAILURE() << "libpng could not read " << path;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return samples;
}

TEST(Png, writesWhatLibpngReadsBack) {
    const std::string path = (std::filesystem::temp_directory_path() / "p3_png_test.png").string();
    // Three texels a row, two rows: each channel a different value, so a swapped channel or row shows.
    const std::vector<std::uint16_t> texels = {0x3C00, 0x3800, 0x3400, 0x3C00, 0x0000, 0x3C00, 0x0000, 0x3800,
                                               0x3400, 0x3400, 0x3400, 0x3C00, 0x7E00, 0x4000, 0xBC00, 0x3C00,
                                               0x3BFF, 0x3BFF, 0x3BFF, 0x3BFF, 0x3800, 0x0000, 0x3C00, 0x0000};
    const p3_vulkan::Status s = p3_vulkan::writePngRgba16(path, 3, 2, texels);
    ASSERT_TRUE(s) << s.error().message;
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint16_t> samples = readPng(path, width, height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    ASSERT_EQ(samples.size(), texels.size());
    for (std::size_t k = 0; k < texels.size(); ++k) {
        EXPECT_EQ(samples[k], p3_vulkan::pngSampleOfHalf(texels[k])) << "sample " << k;
    }
    std::filesystem::remove(path);
}

TEST(Png, refusesWhatItCannotWriteAndLeavesNoFile) {
    const std::vector<std::uint16_t> four(4, 0x3C00);
    const auto missing_dir = p3_vulkan::writePngRgba16("/nonexistent-p3-dir/picture.png", 1, 1, four);
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().message.find("cannot write /nonexistent-p3-dir/picture.png"), std::string::npos);
    const std::string path = (std::filesystem::temp_directory_path() / "p3_png_refused.png").string();
    EXPECT_FALSE(p3_vulkan::writePngRgba16(path, 2, 1, four)) << "8 values needed";
    EXPECT_FALSE(p3_vulkan::writePngRgba16(path, 0, 1, {}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
