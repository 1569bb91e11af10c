#pragma once
// The fixture of the device tests: a device with the validation layer on, and no validation message by the end
// of each test. Without a device the tests skip, unless P3_VULKAN_REQUIRE_DEVICE is set (as in CI): then they
// fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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

}  // namespace p3_test
