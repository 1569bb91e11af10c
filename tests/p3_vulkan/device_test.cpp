/*
 * Runs every kind of work the Vulkan device accepts (buffer and image creation, uploads, reads,
 * compute dispatches, clears and passes) and compares the results with the CPU kernels or with
 * exact expected bytes. Each DeviceTest gets a device with validation on. Its TearDown fails the
 * test if any validation message was raised, so a test that passes its own checks can still fail
 * there. Command lists go through submit, which either runs a whole list or refuses it with an
 * error code and a message; several tests check that a refused list leaves buffers and images
 * untouched. Device selection and lifetime tests make their own devices outside the fixture.
 */
#include "p3_vulkan/device.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "p3_kernel/batch.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "testing_hooks.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::BufferDescriptor;
using p3_rhi::BufferId;
using p3_rhi::GpuCommand;
using p3_vulkan::Device;
using p3_vulkan::ErrorCode;

// SPIR-V module words pulled in from a generated include, handed to createComputePipeline with one
// storage buffer then one uniform buffer binding.
constexpr std::uint32_t scale_values_spirv[] = {
#include "scale_values.spv.inc"
};
// SPIR-V module words for a shader that needs the Int64 capability; whether the pipeline can be
// made depends on the device's shaderInt64.
constexpr std::uint32_t int64_values_spirv[] = {
#include "int64_values_comp.spv.inc"
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A device with validation on. Without one, the test is skipped, unless the environment asks for a device
// (the README's test command does), where a skip would let a missing driver pass unnoticed.
std::optional<Device> makeDevice(const std::string& name = {}) {
    // Validation is always on here, so every device made through this helper also raises
    // validation messages the tests can count.
    p3_vulkan::Result<Device> made = Device::create({.validation = true, .device_name = name});
    if (made) return std::move(made).value();
    // With the variable set, a missing device adds a failure but still returns nullopt, so the
    // caller skips or stops as well.
    if (std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr) {
        ADD_FAILURE() << "no Vulkan device: " << made.error().message;
    }
    return std::nullopt;
}

// Fixture for tests that need one device; tests that need a second one call makeDevice themselves
// and check its messages explicitly.
class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        device = makeDevice();
        if (!device) GTEST_SKIP() << "no Vulkan device with validation";
    }
    void TearDown() override {
        if (device) {
            // Only this fixture's device is checked; a second device made inside a test must be
            // checked by that test.
            EXPECT_EQ(device->validationMessageCount(), 0u) << device->lastValidationMessage();
        }
    }

    // On failure this records a non-fatal failure and returns BufferId::invalid(), so the test
    // goes on and later commands on that id fail with invalid_id instead of crashing.
    BufferId buffer(const BufferDescriptor& d) {
        auto made = device->createBuffer(d);
        EXPECT_TRUE(made) << made.error().message;
        return made ? made.value() : BufferId::invalid();
    }
    // Reads count elements of T starting offset bytes into the buffer. On a failed read the vector
    // keeps its value-initialized zeros, so comparisons after it fail as well.
    template <class T>
    std::vector<T> read(BufferId id, std::size_t count, std::uint64_t offset = 0) {
        std::vector<T> out(count);
        const p3_vulkan::Status s = device->readBuffer(id, offset, std::as_writable_bytes(std::span(out)));
        EXPECT_TRUE(s) << s.error().message;
        return out;
    }

    // Empty only when SetUp skipped; TearDown relies on that to skip the validation check.
    std::optional<Device> device;
};

// Descriptor of a device-local storage buffer of count doubles with 8-byte stride. The count is
// widened before multiplying, so 1,000,000 gives 8,000,000 bytes; a count of 0 gives size 0, which
// createBuffer refuses as invalid_descriptor.
BufferDescriptor doubles(std::uint32_t count) {
    return {std::uint64_t{count} * 8,       8,    p3_rhi::BufferType::storage, p3_rhi::Format::undefined,
            p3_rhi::HeapType::device_local, false};
}

// Finite values across the range and the values where arithmetic has edges.
std::vector<HomVec4> testPoints(std::size_t count, std::uint64_t seed) {
    // One generator feeds the values, the exponents and the choices of specials, so a seed fixes
    // the whole point list.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-40, 40);
    const double specials[] = {
        0.0,   -0.0,    inf, -inf, nan, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
        1e300, -1e-300, 1.0};
    std::vector<HomVec4> points(count);
    for (std::size_t i = 0; i < count; ++i) {
        double c[4];
        for (double& x : c) {
            // A uniform value in [-1, 1) scaled by 2^e with e in [-40, 40], so magnitudes range
            // from about 2^-40 to 2^40.
            x = std::ldexp(u(rng), e(rng));
            // About one coordinate in 50 is replaced by one of the specials; the index takes a
            // further draw from the same generator.
            if (rng() % 50 == 0) x = specials[rng() % std::size(specials)];
        }
        points[i] = {c[0], c[1], c[2], c[3]};
    }
    return points;
}

bool sameBits(double a, double b) {
    // Any two NaNs count as equal whatever their payload or sign; otherwise the bit patterns must
    // match, so 0.0 and -0.0 differ.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Units in the last place between two doubles of the same sign (distances are never negative).
std::uint64_t ulps(double a, double b) {
    // Two NaNs are 0 apart; one NaN against a number gives the largest value, so it never counts
    // as a match.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : ~std::uint64_t{0};
    const auto x = std::bit_cast<std::int64_t>(a);
    const auto y = std::bit_cast<std::int64_t>(b);
    // For doubles of the same sign the integer bit patterns are ordered like the values, so their
    // difference counts representable doubles: 1.0 against the next double up gives 1.
    return static_cast<std::uint64_t>(x > y ? x - y : y - x);
}

// Checks the limits against the minimums Vulkan requires of every device.
TEST_F(DeviceTest, reportsItsNameAndLimits) {
    EXPECT_FALSE(device->name().empty());
    const p3_rhi::DeviceLimits& l = device->limits();
    EXPECT_GT(l.max_buffer_size, 0u);
    EXPECT_GE(l.max_storage_buffer_binding_size, 1u << 27);  // Vulkan's minimum is 2^27
    EXPECT_GE(l.max_compute_workgroups_per_dimension, 65535u);
    EXPECT_GE(l.max_image_dimension_2d, 4096u);
}

// vulkaninfo's `name = value` lines for the device called `device`: the first of each name in its section.
std::map<std::string, std::string> vulkaninfoOf(std::string_view device) {
    std::map<std::string, std::string> values;
    // stderr is discarded so that loader warnings don't end up in the parsed text.
    const std::string command = std::string(P3_VULKANINFO) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    std::string text;
    char chunk[4096];
    // Reads the whole output before parsing, in 4096-byte chunks until fread returns 0.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    // Sections start with a line "GPU<n>:"; a section is the device's once its deviceName matches.
    bool ours = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        // A line starting with "GPU" and ending with ':' opens a new section: if the previous
        // section was the device's, parsing stops; otherwise the values gathered so far belong to
        // another device and are dropped.
        if (line.rfind("GPU", 0) == 0 && !line.empty() && line.back() == ':') {
            if (ours) break;
            values.clear();
            continue;
        }
        // Only lines with " = " carry a value; other lines such as headings are skipped.
        const std::size_t equals = line.find(" = ");
        if (equals == std::string_view::npos) continue;
        // Strips spaces and tabs at both ends and a trailing '\r'; an all-blank part becomes the
        // empty string.
        const auto trimmed = [](std::string_view v) {
            const std::size_t first = v.find_first_not_of(" \t");
            const std::size_t last = v.find_last_not_of(" \t\r");
            return first == std::string_view::npos ? std::string() : std::string(v.substr(first, last - first + 1));
        };
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 3));
        // emplace leaves an existing key alone, so the first value of a name in the section wins.
        values.emplace(name, value);
        if (name == "deviceName" && value == device) ours = true;
    }
    return ours ? values : std::map<std::string, std::string>{};
}

// What numerics() reports is what the device declares, as vulkaninfo reads it: the three float controls for
// doubles, Int64 (enabled, so that Int64 shaders run) and the modes the built-in shaders declare.
TEST_F(DeviceTest, numericsReportWhatTheDeviceDeclaresAsVulkaninfoReadsIt) {
    // P3_VULKANINFO is the path to vulkaninfo found when the build was configured; empty means it
    // wasn't found.
    ASSERT_FALSE(std::string(P3_VULKANINFO).empty())
        << "vulkaninfo was not found when the build was configured: install it (Debian: vulkan-tools) and "
           "configure again";
    const std::map<std::string, std::string> info = vulkaninfoOf(device->name());
    ASSERT_FALSE(info.empty()) << P3_VULKANINFO << " printed no section for " << device->name();
    // Each missing flag adds a failure and reads as false.
    const auto flag = [&](const char* name) {
        const auto found = info.find(name);
        EXPECT_NE(found, info.end()) << "vulkaninfo prints no " << name;
        return found != info.end() && found->second == "true";
    };
    const p3_vulkan::Numerics& n = device->numerics();
    EXPECT_EQ(n.denorm_preserve_float64, flag("shaderDenormPreserveFloat64"));
    EXPECT_EQ(n.signed_zero_inf_nan_preserve_float64, flag("shaderSignedZeroInfNanPreserveFloat64"));
    EXPECT_EQ(n.rounding_mode_rte_float64, flag("shaderRoundingModeRTEFloat64"));
    EXPECT_EQ(n.shader_int64, flag("shaderInt64"));
    // A denormal or rounding mode of doubles alone needs modes set independently for every width.
    const bool independent_denormals =
        info.count("denormBehaviorIndependence") != 0 &&
        info.at("denormBehaviorIndependence") == "SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL";
    const bool independent_rounding = info.count("roundingModeIndependence") != 0 &&
                                      info.at("roundingModeIndependence") == "SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL";
    // Bit 1 is denormal preserve, 2 signed zero/inf/NaN preserve, 4 round-to-nearest-even. The
    // denormal and rounding bits also need full independence. A device with all three float64
    // controls but only partial rounding independence gives 1 | 2 = 3, so modes_declared is false.
    const std::uint32_t modes = (n.denorm_preserve_float64 && independent_denormals ? 1u : 0u) |
                                (n.signed_zero_inf_nan_preserve_float64 ? 2u : 0u) |
                                (n.rounding_mode_rte_float64 && independent_rounding ? 4u : 0u);
    EXPECT_EQ(p3_vulkan::DeviceTesting::float64Modes(*device), modes);
    EXPECT_EQ(n.modes_declared, modes == 7u);

    // Where the device has Int64, a shader using it is made and computes exactly.
    const p3_vulkan::BindingKind kinds[] = {p3_vulkan::BindingKind::storage_buffer};
    const auto pipeline = device->createComputePipeline(int64_values_spirv, kinds);
    // Without Int64 the pipeline must be refused, and its message must name the capability.
    if (!n.shader_int64) {
        ASSERT_FALSE(pipeline);
        EXPECT_NE(pipeline.error().message.find("Int64"), std::string::npos) << pipeline.error().message;
        return;
    }
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    const std::vector<std::uint64_t> in = {0, 1, 0xFFFF'FFFFull, 0x5555'5555'5555'5555ull, ~std::uint64_t{0}};
    // Five 64-bit values in one storage buffer bound at binding 0 through BindUniformCommand.
    const BufferId values = buffer({in.size() * 8, 8, p3_rhi::BufferType::storage, p3_rhi::Format::undefined,
                                    p3_rhi::HeapType::device_local, false});
    ASSERT_TRUE(device->writeBuffer(values, 0, std::as_bytes(std::span(in))));
    // One workgroup only; this expects the shader to cover all five values within it.
    const GpuCommand commands[] = {{p3_rhi::BindUniformCommand{values, 0, in.size() * 8, 0}},
                                   {p3_rhi::DispatchCommand{pipeline.value(), 1, 1, 1}}};
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    const std::vector<std::uint64_t> out = read<std::uint64_t>(values, in.size());
    // Expected values wrap modulo 2^64: 1 gives 3 + 2^40, and ~0 times 3 wraps to 2^64 - 3 before
    // 2^40 is added.
    for (std::size_t k = 0; k < in.size(); ++k) EXPECT_EQ(out[k], in[k] * 3 + (std::uint64_t{1} << 40)) << k;
}

TEST(DeviceSelection, aNameNoDeviceHasIsRefusedNamingWhatEachLacks) {
    // Validation is off, since this test only needs the selection to fail.
    const auto made = Device::create({.validation = false, .device_name = "no such device 7f3a"});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::no_suitable_device);
    // The message must repeat the requested name so a user can see which name matched nothing.
    EXPECT_NE(made.error().message.find("no such device 7f3a"), std::string::npos) << made.error().message;
}

// Compares raw bytes, so the sign of zero, infinities and NaN payloads have to survive the upload
// and the read.
TEST_F(DeviceTest, uploadsArriveByteForByte) {
    const std::vector<HomVec4> points = testPoints(1000, 1);
    std::vector<PGL4> transforms(3);
    for (std::size_t k = 0; k < transforms.size(); ++k) {
        // Three matrices take 48 x coordinates from the first points, so they hold specials as
        // well.
        for (std::size_t i = 0; i < 16; ++i) transforms[k].data[i] = points[k * 16 + i].x;
    }
    transforms[2].data[5] = std::bit_cast<double>(0x7ff4000000000123ull);  // a signalling NaN's payload
    const BufferId p = buffer(BufferDescriptor::initP3Positions(1000));
    const BufferId t = buffer(BufferDescriptor::initP3Transforms(3));
    const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{p, points}},
                                   {p3_rhi::P3UploadPgl4Command{t, transforms}}};
    ASSERT_TRUE(device->submit(commands));
    const auto back_points = read<HomVec4>(p, points.size());
    const auto back_transforms = read<PGL4>(t, transforms.size());
    EXPECT_EQ(std::memcmp(back_points.data(), points.data(), points.size() * sizeof(HomVec4)), 0);
    EXPECT_EQ(std::memcmp(back_transforms.data(), transforms.data(), transforms.size() * sizeof(PGL4)), 0);
    // A range from the middle.
    const auto middle = read<HomVec4>(p, 2, 500 * sizeof(HomVec4));
    EXPECT_EQ(std::memcmp(middle.data(), &points[500], 2 * sizeof(HomVec4)), 0);
}

TEST_F(DeviceTest, transformIsBitForBitTheKernelsOnAMillionPoints) {
    constexpr std::uint32_t n = 1'000'000;
    const std::vector<HomVec4> points = testPoints(n, 2);
    // A row of zeros tests the sum's +0.0 start; the other rows mix scales so that the order of the sum shows.
    const PGL4 m = PGL4::fromRowMajor(
        {{{1.0 / 3.0, 1e16, -1e16, 0.3}, {0.0, -0.0, 0.0, -0.0}, {7.0, -1.0 / 7.0, 0.2, 1e8}, {0.5, 0.25, 3.3, -2.2}}});
    std::vector<HomVec4> expected(n);
    // The CPU kernel's results are the reference the GPU output must match bit for bit.
    p3_kernel::transformPoints(m, points, expected);

    const BufferId matrix = buffer(BufferDescriptor::initP3Transforms(1));
    const BufferId in = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId out = buffer(BufferDescriptor::initP3Positions(n));
    // Bindings 0, 1 and 2 hold the matrix, the input points and the output points; each point is
    // 32 bytes, so each points binding covers n * 32 bytes.
    const GpuCommand commands[] = {
        {p3_rhi::P3UploadPgl4Command{matrix, std::span(&m, 1)}},
        {p3_rhi::P3UploadPositionsCommand{in, points}},
        {p3_rhi::BindUniformCommand{matrix, 0, sizeof(PGL4), 0}},
        {p3_rhi::BindUniformCommand{in, 0, std::uint64_t{n} * 32, 1}},
        {p3_rhi::BindUniformCommand{out, 0, std::uint64_t{n} * 32, 2}},
        {p3_rhi::DispatchCommand{device->transformPipeline(), (n + 63) / 64, 1, 1}},
    };
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    const auto actual = read<HomVec4>(out, n);
    std::size_t mismatches = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const HomVec4& a = actual[i];
        const HomVec4& e = expected[i];
        if (!(sameBits(a.x, e.x) && sameBits(a.y, e.y) && sameBits(a.z, e.z) && sameBits(a.w, e.w))) {
            // Only the first three differing points are named, so a broken shader doesn't flood
            // the log; the total is checked below.
            if (++mismatches <= 3) ADD_FAILURE() << "point " << i << " differs";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(DeviceTest, distancesAreTheKernelsBitForBitOnAMillionPairs) {
    constexpr std::uint32_t n = 1'000'000;
    std::vector<HomVec4> a = testPoints(n, 3);
    std::vector<HomVec4> b = testPoints(n, 4);
    // Nearly parallel, antipodal, and zero pairs, where the clamp and the acos near 0 and 1 decide.
    std::mt19937_64 rng(5);
    // Every 7th pair is changed. i = 7 becomes nearly parallel with t = 2^-k for k in [0, 51].
    // Indices divisible by 21 become antipodal, and by 77 a zero vector, which overrides the
    // others; i = 0 is a zero pair.
    for (std::uint32_t i = 0; i < n; i += 7) {
        const double t = std::ldexp(1.0, -static_cast<int>(rng() % 52));
        b[i] = {a[i].x * (1 + t), a[i].y, a[i].z - t, a[i].w};
        if (i % 3 == 0) b[i] = {-a[i].x, -a[i].y, -a[i].z, -a[i].w};
        if (i % 11 == 0) b[i] = {0.0, 0.0, 0.0, 0.0};
    }
    std::vector<double> expected(n);
    // The kernel's distances are the reference; any bit difference fails except that two NaNs
    // match.
    p3_kernel::fsDistances(a, b, expected);

    const BufferId pa = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId pb = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId results = buffer(doubles(n));
    const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{pa, a}},
                                   {p3_rhi::P3UploadPositionsCommand{pb, b}},
                                   {p3_rhi::P3ComputeFsDistanceCommand{pa, pb, results, n}}};
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    const auto actual = read<double>(results, n);
    std::size_t differing = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The hexfloat output shows exactly which bits differ between the two results.
        if (ulps(actual[i], expected[i]) != 0 && ++differing <= 3) {
            ADD_FAILURE() << "pair " << i << ": " << std::hexfloat << actual[i] << " against " << expected[i];
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(DeviceTest, aUsersComputePipelineRunsOverP3Buffers) {
    const p3_vulkan::BindingKind kinds[] = {p3_vulkan::BindingKind::storage_buffer,
                                            p3_vulkan::BindingKind::uniform_buffer};
    // The binding kinds follow the order of the shader's bindings: storage at 0, uniform at 1.
    const auto pipeline = device->createComputePipeline(scale_values_spirv, kinds);
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    // The values are the coordinates of points uploaded as positions; the factor is the first double of a
    // uniform buffer filled through a positions upload as well.
    const std::vector<HomVec4> points = {{1, 2, 3, 4}, {-0.5, 0.25, 1e308, -0.0}};
    const HomVec4 factor{3.0, 0, 0, 0};
    // Two points are eight doubles (64 bytes); the uniform buffer holds one point, and only its
    // first double is used as the factor.
    const BufferId values = buffer(BufferDescriptor::initP3Positions(2));
    const BufferId uniform = buffer(BufferDescriptor::initP3Positions(1));
    const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{values, points}},
                                   {p3_rhi::P3UploadPositionsCommand{uniform, std::span(&factor, 1)}},
                                   {p3_rhi::BindUniformCommand{values, 0, 64, 0}},
                                   {p3_rhi::BindUniformCommand{uniform, 0, 32, 1}},
                                   {p3_rhi::DispatchCommand{pipeline.value(), 1, 1, 1}}};
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    const auto back = read<HomVec4>(values, 2);
    // Every coordinate is multiplied by the factor 3.
    EXPECT_EQ(back[0], (HomVec4{3, 6, 9, 12}));
    EXPECT_EQ(back[1].x, -1.5);
    // 1e308 times 3 overflows to infinity, and -0.0 times 3 keeps its negative sign; both show the
    // shader's doubles keep IEEE behaviour.
    EXPECT_EQ(back[1].z, inf);
    EXPECT_TRUE(std::signbit(back[1].w));
}

TEST_F(DeviceTest, aDestroyedBufferIdNeverReachesTheNextBuffer) {
    const BufferId first = buffer(BufferDescriptor::initP3Positions(4));
    ASSERT_TRUE(device->destroyBuffer(first));
    const BufferId second = buffer(BufferDescriptor::initP3Positions(4));
    // The freed slot is reused with a new generation, so the old id is told apart from the new
    // buffer by generation alone.
    EXPECT_EQ(first.id, second.id) << "the slot is reused";
    EXPECT_NE(first.generation, second.generation);
    // The stale id is refused both when described and when destroyed again, and the live buffer
    // with the same slot is unaffected.
    EXPECT_EQ(device->describe(first).error().code, ErrorCode::stale_id);
    EXPECT_EQ(device->destroyBuffer(first).error().code, ErrorCode::stale_id);
    EXPECT_TRUE(device->describe(second));
}

TEST_F(DeviceTest, imagesFromDescriptorsWithGenerations) {
    using p3_rhi::ImageDescriptor;
    using p3_rhi::ImageUsage;
    const auto target = device->createImage(ImageDescriptor::initP3RenderTarget(640, 480));
    ASSERT_TRUE(target) << target.error().message;
    // describe must return the exact descriptor the image was made from.
    EXPECT_EQ(device->describe(target.value()).value(), ImageDescriptor::initP3RenderTarget(640, 480));
    const auto depth = device->createImage(
        ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 640, 480, ImageUsage::depth_stencil_attachment));
    ASSERT_TRUE(depth) << depth.error().message;

    ASSERT_TRUE(device->destroyImage(target.value()));
    const auto again = device->createImage(ImageDescriptor::initP3RenderTarget(16, 16));
    ASSERT_TRUE(again);
    // Images reuse slots like buffers; the old id then reads as stale_id, while the invalid id
    // reads as invalid_id.
    EXPECT_EQ(again.value().id, target.value().id) << "the slot is reused";
    EXPECT_EQ(device->describe(target.value()).error().code, ErrorCode::stale_id);
    EXPECT_EQ(device->destroyImage(target.value()).error().code, ErrorCode::stale_id);
    EXPECT_EQ(device->describe(p3_rhi::ImageId::invalid()).error().code, ErrorCode::invalid_id);

    // One past the largest 2D dimension must give limit_exceeded rather than invalid_descriptor.
    const std::uint32_t too_wide = device->limits().max_image_dimension_2d + 1;
    const struct {
        const char* name;
        ImageDescriptor d;
        ErrorCode code;
    } refused[] = {
        {"zero width", ImageDescriptor::initP3RenderTarget(0, 4), ErrorCode::invalid_descriptor},
        {"wider than the device allows", ImageDescriptor::initP3RenderTarget(too_wide, 4), ErrorCode::limit_exceeded},
        {"points are not texels", ImageDescriptor::init2D(p3_rhi::Format::homvec4_f64, 4, 4, ImageUsage::sampled),
         ErrorCode::invalid_descriptor},
        {"no format", ImageDescriptor::init2D(p3_rhi::Format::undefined, 4, 4, ImageUsage::sampled),
         ErrorCode::invalid_descriptor},
    };
    for (const auto& r : refused) {
        const auto made = device->createImage(r.d);
        ASSERT_FALSE(made) << r.name;
        EXPECT_EQ(made.error().code, r.code) << r.name << ": " << made.error().message;
    }
}

// Half floats as rgba16_float stores them.
constexpr std::uint16_t half_quarter = 0x3400, half_half = 0x3800, half_one = 0x3C00, half_two = 0x4000;

// Colour images are rgba16_float, so each texel is four 16-bit halves, and depth images are read
// as 32-bit floats.
TEST_F(DeviceTest, clearsAndPassesReachTheImages) {
    using p3_rhi::ImageDescriptor;
    const p3_rhi::ImageId color = device->createImage(ImageDescriptor::initP3RenderTarget(8, 4)).value();
    const p3_rhi::ImageId other = device->createImage(ImageDescriptor::initP3RenderTarget(8, 4)).value();
    const p3_rhi::ImageId depth =
        device
            ->createImage(ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 8, 4,
                                                  p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    const p3_rhi::ImageId colors[] = {color};
    const p3_rhi::ImageId both[] = {other, color};
    // Cleared outside a pass, then inside one with the depth attachment, then a second pass that keeps what the
    // first wrote and clears only its other attachment.
    const GpuCommand commands[] = {
        {p3_rhi::ClearCommand{color, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f}},
        {p3_rhi::ClearCommand{depth, 0, 0, 0, 0, 0.75f}},
        {p3_rhi::BeginPassCommand{colors, depth}},
        {p3_rhi::ClearCommand{color, 0.25f, 0.5f, 1.0f, 2.0f, 0.5f}},
        {p3_rhi::EndPassCommand{}},
        {p3_rhi::BeginPassCommand{both, std::nullopt}},
        {p3_rhi::ClearCommand{other, 2.0f, 1.0f, 0.5f, 0.25f, 0.0f}},
        {p3_rhi::EndPassCommand{}},
    };
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;

    std::vector<std::uint16_t> texels(8 * 4 * 4);
    ASSERT_TRUE(device->readImage(color, std::as_writable_bytes(std::span(texels))));
    // All 32 texels of the 8x4 image must hold (0.25, 0.5, 1, 2), not the earlier clear to 1.
    for (std::size_t t = 0; t < 32; ++t) {
        ASSERT_EQ(texels[t * 4 + 0], half_quarter) << "texel " << t;
        ASSERT_EQ(texels[t * 4 + 1], half_half) << "texel " << t;
        ASSERT_EQ(texels[t * 4 + 2], half_one) << "texel " << t;
        ASSERT_EQ(texels[t * 4 + 3], half_two) << "texel " << t;
    }
    ASSERT_TRUE(device->readImage(other, std::as_writable_bytes(std::span(texels))));
    // Texel 0 of other holds (2, 1, 0.5, 0.25): the red half is 2 and the alpha half is 0.25.
    EXPECT_EQ(texels[0], half_two);
    EXPECT_EQ(texels[3], half_quarter);
    std::vector<float> depths(8 * 4);
    ASSERT_TRUE(device->readImage(depth, std::as_writable_bytes(std::span(depths))));
    EXPECT_EQ(depths.front(), 0.5f);
    EXPECT_EQ(depths.back(), 0.5f);
    // The wrong size is refused rather than truncated.
    std::vector<float> short_read(3);
    // The depth image needs 32 floats; a 3-float span must be refused with invalid_command.
    EXPECT_EQ(device->readImage(depth, std::as_writable_bytes(std::span(short_read))).error().code,
              ErrorCode::invalid_command);
}

TEST_F(DeviceTest, aRefusedPassChangesNothing) {
    using p3_rhi::ImageDescriptor;
    const p3_rhi::ImageId color = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    const p3_rhi::ImageId small = device->createImage(ImageDescriptor::initP3RenderTarget(2, 2)).value();
    const p3_rhi::ImageId sampled_only =
        device->createImage(ImageDescriptor::init2D(p3_rhi::Format::rgba8_unorm, 4, 4, p3_rhi::ImageUsage::sampled))
            .value();
    const p3_rhi::ImageId depth =
        device
            ->createImage(ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 4, 4,
                                                  p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    // Made and destroyed at once, so its id is stale for the cases below.
    const p3_rhi::ImageId stale = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    ASSERT_TRUE(device->destroyImage(stale));
    // color now holds 1.0 in every channel; each refused list starts with clear_black, so a texel
    // of 0 afterwards would show the list ran in part.
    ASSERT_TRUE(device->submit(std::vector<GpuCommand>{{p3_rhi::ClearCommand{color, 1, 1, 1, 1, 0}}}));
    const BufferId points = buffer(BufferDescriptor::initP3Positions(1));
    const HomVec4 p{1, 2, 3, 4};

    const p3_rhi::ImageId just_color[] = {color};
    const p3_rhi::ImageId mixed_sizes[] = {color, small};
    const p3_rhi::ImageId not_attachable[] = {sampled_only};
    const p3_rhi::ImageId depth_as_color[] = {depth};
    const p3_rhi::ImageId stale_color[] = {stale};
    const p3_rhi::ImageId twice[] = {color, color};
    const GpuCommand open{p3_rhi::BeginPassCommand{just_color, std::nullopt}};
    const GpuCommand close{p3_rhi::EndPassCommand{}};
    const GpuCommand clear_black{p3_rhi::ClearCommand{color, 0, 0, 0, 0, 0}};
    const struct {
        const char* name;
        std::vector<GpuCommand> list;
        const char* words;
    } cases[] = {
        {"a pass left open", {clear_black, open}, "ends inside the pass begun at command 1"},
        {"a pass inside a pass", {clear_black, open, open, close}, "already open"},
        {"attachments of different sizes",
         {clear_black, {p3_rhi::BeginPassCommand{mixed_sizes, std::nullopt}}, close},
         "differ in size"},
        {"an image made without color_attachment usage",
         {clear_black, {p3_rhi::BeginPassCommand{not_attachable, std::nullopt}}, close},
         "color_attachment"},
        {"a depth image as a colour attachment",
         {clear_black, {p3_rhi::BeginPassCommand{depth_as_color, std::nullopt}}, close},
         "depth format"},
        {"a colour image as the depth attachment",
         {clear_black, {p3_rhi::BeginPassCommand{just_color, color}}, close},
         "not a depth format"},
        {"a stale attachment",
         {clear_black, {p3_rhi::BeginPassCommand{stale_color, std::nullopt}}, close},
         "destroyed"},
        {"an image attached twice", {clear_black, {p3_rhi::BeginPassCommand{twice, std::nullopt}}, close}, "twice"},
        {"a stale image cleared", {clear_black, {p3_rhi::ClearCommand{stale, 0, 0, 0, 0, 0}}}, "destroyed"},
        {"an upload inside a pass",
         {clear_black, open, {p3_rhi::P3UploadPositionsCommand{points, std::span(&p, 1)}}, close},
         "inside a pass"},
        {"clearing an image that is not attached",
         {clear_black, open, {p3_rhi::ClearCommand{small, 0, 0, 0, 0, 0}}, close},
         "colour attachments"},
    };
    // Every case is checked the same way: refused, message naming the reason, and color's first
    // texel still 1.0.
    for (const auto& c : cases) {
        const p3_vulkan::Status s = device->submit(c.list);
        ASSERT_FALSE(s) << c.name;
        EXPECT_NE(s.error().message.find(c.words), std::string::npos) << c.name << ": " << s.error().message;
        std::vector<std::uint16_t> texels(4 * 4 * 4);
        ASSERT_TRUE(device->readImage(color, std::as_writable_bytes(std::span(texels))));
        EXPECT_EQ(texels[0], half_one) << c.name << ": the refused list cleared the image";
    }
}

TEST(DeviceSelection, theEnvironmentChoosesWhenTheOptionsDoNot) {
    // The environment variable names the device only because the options leave device_name empty.
    ASSERT_EQ(setenv("P3_VULKAN_DEVICE", "no such device 91c2", 1), 0);
    const auto made = Device::create({});
    // Unset before any assertion can return early, so a failure here doesn't leave the variable
    // set for later tests.
    unsetenv("P3_VULKAN_DEVICE");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::no_suitable_device);
    EXPECT_NE(made.error().message.find("no such device 91c2"), std::string::npos) << made.error().message;
}

TEST_F(DeviceTest, descriptorsBeyondTheDeviceAreRefused) {
    BufferDescriptor huge = doubles(1);
    // One byte over the device's limit gives limit_exceeded; a zero size gives invalid_descriptor.
    huge.size = device->limits().max_buffer_size + 1;
    EXPECT_EQ(device->createBuffer(huge).error().code, ErrorCode::limit_exceeded);
    EXPECT_EQ(device->createBuffer(doubles(0)).error().code, ErrorCode::invalid_descriptor);
    // Three words can't form a valid SPIR-V module, so the pipeline is refused before any shader
    // is built.
    const std::uint32_t not_spirv[] = {1, 2, 3};
    EXPECT_EQ(device->createComputePipeline(not_spirv, {}).error().code, ErrorCode::invalid_descriptor);
}

// Each list below is refused as a whole: the valid upload at its start must not happen either.
TEST_F(DeviceTest, aRefusedListChangesNothing) {
    // A second device supplies a buffer id and a pipeline id this device must reject as belonging
    // to another device.
    std::optional<Device> other = makeDevice();
    ASSERT_TRUE(other);
    const BufferId target = buffer(BufferDescriptor::initP3Positions(4));
    const BufferId small = buffer(BufferDescriptor::initP3Positions(2));
    const BufferId results = buffer(doubles(4));
    const BufferId stale = buffer(BufferDescriptor::initP3Positions(4));
    ASSERT_TRUE(device->destroyBuffer(stale));
    const BufferId foreign = other->createBuffer(BufferDescriptor::initP3Positions(4)).value();
    const BufferId transforms = buffer(BufferDescriptor::initP3Transforms(1));

    const std::vector<HomVec4> before = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}};
    // target starts holding before, and each case checks it still does.
    ASSERT_TRUE(device->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{target, before}}}));
    const std::vector<HomVec4> after = {{9, 9, 9, 9}, {8, 8, 8, 8}, {7, 7, 7, 7}, {6, 6, 6, 6}};
    // The first command of every case list; it is valid on its own, so a change to target shows
    // the list ran in part.
    const GpuCommand overwrite{p3_rhi::P3UploadPositionsCommand{target, after}};

    const std::vector<HomVec4> five(5);
    const PGL4 identity = PGL4::identity();
    p3_rhi::GraphicsPipelineDescriptor geodesics;
    geodesics.type = p3_rhi::PipelineType::p3_projective;
    geodesics.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    // A graphics pipeline id, used to check that Dispatch refuses a pipeline of the wrong kind.
    const p3_rhi::PipelineId projective = device->createProjectivePipeline(geodesics).value();
    const struct {
        const char* name;
        GpuCommand bad;
        ErrorCode code;
        const char* words;
    } cases[] = {
        {"stale id", {p3_rhi::P3UploadPositionsCommand{stale, before}}, ErrorCode::stale_id, "destroyed"},
        {"foreign id", {p3_rhi::P3UploadPositionsCommand{foreign, before}}, ErrorCode::invalid_id, "another device"},
        {"invalid id",
         {p3_rhi::P3UploadPositionsCommand{BufferId::invalid(), before}},
         ErrorCode::invalid_id,
         "invalid"},
        {"oversized upload", {p3_rhi::P3UploadPositionsCommand{small, five}}, ErrorCode::invalid_command, "exceed"},
        {"upload of the wrong format",
         {p3_rhi::P3UploadPgl4Command{target, std::span(&identity, 1)}},
         ErrorCode::invalid_command,
         "pgl4_f64"},
        {"count past a buffer",
         {p3_rhi::P3ComputeFsDistanceCommand{target, small, results, 4}},
         ErrorCode::invalid_command,
         "exceed"},
        {"results in a positions buffer",
         {p3_rhi::P3ComputeFsDistanceCommand{target, target, target, 1}},
         ErrorCode::invalid_command,
         "results"},
        {"missing pipeline",
         {p3_rhi::DispatchCommand{p3_rhi::PipelineId::compute(0), 1, 1, 1}},
         ErrorCode::invalid_id,
         "invalid pipeline"},
        {"a graphics id never handed out",
         {p3_rhi::DispatchCommand{p3_rhi::PipelineId::graphics(1), 1, 1, 1}},
         ErrorCode::invalid_id,
         "another device"},
        {"a graphics pipeline dispatched",
         {p3_rhi::DispatchCommand{projective, 1, 1, 1}},
         ErrorCode::invalid_command,
         "cannot be dispatched"},
        {"pipeline of another device",
         {p3_rhi::DispatchCommand{other->transformPipeline(), 1, 1, 1}},
         ErrorCode::invalid_id,
         "another device"},
        {"unbound binding",
         {p3_rhi::DispatchCommand{device->transformPipeline(), 1, 1, 1}},
         ErrorCode::invalid_command,
         "not bound"},
        {"binding past the buffer",
         {p3_rhi::BindUniformCommand{transforms, 64, 128, 0}},
         ErrorCode::invalid_command,
         "runs past"},
        {"a draw outside a pass", {p3_rhi::DrawCommand{}}, ErrorCode::invalid_command, "inside a pass"},
        {"a vertex buffer offset past its end",
         {p3_rhi::BindVertexBufferCommand{target, 4096}},
         ErrorCode::invalid_command,
         "past the buffer's end"},
        {"end_pass without a pass", {p3_rhi::EndPassCommand{}}, ErrorCode::invalid_command, "no pass"},
    };
    for (const auto& c : cases) {
        // The bad command is always second, so every message must name command 1.
        const GpuCommand list[] = {overwrite, c.bad};
        const p3_vulkan::Status s = device->submit(list);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().code, c.code) << c.name << ": " << s.error().message;
        EXPECT_NE(s.error().message.find("command 1 ("), std::string::npos) << c.name << ": " << s.error().message;
        EXPECT_NE(s.error().message.find(c.words), std::string::npos) << c.name << ": " << s.error().message;
        EXPECT_EQ(read<HomVec4>(target, 4), before) << c.name << ": the refused list wrote";
    }
    // An empty list is refused too, rather than being accepted as doing nothing.
    const p3_vulkan::Status empty = device->submit({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, ErrorCode::invalid_command);
    // Five doubles (40 bytes) from offset 100 would end at 140, past target's 128 bytes.
    std::vector<double> too_far(5);
    EXPECT_EQ(device->readBuffer(target, 100, std::as_writable_bytes(std::span(too_far))).error().code,
              ErrorCode::invalid_command);
    // The fixture's TearDown checks only its own device, so the second device's messages are
    // checked here.
    EXPECT_EQ(other->validationMessageCount(), 0u) << other->lastValidationMessage();
}

TEST(DeviceLifetime, severalDevicesLiveAndDieInAnyOrder) {
    std::optional<Device> a = makeDevice();
    std::optional<Device> b = makeDevice();
    if (!a || !b) GTEST_SKIP() << "no Vulkan device with validation";
    const BufferId in_a = a->createBuffer(BufferDescriptor::initP3Positions(8)).value();
    const BufferId in_b = b->createBuffer(BufferDescriptor::initP3Positions(8)).value();
    // Buffer ids from two devices don't share a value, which is what lets a device reject a
    // foreign id.
    EXPECT_NE(in_a.id, in_b.id);
    // Destroying a first with a buffer still alive must not disturb b, and must raise no
    // validation message on b.
    a.reset();  // with its buffer still alive
    const std::vector<HomVec4> points(8, HomVec4{1, 2, 3, 4});
    EXPECT_TRUE(b->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{in_b, points}}}));
    EXPECT_EQ(b->validationMessageCount(), 0u) << b->lastValidationMessage();
}

}  // namespace
