// Formats, buffer and image descriptors, and resource handles: the byte sizes
// a device would be told, the 32-bit limits of the P³ buffers, and the
// numbering of every enumeration.

#include "p3_rhi/format.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "p3_rhi/resources.hpp"

#include "enum_values.hpp"

namespace {

using rhi_test::numberedInOrder;
using rhi_test::oneByteEnum;

using p3_rhi::BufferDescriptor;
using p3_rhi::BufferId;
using p3_rhi::BufferType;
using p3_rhi::Format;
using p3_rhi::HeapType;
using p3_rhi::ImageDescriptor;
using p3_rhi::ImageDimension;
using p3_rhi::ImageId;
using p3_rhi::ImageUsage;

// Each of the four enumerations must have uint8_t as its underlying type.
static_assert(oneByteEnum<Format> && oneByteEnum<BufferType> && oneByteEnum<HeapType> && oneByteEnum<ImageDimension>);
// Lists the same 23 members as the size table below, in value order. Inserting a member anywhere
// but the end, or reordering members, fails this assertion.
static_assert(numberedInOrder({Format::undefined,
                               Format::r8_unorm,
                               Format::rg8_unorm,
                               Format::rgba8_unorm,
                               Format::rgba8_srgb,
                               Format::r16_float,
                               Format::rg16_float,
                               Format::rgba16_float,
                               Format::r32_float,
                               Format::rg32_float,
                               Format::rgb32_float,
                               Format::rgba32_float,
                               Format::r32_uint,
                               Format::rg32_uint,
                               Format::rgba32_uint,
                               Format::depth16_unorm,
                               Format::depth24_unorm_stencil8_uint,
                               Format::depth32_float,
                               Format::depth32_float_stencil8_uint,
                               Format::homvec4_f64,
                               Format::pgl4_f64,
                               Format::bgra8_unorm,
                               Format::bgra8_srgb}));
// The two P³ buffer types come after the four general ones, as values 4 and 5.
static_assert(numberedInOrder({BufferType::vertex, BufferType::index, BufferType::uniform, BufferType::storage,
                               BufferType::p3_positions, BufferType::p3_transforms}));
// device_local is 0, so a zero-initialised heap field means device-local.
static_assert(numberedInOrder({HeapType::device_local, HeapType::upload, HeapType::readback}));
// cube is value 3, after the three plain dimensions.
static_assert(numberedInOrder({ImageDimension::dim_1d, ImageDimension::dim_2d, ImageDimension::dim_3d,
                               ImageDimension::cube}));

// The boundary sizes are usable in constant expressions too.
static_assert(BufferDescriptor::initP3Positions(BufferDescriptor::MAX_P3_POSITIONS).size == 4'294'967'264u);
// 33,554,431 × 128 = 4,294,967,168, which is 128 below 2³². One more element would reach 2³² and
// wrap.
static_assert(BufferDescriptor::initP3Transforms(BufferDescriptor::MAX_P3_TRANSFORMS).size == 4'294'967'168u);

// Upper bounds for extents and counts at the 32-bit limit.
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// The largest uniform size, stored unchanged.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Only homvec4_f64 (32 = 4·8 bytes) and pgl4_f64 (128 = 16·8 bytes) count as P³.
TEST(Format, sizeAndP3OfEveryMember) {
    struct Row {
        const char* name;
        Format format;
        std::uint32_t size;
        bool is_p3;
    };
    // The rows cover the same members as the numbering assertion, so a new member must be added in
    // both places.
    const Row rows[] = {
        {"undefined", Format::undefined, 0, false},
        {"r8_unorm", Format::r8_unorm, 1, false},
        {"rg8_unorm", Format::rg8_unorm, 2, false},
        {"rgba8_unorm", Format::rgba8_unorm, 4, false},
        {"rgba8_srgb", Format::rgba8_srgb, 4, false},
        {"r16_float", Format::r16_float, 2, false},
        {"rg16_float", Format::rg16_float, 4, false},
        {"rgba16_float", Format::rgba16_float, 8, false},
        {"r32_float", Format::r32_float, 4, false},
        {"rg32_float", Format::rg32_float, 8, false},
        {"rgb32_float", Format::rgb32_float, 12, false},
        {"rgba32_float", Format::rgba32_float, 16, false},
        {"r32_uint", Format::r32_uint, 4, false},
        {"rg32_uint", Format::rg32_uint, 8, false},
        {"rgba32_uint", Format::rgba32_uint, 16, false},
        {"depth16_unorm", Format::depth16_unorm, 2, false},
        {"depth24_unorm_stencil8_uint", Format::depth24_unorm_stencil8_uint, 4, false},
        {"depth32_float", Format::depth32_float, 4, false},
        {"depth32_float_stencil8_uint", Format::depth32_float_stencil8_uint, 8, false},
        {"homvec4_f64", Format::homvec4_f64, 32, true},
        {"pgl4_f64", Format::pgl4_f64, 128, true},
        {"bgra8_unorm", Format::bgra8_unorm, 4, false},
        {"bgra8_srgb", Format::bgra8_srgb, 4, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p3_rhi::size(r.format), r.size);
        EXPECT_EQ(p3_rhi::isP3(r.format), r.is_p3);
    }
}

TEST(BufferDescriptor, constructorsAtTheirLimits) {
    struct Row {
        const char* name;
        BufferDescriptor actual;
        BufferDescriptor expected;
    };
    // The largest counts are the last ones whose byte size fits in 32 bits: 134,217,727 × 32 = 2³²
    // − 32. Uniform sizes are 64-bit and take any value up to U64_MAX. Fields in order are size,
    // stride, type, format, heap, dynamic.
    const Row rows[] = {
        {"positions, none",
         BufferDescriptor::initP3Positions(0),
         {0, 32, BufferType::p3_positions, Format::homvec4_f64, HeapType::device_local, true}},
        {"positions, one",
         BufferDescriptor::initP3Positions(1),
         {32, 32, BufferType::p3_positions, Format::homvec4_f64, HeapType::device_local, true}},
        {"positions, largest count",
         BufferDescriptor::initP3Positions(134'217'727),
         {4'294'967'264u, 32, BufferType::p3_positions, Format::homvec4_f64, HeapType::device_local, true}},
        {"transforms, none",
         BufferDescriptor::initP3Transforms(0),
         {0, 128, BufferType::p3_transforms, Format::pgl4_f64, HeapType::device_local, true}},
        {"transforms, one",
         BufferDescriptor::initP3Transforms(1),
         {128, 128, BufferType::p3_transforms, Format::pgl4_f64, HeapType::device_local, true}},
        {"transforms, largest count",
         BufferDescriptor::initP3Transforms(33'554'431),
         {4'294'967'168u, 128, BufferType::p3_transforms, Format::pgl4_f64, HeapType::device_local, true}},
        {"uniform, empty",
         BufferDescriptor::initUniform(0),
         {0, 0, BufferType::uniform, Format::undefined, HeapType::upload, true}},
        {"uniform, 1 TiB keeps all 64 bits",
         BufferDescriptor::initUniform(std::uint64_t{1} << 40),
         {1'099'511'627'776u, 0, BufferType::uniform, Format::undefined, HeapType::upload, true}},
        {"uniform, largest size",
         BufferDescriptor::initUniform(U64_MAX),
         {U64_MAX, 0, BufferType::uniform, Format::undefined, HeapType::upload, true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every field is compared one by one, so a failure names the exact member that differs.
        EXPECT_EQ(r.actual.size, r.expected.size);
        EXPECT_EQ(r.actual.stride, r.expected.stride);
        EXPECT_EQ(r.actual.type, r.expected.type);
        EXPECT_EQ(r.actual.format, r.expected.format);
        EXPECT_EQ(r.actual.heap, r.expected.heap);
        EXPECT_EQ(r.actual.dynamic, r.expected.dynamic);
        // The stride of a P³ buffer is the size of its element format.
        if (r.actual.format != Format::undefined) {
            EXPECT_EQ(r.actual.stride, p3_rhi::size(r.actual.format));
        }
    }
}

// Beyond the limits, count·size would wrap in 32 bits and describe a buffer too
// small for its elements; the program must stop instead.
TEST(BufferDescriptorDeathTest, countsBeyondTheLimitStopTheProgram) {
    // 134,217,728 = 2²⁷, and 2²⁷ × 32 = 2³², which would wrap to 0. The larger counts wrap as
    // well. The regex is matched against the dying process's stderr.
    for (const std::uint32_t count : {134'217'728u, 134'217'729u, 0x8000'0000u, U32_MAX}) {
        SCOPED_TRACE(count);
        EXPECT_DEATH((void)BufferDescriptor::initP3Positions(count),
                     "p3: precondition violated: BufferDescriptor::initP3Positions");
    }
    // 33,554,432 = 2²⁵, and 2²⁵ × 128 = 2³².
    for (const std::uint32_t count : {33'554'432u, 33'554'433u, 0x4000'0000u, U32_MAX}) {
        SCOPED_TRACE(count);
        EXPECT_DEATH((void)BufferDescriptor::initP3Transforms(count),
                     "p3: precondition violated: BufferDescriptor::initP3Transforms");
    }
}

// init2D stores the format, extent and usage as given. Depth, mip levels and array layers are 1,
// and the dimension is dim_2d.
TEST(ImageDescriptor, init2DStoresItsArgumentsAndOneOfEverythingElse) {
    struct Row {
        const char* name;
        Format format;
        std::uint32_t width;
        std::uint32_t height;
        // Raw flag bits; 255 sets all eight.
        std::uint8_t usage;
    };
    // The rows include a zero extent with an undefined format and a U32_MAX extent, so init2D
    // checks neither.
    const Row rows[] = {
        {"no usage flag", Format::rgba8_unorm, 640, 480, 0},
        {"every usage flag", Format::depth32_float, 1, 2, 255},
        {"a single high flag", Format::pgl4_f64, U32_MAX, U32_MAX, 0x80},
        {"empty image, undefined format", Format::undefined, 0, 0, 0x01},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // ImageUsage is built straight from the raw bits.
        const ImageDescriptor d = ImageDescriptor::init2D(r.format, r.width, r.height, ImageUsage{r.usage});
        EXPECT_EQ(d.width, r.width);
        EXPECT_EQ(d.height, r.height);
        EXPECT_EQ(d.depth, 1u);
        EXPECT_EQ(d.mip_levels, 1u);
        EXPECT_EQ(d.array_layers, 1u);
        EXPECT_EQ(d.dimension, ImageDimension::dim_2d);
        EXPECT_EQ(d.format, r.format);
        EXPECT_EQ(d.usage.bits, r.usage);
        // test(bit) must agree with the raw bits for each of the eight positions.
        for (unsigned bit = 0; bit < 8; ++bit) {
            EXPECT_EQ(d.usage.test(bit), ((r.usage >> bit) & 1u) != 0) << "bit " << bit;
        }
    }
}

// 149 = 128 + 16 + 4 + 1.
TEST(ImageDescriptor, p3RenderTargetIsInit2DWithUsage149) {
    // A zero extent and a U32_MAX width are accepted unchanged.
    const std::pair<std::uint32_t, std::uint32_t> extents[] = {{1920, 1080}, {0, 0}, {U32_MAX, 1}};
    for (const auto& [w, h] : extents) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const ImageDescriptor d = ImageDescriptor::initP3RenderTarget(w, h);
        // Compares the whole descriptor, so format rgba16_float and every one-valued field must
        // match too.
        EXPECT_TRUE(d == ImageDescriptor::init2D(Format::rgba16_float, w, h, ImageUsage{149}));
        // Bits 0, 2, 4 and 7 exactly.
        EXPECT_EQ(d.usage.bits, 0b1001'0101);
    }
}

// Handles compare by both id and generation.
TEST(ResourceHandles, invalidHandlesAreTheZeroInitialisedHandles) {
    // The invalid handle equals a value-initialised one.
    EXPECT_TRUE(ImageId::invalid() == ImageId{});
    EXPECT_EQ(ImageId::invalid().id, 0u);
    EXPECT_EQ(ImageId::invalid().generation, 0u);
    // For buffers the same holds in a constant expression.
    static_assert(BufferId::invalid() == BufferId{} && BufferId::invalid().id == 0 &&
                  BufferId::invalid().generation == 0);
    // A reused number with a newer generation is another resource.
    EXPECT_FALSE((ImageId{7, 1} == ImageId{7, 2}));
    // The same rule holds for buffer handles.
    EXPECT_FALSE((BufferId{7, 1} == BufferId{7, 2}));
    // Separate types, so one kind of handle cannot stand where the other is expected.
    static_assert(!std::is_same_v<BufferId, ImageId>);
}

}  // namespace
