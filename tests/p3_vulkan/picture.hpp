#pragma once
// Pictures read back from the device, as the pixel tests compare them. A failed comparison writes the expected
// and actual pictures and their difference as PNGs into the test's working directory and names them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "p3_vulkan/png.hpp"

namespace p3_test {

// An image read back: four half floats a texel, rows from the top.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint16_t> texels;

    [[nodiscard]] std::size_t at(std::uint32_t x, std::uint32_t y) const { return (std::size_t{y} * width + x) * 4; }
    [[nodiscard]] bool lit(std::uint32_t x, std::uint32_t y) const { return texels[at(x, y) + 3] != 0; }
    [[nodiscard]] std::uint16_t red(std::uint32_t x, std::uint32_t y) const { return texels[at(x, y)]; }
};

[[nodiscard]] inline float halfToFloat(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa == 0 ? sign * INFINITY : NAN;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

[[nodiscard]] inline std::uint16_t floatToHalf(float f) {
    // Only for the values the difference images hold: finite, in [0, 1].
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 0x3c00;
    int e = 0;
    const float m = std::frexp(f, &e);  // f = m · 2^e, m in [0.5, 1)
    if (e < -13) return static_cast<std::uint16_t>(std::lround(std::ldexp(f, 24)));
    return static_cast<std::uint16_t>(((e + 14) << 10) | (std::lround(std::ldexp(m, 11)) - 1024));
}

// Writes name.expected.png, name.actual.png and name.diff.png (the largest channel difference of each pixel,
// as grey, scaled so that the largest difference is white).
inline std::string writeComparison(const Picture& expected, const Picture& actual, const std::string& name) {
    Picture diff{actual.width, actual.height, std::vector<std::uint16_t>(actual.texels.size(), 0)};
    float largest = 0.0f;
    std::vector<float> d(std::size_t{actual.width} * actual.height, 0.0f);
    for (std::size_t p = 0; p < d.size(); ++p) {
        for (std::size_t c = 0; c < 4; ++c) {
            d[p] = std::max(d[p],
                            std::fabs(halfToFloat(expected.texels[p * 4 + c]) - halfToFloat(actual.texels[p * 4 + c])));
        }
        largest = std::max(largest, d[p]);
    }
    for (std::size_t p = 0; p < d.size(); ++p) {
        const std::uint16_t g = floatToHalf(largest > 0.0f ? d[p] / largest : 0.0f);
        diff.texels[p * 4] = diff.texels[p * 4 + 1] = diff.texels[p * 4 + 2] = g;
        diff.texels[p * 4 + 3] = 0x3c00;
    }
    std::string written;
    const std::pair<const char*, const Picture*> files[] = {
        {".expected.png", &expected}, {".actual.png", &actual}, {".diff.png", &diff}};
    for (const auto& [suffix, picture] : files) {
        const std::string path = name + suffix;
        if (p3_vulkan::writePngRgba16(path, picture->width, picture->height, picture->texels)) written += " " + path;
    }
    return written;
}

// Bit for bit, or the first differing texel and the files written to look at.
inline testing::AssertionResult samePicture(const Picture& expected, const Picture& actual,
                                            const std::string& name = {}) {
    if (expected.width != actual.width || expected.height != actual.height) {
        return testing::AssertionFailure() << "the pictures differ in size";
    }
    for (std::size_t k = 0; k < expected.texels.size(); ++k) {
        if (expected.texels[k] != actual.texels[k]) {
            const auto pixel = static_cast<std::uint32_t>(k / 4);
            auto failure = testing::AssertionFailure()
                           << "first difference at pixel (" << pixel % expected.width << ", " << pixel / expected.width
                           << ") channel " << k % 4 << ": expected " << expected.texels[k] << ", actual "
                           << actual.texels[k];
            if (!name.empty()) failure << "; written:" << writeComparison(expected, actual, name);
            return failure;
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace p3_test
