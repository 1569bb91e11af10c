/*
 * Tests the PNG writer: pngSampleOfHalf, which turns half-float bits into 16-bit PNG samples, and
 * writePngRgba16, whose output is decoded again with libpng and compared sample by sample. Every
 * file test works inside its own Scratch directory. That lets it check both the target's bytes and
 * that no extra entry, such as a leftover temporary, stays behind. Bad arguments, path errors and
 * a write cut short by a file-size limit must each fail with a pinned error code and message and
 * leave the earlier file as it was. The cut-short write runs in a forked child so that its
 * resource limit stays out of the rest of the suite.
 */
#include "p3_vulkan/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each row pairs half-float bits with the expected sample, the value times 65535 rounded to
// nearest: 0.5 gives 32767.5, which becomes 32768. Values below 0 or above 1, infinities and NaN
// end at 0 or 65535 as listed.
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
    // EXPECT, not ASSERT: gtest's ASSERT macros only work in functions returning void. The
    // explicit check returns an empty vector instead, which the caller's size assertion then
    // reports.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint16_t> samples;
    // libpng reports a decoding error by longjmp back to this setjmp, which then returns nonzero
    // and lands in the else branch; the destroy and fclose below run on both paths.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        EXPECT_EQ(png_get_bit_depth(png, info), 16);
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
        // Eight bytes per texel: four channels of two bytes each.
        std::vector<png_byte> row(std::size_t{width} * 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (std::size_t k = 0; k < row.size(); k += 2) {
                // PNG stores 16-bit samples big-endian, so row[k] is the high byte: bytes 0x80,
                // 0x00 give 32768.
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

// A directory of the test's own, so that a temporary file left behind shows as an extra entry.
class Scratch {
public:
    // The process id keeps test binaries running at once apart; a directory left by an earlier run
    // with the same id is removed first, so entries() starts empty.
    Scratch() : path_(std::filesystem::temp_directory_path() / ("p3_png_test_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    // Recursive removal also deletes whatever the test wrote inside.
    ~Scratch() { std::filesystem::remove_all(path_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string at(const std::string& name) const { return (path_ / name).string(); }
    // Sorted so that tests can compare against a fixed vector whatever order the directory
    // iteration yields.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

void writeText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT in a void helper returns from the helper only; the failure is still recorded against
    // the running test.
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string readText(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A missing file reads as a marker text, so an expectation of the old contents fails with a
    // readable message rather than passing or crashing.
    if (file == nullptr) return "(no file)";
    std::string text;
    char buffer[4096];
    // Reads 4096-byte chunks until fread returns 0, at end of file or on error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(Png, writesWhatLibpngReadsBack) {
    const Scratch scratch;
    const std::string path = scratch.at("picture.png");
    writeText(path, std::string(10000, 'x'));  // replaced whole, however long it was
    // Three texels a row, two rows: each channel a different value, so a swapped channel or row shows.
    const std::vector<std::uint16_t> texels = {0x3C00, 0x3800, 0x3400, 0x3C00, 0x0000, 0x3C00, 0x0000, 0x3800,
                                               0x3400, 0x3400, 0x3400, 0x3C00, 0x7E00, 0x4000, 0xBC00, 0x3C00,
                                               0x3BFF, 0x3BFF, 0x3BFF, 0x3BFF, 0x3800, 0x0000, 0x3C00, 0x0000};
    const p3_vulkan::Status s = p3_vulkan::writePngRgba16(path, 3, 2, texels);
    ASSERT_TRUE(s) << s.error().message;
    // A 3×2 picture compresses far below 1000 bytes, so a larger file means bytes of the 10000
    // written first survived past the new end.
    EXPECT_LT(std::filesystem::file_size(path), 1000u);
    // Only the target is left: success leaves no temporary beside it.
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"picture.png"});
    std::uint32_t width = 0, height = 0;
    const std::vector<std::uint16_t> samples = readPng(path, width, height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    ASSERT_EQ(samples.size(), texels.size());
    for (std::size_t k = 0; k < texels.size(); ++k) {
        // The expected value goes through pngSampleOfHalf, checked above, so a channel holding
        // 0x3800 must come back as 32768 and one holding 0x4000 as 65535.
        EXPECT_EQ(samples[k], p3_vulkan::pngSampleOfHalf(texels[k])) << "sample " << k;
    }
}

// Refused are a texel vector shorter than width × height × 4, a zero width and a zero height. In
// each case the existing file and the directory must stay unchanged.
TEST(Png, refusesBadArgumentsAndTouchesNothing) {
    const Scratch scratch;
    const std::string path = scratch.at("picture.png");
    writeText(path, "old picture");
    const std::vector<std::uint16_t> four(4, 0x3C00);
    const p3_vulkan::Status refused[] = {
        p3_vulkan::writePngRgba16(path, 2, 1, four),  // 8 values needed
        p3_vulkan::writePngRgba16(path, 0, 1, {}),
        p3_vulkan::writePngRgba16(path, 1, 0, {}),
    };
    for (const p3_vulkan::Status& s : refused) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, p3_vulkan::ErrorCode::invalid_command) << s.error().message;
    }
    EXPECT_EQ(readText(path), "old picture");
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"picture.png"});
}

// Failures that stop root as well as anyone: the file keeps its contents and no temporary is left.
TEST(Png, ioFailuresLeaveWhatWasThere) {
    const Scratch scratch;
    writeText(scratch.at("file"), "a regular file");
    std::filesystem::create_directory(scratch.at("dir"));
    const struct {
        const char* what;
        std::string path;
        int error_number;
    } cases[] = {
        {"a missing directory", "/nonexistent-p3-dir/picture.png", ENOENT},
        {"a parent that is a regular file", scratch.at("file") + "/picture.png", ENOTDIR},
        {"a target that is a directory", scratch.at("dir"), EISDIR},
    };
    const std::vector<std::uint16_t> four(4, 0x3C00);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const p3_vulkan::Status s = p3_vulkan::writePngRgba16(c.path, 1, 1, four);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, p3_vulkan::ErrorCode::io_failure);
        // The message carries the path and strerror of the errno the writer met, for example
        // ENOTDIR when the parent is a regular file.
        EXPECT_EQ(s.error().message, "cannot write " + c.path + ": " + std::strerror(c.error_number));
        EXPECT_EQ(readText(scratch.at("file")), "a regular file");
        // A target that is a directory must not gain an entry inside it.
        EXPECT_TRUE(std::filesystem::is_empty(scratch.at("dir")));
        EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"dir", "file"}));
    }
}

// In a child process: writes the picture with files limited to 4 KiB; 0 when that fails with io_failure.
int writeWithinFileSizeLimit(const std::string& path, const std::vector<std::uint16_t>& texels) {
    std::signal(SIGXFSZ, SIG_IGN);  // the failing write() then returns EFBIG
    // A 4096-byte soft and hard limit on any file this process writes. 64 × 64 texels of four
    // 2-byte samples are 32768 raw bytes, which the noise keeps from compressing below the limit.
    const rlimit limit{4096, 4096};
    // Exit codes: 3 when the limit cannot be set, 1 when the write succeeds anyway, 2 for a
    // failure with another code, and 0 only for the expected io_failure.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const p3_vulkan::Status s = p3_vulkan::writePngRgba16(path, 64, 64, texels);
    if (s) return 1;
    // Printed to stderr so that EXPECT_EXIT can match it against its regular expression.
    std::fprintf(stderr, "%s\n", s.error().message.c_str());
    return s.error().code == p3_vulkan::ErrorCode::io_failure ? 0 : 2;
}

// A write that fails half-way (the file-size limit stops root too): the old file stays whole. Run in a
// forked child, whose limit the rest of the suite does not share.
TEST(PngDeathTest, aFailedWriteLeavesTheOldFile) {
    const Scratch scratch;
    const std::string path = scratch.at("picture.png");
    writeText(path, "old picture");
    // Noise, so that the compressed picture is far larger than the limit.
    std::vector<std::uint16_t> texels(64 * 64 * 4);
    std::uint32_t state = 1;
    for (std::uint16_t& t : texels) {
        // A linear congruential step. The high bits taken modulo 0x3C00 (1 in the table above)
        // give non-negative halves below 1, so no sample is clamped.
        state = state * 1664525u + 1013904223u;
        t = static_cast<std::uint16_t>((state >> 16) % 0x3C00);
    }
    // EXPECT_EXIT runs the statement in a forked child and checks its exit code and stderr; the
    // file-size limit set there does not reach this process.
    EXPECT_EXIT(std::exit(writeWithinFileSizeLimit(path, texels)), ::testing::ExitedWithCode(0),
                "cannot write .*picture.png: File too large");
    // Back in the parent, the half-written attempt must have left the old contents and no
    // temporary.
    EXPECT_EQ(readText(path), "old picture");
    EXPECT_EQ(scratch.entries(), std::vector<std::string>{"picture.png"});
}

}  // namespace
