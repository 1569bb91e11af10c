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
#include "swapchain_testing.hpp"
#include "testing_hooks.hpp"

namespace {

// Distance commands over a million points in the long work of the resize test: a few seconds on lavapipe.
constexpr std::size_t long_work_repeats = 12;

using p3_vulkan::Device;
using p3_vulkan::ErrorCode;
using p3_vulkan::Swapchain;
using p3_vulkan::SwapchainFrame;
using p3_vulkan::SwapchainTesting;

class SwapchainTest : public ::testing::Test {
protected:
    // Each test gets its own 64×48 window, a validating device with two frames in flight that can
    // present, and a bgra8_unorm swapchain on that window. All three are held in optionals so that
    // SetUp can stop before any one of them exists, and TearDown can release them in a chosen
    // order.
    void SetUp() override {
        auto window = p3_window::Window::create({"p3 swapchain test", 64, 48, true});
        if (!window) {
            // Only the presence of P3_VULKAN_REQUIRE_DEVICE is checked. When it is set, a machine
            // that cannot open a window fails the test instead of skipping it.
            if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) FAIL() << window.error().message;
            GTEST_SKIP() << window.error().message;
        }
        window_.emplace(std::move(window.value()));
        // The window's instance extensions and presentation = true are both required here. The
        // last test shows Swapchain::create refusing a device built without presentation.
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

    // The validation count is read while the device still exists. If SetUp stopped before the
    // device was made, device_ is empty and that check is skipped.
    void TearDown() override {
        if (device_) {
            EXPECT_EQ(device_->validationMessageCount(), 0u) << device_->firstValidationMessage();
        }
        // The releases run in reverse of SetUp: the chain goes while its device and the window
        // whose surface it uses still exist. The device goes before the window.
        chain_.reset();
        device_.reset();
        window_.reset();
    }

    // chain_->acquire yields either an error, no frame (out of date), or a frame. This helper
    // records a failure for either non-frame case and returns a default SwapchainFrame so the
    // caller can go on. The out-of-date tests call chain_->acquire directly because there an empty
    // result is expected.
    SwapchainFrame acquire() {
        auto frame = chain_->acquire();
        EXPECT_TRUE(frame) << frame.error().message;
        EXPECT_TRUE(frame && frame.value().has_value());
        return frame && frame.value() ? *frame.value() : SwapchainFrame{};
    }

    // A frame that clears the image to (r, g, b) outside any pass.
    struct ClearFrame {
        // writes and commands are declared before graph. They are therefore built before the pass
        // that names them and destroyed after the graph.
        std::array<p3_rhi::ImageId, 1> writes;
        std::array<p3_rhi::GpuCommand, 1> commands;
        // The process-wide new_delete_resource backs the graph, so a ClearFrame needs no arena of
        // its own.
        p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
        ClearFrame(p3_rhi::ImageId image, float r, float g, float b)
            : writes{image}, commands{p3_rhi::GpuCommand{p3_rhi::ClearCommand{image, r, g, b, 1.0f, 1.0f}}} {
            EXPECT_EQ(graph.addPass({"clear", {}, writes, commands, p3_rhi::PassType::clear}),
                      p3_rhi::AllocError::none);
        }
    };

    // Whether every captured texel of a frame cleared to (r, g, b) as bytes is that colour.
    bool presentsAs(const SwapchainFrame& frame, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // The bytes become floats by dividing by 255: 255 gives 1.0f and 0 gives 0.0f. The tests
        // pass only 0 and 255, so an exact byte comparison can hold.
        const std::vector<std::byte> texels = presentAndRead(frame, r / 255.0f, g / 255.0f, b / 255.0f);
        // An empty vector from presentAndRead (present failed or no capture) fails here, as does
        // any other size. For 64×48 the only accepted size is 12288 bytes.
        if (texels.size() != std::size_t{frame.width} * frame.height * 4) return false;
        // The byte order blue, green, red, alpha follows bgra8_unorm. Alpha is 255 because
        // ClearFrame clears with alpha 1.0.
        const std::array<std::byte, 4> expected = {std::byte{b}, std::byte{g}, std::byte{r}, std::byte{255}};
        // The check walks 4 bytes per texel, reports the first mismatching texel as p / 4 with the
        // frame size, and stops there.
        for (std::size_t p = 0; p < texels.size(); p += 4) {
            if (!std::equal(expected.begin(), expected.end(), texels.begin() + static_cast<std::ptrdiff_t>(p))) {
                ADD_FAILURE() << "texel " << p / 4 << " of " << frame.width << "×" << frame.height;
                return false;
            }
        }
        return true;
    }

    // The captured texels of a presented frame, as bytes blue, green, red, alpha.
    std::vector<std::byte> presentAndRead(const SwapchainFrame& frame, float r, float g, float b) {
        ClearFrame clear(frame.image, r, g, b);
        // The true argument asks present for a capture. Without one, or on failure, an empty
        // vector comes back, so callers can tell failure by emptiness.
        auto presented = chain_->present(clear.graph, true);
        EXPECT_TRUE(presented) << presented.error().message;
        std::vector<std::byte> texels(std::size_t{frame.width} * frame.height * 4);
        if (!presented || !presented.value().capture) return {};
        // The capture is a pending read of the device and is taken once, into a buffer of width ×
        // height × 4 bytes.
        const auto read = device_->takeRead(*presented.value().capture, texels);
        EXPECT_TRUE(read) << read.error().message;
        return texels;
    }

    // The declaration order window, device, chain means default destruction would also release the
    // chain first.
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
        // The colour alternates so a stale capture shows. Even frames clear to (1, 0, 1), giving
        // bytes 255, 0, 255, 255. Odd frames clear to (0, 0, 1), giving 255, 0, 0, 255.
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
    // One generation means twelve frames at a fixed size never made the swapchain again.
    EXPECT_EQ(chain_->generations(), 1u);
    EXPECT_GE(chain_->imageCount(), 1u);
}

TEST_F(SwapchainTest, misusesAreRefusedAndLoseNothing) {
    p3_rhi::FrameGraph empty = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    // Presenting with no frame acquired is refused as invalid_command.
    auto early = chain_->present(empty);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, ErrorCode::invalid_command);

    const SwapchainFrame frame = acquire();
    // Acquiring again before presenting gives the same frame.
    const SwapchainFrame again = acquire();
    // Holding an unpresented frame, a second acquire hands back the same image rather than taking
    // another.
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
    // Destroying a swapchain image through the device is refused with invalid_id, unlike drawing
    // or reading, which give invalid_command.
    EXPECT_EQ(device_->destroyImage(frame.image).error().code, ErrorCode::invalid_id);

    // A graph the device refuses leaves the frame acquired: presenting it again with a good one works.
    const auto stale = device_->createImage(
        p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::bgra8_unorm, 8, 8, p3_rhi::ImageUsage::color_attachment));
    ASSERT_TRUE(stale);
    // The image is destroyed at once, so its id is stale when the graph names it. The refused
    // present must leave the frame acquired, and the next presentAndRead on that same frame shows
    // this.
    ASSERT_TRUE(device_->destroyImage(stale.value()));
    ClearFrame bad(stale.value(), 0, 0, 0);
    const auto refused = chain_->present(bad.graph);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::stale_id);
    const std::vector<std::byte> texels = presentAndRead(frame, 0.0f, 1.0f, 0.0f);
    ASSERT_FALSE(texels.empty());
    // Byte 1 of the first texel is green in blue, green, red, alpha order.
    EXPECT_EQ(texels[1], std::byte{255});  // green

    // The swapchain's images go with it.
    chain_.reset();
    // Once the chain is reset, the id of its image is stale to the device.
    const auto described = device_->describe(frame.image);
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code, ErrorCode::stale_id);
}

TEST_F(SwapchainTest, aResizedWindowGetsANewSwapchainOfItsSize) {
    (void)presentAndRead(acquire(), 1, 1, 1);
    window_->resize(40, 30);
    // This waits up to 200 × 10 ms, about two seconds, for the window system to report the new
    // drawable size.
    for (int k = 0; k < 200 && window_->drawableSize() != std::pair<std::uint32_t, std::uint32_t>{40, 30}; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p3_window::Window::pollEvents();
    }
    ASSERT_EQ(window_->drawableSize(), (std::pair<std::uint32_t, std::uint32_t>{40, 30}));
    const SwapchainFrame frame = acquire();
    EXPECT_EQ(frame.width, 40u);
    EXPECT_EQ(frame.height, 30u);
    // The first acquire at the new size made the second generation.
    EXPECT_EQ(chain_->generations(), 2u);
    EXPECT_EQ(presentAndRead(frame, 0, 0, 0).size(), 40u * 30u * 4u);
}

TEST_F(SwapchainTest, outOfDateAnyNumberOfTimesGivesNoFrameAndANewSwapchainAtTheNextAcquire) {
    ASSERT_TRUE(presentsAs(acquire(), 255, 0, 0));
    // As during a live resize: the window system says out of date at every acquire for a while.
    SwapchainTesting::outOfDate(*chain_, 3);
    // Each of these acquires succeeds with no frame rather than failing.
    for (int k = 0; k < 3; ++k) {
        auto none = chain_->acquire();
        ASSERT_TRUE(none) << "acquire " << k << ": " << none.error().message;
        EXPECT_FALSE(none.value().has_value()) << "acquire " << k;
    }
    // Tracing the generations: the first acquire above is out of date, and the second and third
    // remake the swapchain (generations 2 and 3) and are out of date again. This acquire remakes
    // it a third time, giving generation 4, and returns a frame.
    const SwapchainFrame frame = acquire();
    // Made again at each acquire after an out-of-date one.
    EXPECT_EQ(chain_->generations(), 4u);
    EXPECT_TRUE(presentsAs(frame, 0, 255, 0));
}

TEST_F(SwapchainTest, aFailedRecreationIsAnErrorLeavesNothingAndTheNextAcquireTriesAgain) {
    const SwapchainFrame first = acquire();
    ASSERT_TRUE(presentsAs(first, 0, 0, 255));
    // The first acquire after this meets out of date and returns no frame. The second tries to
    // make the swapchain again and fails with out_of_memory.
    SwapchainTesting::outOfDate(*chain_, 1);
    SwapchainTesting::failNextCreation(*chain_);
    auto none = chain_->acquire();
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none.value().has_value());
    auto failed = chain_->acquire();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::out_of_memory) << failed.error().message;
    // Cleanly empty: no images, no size, and the old images' ids are stale.
    EXPECT_EQ(chain_->imageCount(), 0u);
    EXPECT_EQ(chain_->extent(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    const auto described = device_->describe(first.image);
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code, ErrorCode::stale_id);
    p3_rhi::FrameGraph empty = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    // With no frame acquired, present is again invalid_command.
    EXPECT_EQ(chain_->present(empty).error().code, ErrorCode::invalid_command);
    // The next acquire makes a swapchain again; frames work as before.
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(presentsAs(acquire(), 255, 255, 0)) << "frame " << k;
    // The failed creation does not count as a generation, so the one good recreation makes two.
    EXPECT_EQ(chain_->generations(), 2u);
    EXPECT_EQ(chain_->extent(), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
}

TEST_F(SwapchainTest, aLostDeviceIsAnErrorValueFromEveryCall) {
    const SwapchainFrame frame = acquire();
    // After the device is lost, present fails with device_failure. The resize that would make the
    // next acquire remake the swapchain still ends in device_failure.
    p3_vulkan::DeviceTesting::loseDevice(*device_);
    ClearFrame clear(frame.image, 1, 0, 0);
    const auto presented = chain_->present(clear.graph, true);
    ASSERT_FALSE(presented);
    EXPECT_EQ(presented.error().code, ErrorCode::device_failure);
    window_->resize(40, 30);
    p3_window::Window::pollEvents();
    const auto acquired = chain_->acquire();
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().code, ErrorCode::device_failure);
    chain_.reset();  // and destruction does not throw
}

TEST_F(SwapchainTest, captureIsWholeUnderAnotherWindow) {
    // A window on top of the swapchain's: the captured image still holds every pixel drawn.
    auto cover = p3_window::Window::create({"p3 covering window", 64, 48, false});
    ASSERT_TRUE(cover) << cover.error().message;
    for (int k = 0; k < 10; ++k) {
        p3_window::Window::pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(presentsAs(acquire(), 0, 255, 255)) << "frame " << k;
    // The chain reports that its images were not clipped while covered.
    EXPECT_FALSE(SwapchainTesting::clipped(*chain_));
}

TEST_F(SwapchainTest, aResizeWaitsOnlyForTheFramesOfTheOldImages) {
    ASSERT_TRUE(presentsAs(acquire(), 255, 0, 255));
    // Long work of the queue after the frame, unrelated to the window: distances, again and again.
    constexpr std::uint32_t n = 1 << 20;
    // One million positions, all (0.5, 0.5, 0.5, 0.5), and a storage buffer of 8 bytes per point
    // feed twelve distance commands.
    const auto positions = device_->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(n));
    ASSERT_TRUE(positions) << positions.error().message;
    const auto results = device_->createBuffer(p3_rhi::BufferDescriptor{
        8ull * n, 8, p3_rhi::BufferType::storage, p3_rhi::Format::undefined, p3_rhi::HeapType::device_local, false});
    ASSERT_TRUE(results) << results.error().message;
    std::vector<p3_kernel::HomVec4> points(n, p3_kernel::HomVec4::init(0.5, 0.5, 0.5, 0.5));
    const std::array<p3_rhi::GpuCommand, 1> upload = {
        p3_rhi::GpuCommand{p3_rhi::P3UploadPositionsCommand{positions.value(), points}}};
    ASSERT_TRUE(device_->submit(upload));
    const std::vector<p3_rhi::GpuCommand> work(
        long_work_repeats, p3_rhi::GpuCommand{p3_rhi::P3ComputeFsDistanceCommand{positions.value(), positions.value(),
                                                                                 results.value(), n}});
    // The work goes on the queue asynchronously after the presented frame and touches no swapchain
    // image.
    const auto long_work = device_->submitAsync(work);
    ASSERT_TRUE(long_work) << long_work.error().message;

    window_->resize(40, 30);
    for (int k = 0; k < 200 && window_->drawableSize() != std::pair<std::uint32_t, std::uint32_t>{40, 30}; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p3_window::Window::pollEvents();
    }
    const SwapchainFrame frame = acquire();
    EXPECT_EQ(chain_->generations(), 2u);
    const auto done = device_->isDone(long_work.value());
    ASSERT_TRUE(done) << done.error().message;
    // The work is still running after the resize's acquire, so making generation 2 did not wait
    // for the whole queue.
    EXPECT_FALSE(done.value()) << "the new swapchain waited for work that never drew into the old images";
    EXPECT_TRUE(presentsAs(frame, 0, 0, 0));
    // The test waits for the long work, so nothing is in flight when TearDown releases the chain
    // and device.
    ASSERT_TRUE(device_->wait(long_work.value()));
}

// There is no fixture here: a device built with default options cannot present, so
// Swapchain::create refuses it as invalid_descriptor.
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
    // A presenting device still refuses a swapchain format of rgba16_float.
    const auto wrong =
        Swapchain::create(presenting.value(), window.value().surfaceSource(), {.format = p3_rhi::Format::rgba16_float});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, ErrorCode::invalid_descriptor);
    // An instance extension the driver lacks fails device creation with no_vulkan, and the message
    // names that extension.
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
