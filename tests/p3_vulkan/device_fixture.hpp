#pragma once
// The fixture of the device tests: a device with the validation layer on, and no validation message by the end
// of each test. Without a device the tests skip, unless P3_VULKAN_REQUIRE_DEVICE is set (as in CI): then they
// fail.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_vulkan/device.hpp"

namespace p3_test {

class ValidatedDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        auto made = p3_vulkan::Device::create({.validation = true, .device_name = {}});
        if (!made) {
            if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) {
                FAIL() << made.error().message;
            }
            GTEST_SKIP() << "no Vulkan device: " << made.error().message;
        }
        device.emplace(std::move(made).value());
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->validationMessageCount(), 0u) << device->firstValidationMessage();
        }
    }

    std::optional<p3_vulkan::Device> device;
};

/// `n` points with coordinates uniform in [-2, 2), the same for the same seed.
inline std::vector<p3_kernel::HomVec4> points(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<p3_kernel::HomVec4> p(n);
    for (p3_kernel::HomVec4& v : p) v = {u(rng), u(rng), u(rng), u(rng)};
    return p;
}

}  // namespace p3_test
