// Presentation on a real window (under Xvfb in the test suite, on lavapipe's window-system support), with the
// validation layer on: every test ends without a validation message.
#include "p3_vulkan/swapchain.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory_resource>
#include <optional>
#include <thread>
#include <vector>

#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_window/window.hpp"

namespace {

using p3_vulkan::Device;
using p3_vulkan::ErrorCode;
using p3_vulkan::Swapchain;
using p3_vulkan::SwapchainFrame;

class SwapchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto window = p3_window::Window::create({"p3 swapchain test", 64, 48, true});
        if (!window) {
            if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) FAIL() << window.error().message;
            GTEST_SKIP() << window.error().message;
        }
        window_.emplace(std::move(window.value()));
        auto device = Device::create({.validation = true,
                                      .device_name = {},
                                      .frames_in_flight = 2,
                                      .pipeline_cache = {},
                                      .instance_extensions = p3_window::Window::instanceExtensions(),
                                      .presentation = true});
        ASSERT_TRUE(device) << device.error().message;
        device_.emplace(std::move(device.value()));
        auto chain = Swapchain::create(*device_, window_->surfaceSource(), {.format = p3_rhi::Format::bgra8_unorm});
        ASSERT_TRUE(chain) << chain.error().message;
        chain_.emplace(std::move(chain.value()));
    }

    void TearDown() override {
        if (device_) {
            EXPECT_EQ(device_->validationMessageCount(), 0u) << device_->firstValidationMessage();
        }
        chain_.reset();
        device_.reset();
        window_.reset();
    }

    SwapchainFrame acquire() {
        auto frame = chain_->acquire();
        EXPECT_TRUE(frame) << frame.error().message;
        EXPECT_TRUE(frame && frame.value().has_value());
        return frame && frame.value() ? *frame.value() : SwapchainFrame{};
    }

    // A frame that clears the image to (r, g, b) outside any pass.
    struct ClearFrame {
        std::array<p3_rhi::ImageId, 1> writes;
        std::array<p3_rhi::GpuCommand, 1> commands;
        p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        ClearFrame(p3_rhi::ImageId image, float r, float g, float b)
            : writes{image}, commands{p3_rhi::GpuCommand{p3_rhi::ClearCommand{image, r, g, b, 1.0f, 1.0f}}} {
            EXPECT_EQ(graph.addPass({"clear", {}, writes, commands, p3_rhi::PassType::clear}),
                      p3_rhi::AllocError::none);
        }
    };

    // The captured texels of a presented frame, as bytes blue, green, red, alpha.
    std::vector<std::byte> presentAndRead(const SwapchainFrame& frame, float r, float g, float b) {
        ClearFrame clear(frame.image, r, g, b);
        auto presented = chain_->present(clear.graph, true);
        EXPECT_TRUE(presented) << presented.error().message;
        std::vector<std::byte> texels(std::size_t{frame.width} * frame.height * 4);
        if (!presented || !presented.value().capture) return {};
        const auto read = device_->takeRead(*presented.value().capture, texels);
        EXPECT_TRUE(read) << read.error().message;
        return texels;
    }

    std::optional<p3_window::Window> window_;
    std::optional<Device> device_;
    std::optional<Swapchain> chain_;
};

TEST_F(SwapchainTest, framesAreDrawnCapturedAndPresentedWithFramesInFlight) {
    // More frames than images and frame slots, so semaphores and slots are reused.
    for (int k = 0; k < 12; ++k) {
        const SwapchainFrame frame = acquire();
        ASSERT_EQ(frame.width, 64u);
        ASSERT_EQ(frame.height, 48u);
        ASSERT_EQ(frame.format, p3_rhi::Format::bgra8_unorm);
        const float red = k % 2 == 0 ? 1.0f : 0.0f;
        const std::vector<std::byte> texels = presentAndRead(frame, red, 0.0f, 1.0f);
        ASSERT_EQ(texels.size(), 64u * 48u * 4u);
        const std::array<std::byte, 4> expected = {std::byte{255}, std::byte{0}, std::byte(k % 2 == 0 ? 255 : 0),
                                                   std::byte{255}};
        for (std::size_t p = 0; p < texels.size(); p += 4) {
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), texels.begin() + static_cast<std::ptrdiff_t>(p)))
                << "frame " << k << ", texel " << p / 4;
        }
    }
    EXPECT_EQ(chain_->generations(), 1u);
    EXPECT_GE(chain_->imageCount(), 1u);
}

TEST_F(SwapchainTest, misusesAreRefusedAndLoseNothing) {
    p3_rhi::FrameGraph empty = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    auto early = chain_->present(empty);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::invalid_command);

    const SwapchainFrame frame = acquire();
    // Acquiring again before presenting gives the same frame.
    const SwapchainFrame again = acquire();
    EXPECT_EQ(again.image, frame.image);

    // Outside present the image is not the caller's to draw into, read, or destroy.
    const std::array<p3_rhi::GpuCommand, 1> clear = {
        p3_rhi::GpuCommand{p3_rhi::ClearCommand{frame.image, 0, 0, 0, 1, 1}}};
    const auto submitted = device_->submit(clear);
    ASSERT_FALSE(submitted);
    EXPECT_EQ(submitted.error().code, ErrorCode::invalid_command);
    EXPECT_NE(submitted.error().message.find("Swapchain::present"), std::string::npos) << submitted.error().message;
    std::vector<std::byte> out(64 * 48 * 4);
    EXPECT_EQ(device_->readImage(frame.image, out).error().code, ErrorCode::invalid_command);
    EXPECT_EQ(device_->destroyImage(frame.image).error().code, ErrorCode::invalid_id);

    // A graph the device refuses leaves the frame acquired: presenting it again with a good one works.
    const auto stale = device_->createImage(
        p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::bgra8_unorm, 8, 8, p3_rhi::ImageUsage::color_attachment));
    ASSERT_TRUE(stale);
    ASSERT_TRUE(device_->destroyImage(stale.value()));
    ClearFrame bad(stale.value(), 0, 0, 0);
    const auto refused = chain_->present(bad.graph);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::stale_id);
    const std::vector<std::byte> texels = presentAndRead(frame, 0.0f, 1.0f, 0.0f);
    ASSERT_FALSE(texels.empty());
    EXPECT_EQ(texels[1], std::byte{255});  // green

    // The swapchain's images go with it.
    chain_.reset();
    const auto described = device_->describe(frame.image);
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code, ErrorCode::stale_id);
}

TEST_F(SwapchainTest, aResizedWindowGetsANewSwapchainOfItsSize) {
    (void)presentAndRead(acquire(), 1, 1, 1);
    window_->resize(40, 30);
    for (int k = 0; k < 200 && window_->drawableSize() != std::pair<std::uint32_t, std::uint32_t>{40, 30}; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p3_window::Window::pollEvents();
    }
    ASSERT_EQ(window_->drawableSize(), (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
    const SwapchainFrame frame = acquire();
    EXPECT_EQ(frame.width, 40u);
    EXPECT_EQ(frame.height, 30u);
    EXPECT_EQ(chain_->generations(), 2u);
    EXPECT_EQ(presentAndRead(frame, 0, 0, 0).size(), 40u * 30u * 4u);
}

TEST(Swapchain, aDeviceWithoutPresentationOrAWrongFormatIsRefused) {
    auto window = p3_window::Window::create({"p3 swapchain test", 32, 32, false});
    if (!window) {
        if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) FAIL() << window.error().message;
        GTEST_SKIP() << window.error().message;
    }
    auto headless = Device::create({});
    ASSERT_TRUE(headless) << headless.error().message;
    const auto refused = Swapchain::create(headless.value(), window.value().surfaceSource());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_descriptor);

    auto presenting = Device::create({.validation = false,
                                      .device_name = {},
                                      .frames_in_flight = 2,
                                      .pipeline_cache = {},
                                      .instance_extensions = p3_window::Window::instanceExtensions(),
                                      .presentation = true});
    ASSERT_TRUE(presenting) << presenting.error().message;
    const auto wrong =
        Swapchain::create(presenting.value(), window.value().surfaceSource(), {.format = p3_rhi::Format::rgba16_float});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, ErrorCode::invalid_descriptor);
    const auto unknown_extension = Device::create({.validation = false,
                                                   .device_name = {},
                                                   .frames_in_flight = 2,
                                                   .pipeline_cache = {},
                                                   .instance_extensions = {"VK_KHR_no_such_surface"},
                                                   .presentation = true});
    ASSERT_FALSE(unknown_extension);
    EXPECT_EQ(unknown_extension.error().code, ErrorCode::no_vulkan);
    EXPECT_NE(unknown_extension.error().message.find("VK_KHR_no_such_surface"), std::string::npos);
}

}  // namespace
