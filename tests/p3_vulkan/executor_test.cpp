// The executor as an engine uses it: limits refused before the device sees them, failures that leave every
// tracked state as it was, a lost device that stays lost, frames in flight, shared and destroyable pipelines.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "p3_kernel/batch.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "testing_hooks.hpp"

namespace {

constexpr std::uint32_t scale_values_spirv[] = {
#include "scale_values.spv.inc"
};
constexpr std::uint32_t flat_vert_spirv[] = {
#include "flat_vert.spv.inc"
};
constexpr std::uint32_t flat_frag_spirv[] = {
#include "flat_frag.spv.inc"
};
constexpr std::uint32_t inputs_vert_spirv[] = {
#include "inputs_vert.spv.inc"
};
constexpr std::uint32_t store_frag_spirv[] = {
#include "store_frag.spv.inc"
};
constexpr std::uint32_t storage_positions_spirv[] = {
#include "storage_positions_vert.spv.inc"
};

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::BufferDescriptor;
using p3_rhi::BufferId;
using p3_rhi::GpuCommand;
using p3_rhi::ImageDescriptor;
using p3_vulkan::Device;
using p3_vulkan::ErrorCode;

class ExecutorTest : public p3_test::ValidatedDeviceTest {
protected:
    // Creates a buffer and records a non-fatal failure with the device's message if creation
    // fails. The test then carries on with BufferId::invalid(), so later commands that use that id
    // fail on their own instead of this helper stopping the test.
    BufferId buffer(const BufferDescriptor& d) {
        auto made = device->createBuffer(d);
        EXPECT_TRUE(made) << made.error().message;
        return made ? made.value() : BufferId::invalid();
    }
    template <class T>
    std::vector<T> read(BufferId id, std::size_t count) {
        std::vector<T> out(count);
        const p3_vulkan::Status s = device->readBuffer(id, 0, std::as_writable_bytes(std::span(out)));
        EXPECT_TRUE(s) << s.error().message;
        return out;
    }
};

// Builds a descriptor for a device-local storage buffer of size bytes. A stride of 0 and an
// undefined format are the defaults for untyped data such as uniform blocks or raw results.
BufferDescriptor bytes(std::uint64_t size, std::uint64_t stride = 0,
                       p3_rhi::Format format = p3_rhi::Format::undefined) {
    return {size, stride, p3_rhi::BufferType::storage, format, p3_rhi::HeapType::device_local, false};
}

using p3_test::points;

// Compares raw bytes rather than doubles, so 0.0 and -0.0 count as different. A bit-for-bit match
// with the CPU kernel needs exactly that.
bool sameBits(const HomVec4& a, const HomVec4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Command lists at and past each of the device's limits: each refused with the class, index, kind and reason,
// before anything reaches the device.
TEST_F(ExecutorTest, listsPastTheDevicesLimitsAreRefusedBeforeTheDeviceSeesThem) {
    // Every case is built from the limits this device reports, so each list sits just past this
    // device's own bounds rather than past fixed numbers.
    const p3_rhi::DeviceLimits& l = device->limits();
    const BufferId positions = buffer(BufferDescriptor::initP3Positions(64));
    // Eight bytes in pgl4_f64 format is less than one PGL4, which is what the first case relies
    // on.
    const BufferId tiny_transform = buffer(bytes(8, 0, p3_rhi::Format::pgl4_f64));
    const BufferId transform = buffer(BufferDescriptor::initP3Transforms(1));
    const BufferId indices = buffer(bytes(64, 4, p3_rhi::Format::r32_uint));
    // The buffer is 256 bytes larger than the uniform binding range. A binding of max + 16
    // therefore fits inside the buffer, and only the range limit can refuse it.
    const BufferId big_uniform = buffer(bytes(l.max_uniform_buffer_binding_size + 256));
    const BufferId values = buffer(bytes(1024));
    // Positions past one storage binding, where the device can make such a buffer at all.
    const std::uint64_t past_range = l.max_storage_buffer_binding_size + 32;
    // The positions use a 32-byte stride, one homvec4_f64 each. If this device cannot make a
    // buffer larger than its storage binding range, the second case cannot be built, so the test
    // stops here rather than failing that case for the wrong reason.
    ASSERT_LE(past_range, l.max_buffer_size) << "this device cannot hold positions past its binding range";
    const BufferId huge_positions = buffer(bytes(past_range, 32, p3_rhi::Format::homvec4_f64));

    p3_rhi::GraphicsPipelineDescriptor geodesic;
    geodesic.type = p3_rhi::PipelineType::p3_projective;
    geodesic.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    geodesic.depth_format = p3_rhi::Format::undefined;
    // A projective geodesic pipeline with no depth attachment, used by the first two cases. The
    // call to value() assumes that creation succeeds.
    const p3_rhi::PipelineId projective = device->createProjectivePipeline(geodesic).value();
    const p3_vulkan::BindingKind scale_kinds[] = {p3_vulkan::BindingKind::storage_buffer,
                                                  p3_vulkan::BindingKind::uniform_buffer};
    // The scale pipeline has a storage buffer at binding 0 and a uniform buffer at binding 1. The
    // last case binds 5, which this pipeline does not have.
    const p3_rhi::PipelineId scale = device->createComputePipeline(scale_values_spirv, scale_kinds).value();
    p3_rhi::GraphicsPipelineDescriptor flat;
    flat.depth_format = p3_rhi::Format::undefined;
    const p3_vulkan::BindingKind flat_kinds[] = {p3_vulkan::BindingKind::uniform_buffer};
    const p3_rhi::PipelineId user =
        device->createGraphicsPipeline(flat, {flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, flat_kinds})
            .value();
    // 65,536 bytes at a stride of 4096 × 4 = 16,384 bytes holds four vertices. The stride is meant
    // to be above the device's vertex stride limit.
    const BufferId wide_vertices = buffer(bytes(1 << 16, 4096 * 4));
    // A 4-byte stride against the rg32_float attribute, which the expected message gives as 8
    // bytes.
    const BufferId narrow_vertices = buffer(bytes(64, 4));
    const BufferId color = buffer(bytes(256));
    const p3_rhi::ImageId target[] = {device->createImage(ImageDescriptor::initP3RenderTarget(8, 8)).value()};

    // Shared pass brackets for the draw cases. Each draw sits between them, which is why those
    // cases expect the refusal at index 1 or 2 and not 0.
    const GpuCommand open{p3_rhi::BeginPassCommand{target, std::nullopt}};
    const GpuCommand close{p3_rhi::EndPassCommand{}};
    // The work-group case dispatches one more than this in z.
    const std::uint32_t groups = l.max_compute_workgroups_per_dimension;
    // Each case gives the list to submit, the index of the command expected to be refused, the
    // error code, and words the message must contain.
    const struct {
        const char* name;
        std::vector<GpuCommand> list;
        std::size_t index;
        ErrorCode code;
        const char* words;
    } cases[] = {
        {"a projective draw with an 8-byte pgl4_f64 buffer",
         {open, {p3_rhi::DrawCommand{projective, {}, indices, tiny_transform, positions, 2, 1}}, close},
         1,
         ErrorCode::invalid_command,
         "less than one PGL4"},
        {"a projective draw whose positions are larger than a storage binding",
         {open, {p3_rhi::DrawCommand{projective, {}, indices, transform, huge_positions, 2, 1}}, close},
         1,
         ErrorCode::limit_exceeded,
         "storage binding range"},
        {"a vertex stride above the device's limit",
         {{p3_rhi::BindUniformCommand{color, 0, 16, 0}},
          open,
          {p3_rhi::DrawCommand{user, wide_vertices, indices, {}, {}, 3, 1}},
          close},
         2,
         ErrorCode::limit_exceeded,
         "vertex stride"},
        {"a vertex stride smaller than the pipeline's attribute",
         {{p3_rhi::BindUniformCommand{color, 0, 16, 0}},
          open,
          {p3_rhi::DrawCommand{user, narrow_vertices, indices, {}, {}, 3, 1}},
          close},
         2,
         ErrorCode::invalid_command,
         "stride of 4 bytes is smaller than the pipeline's vertex attribute of 8 bytes"},
        {"a uniform binding above the device's range",
         {{p3_rhi::BindUniformCommand{values, 0, 1024, 0}},
          {p3_rhi::BindUniformCommand{big_uniform, 0, l.max_uniform_buffer_binding_size + 16, 1}},
          {p3_rhi::DispatchCommand{scale, 1, 1, 1}}},
         2,
         ErrorCode::limit_exceeded,
         "uniform binding range"},
        {"a misaligned uniform offset",
         {{p3_rhi::BindUniformCommand{values, 0, 1024, 0}},
          {p3_rhi::BindUniformCommand{big_uniform, 4, 16, 1}},
          {p3_rhi::DispatchCommand{scale, 1, 1, 1}}},
         2,
         ErrorCode::invalid_command,
         "not a multiple"},
        {"work groups past the device's count",
         {{p3_rhi::BindUniformCommand{values, 0, 1024, 0}},
          {p3_rhi::BindUniformCommand{big_uniform, 0, 16, 1}},
          {p3_rhi::DispatchCommand{scale, 1, 1, groups + 1}}},
         2,
         ErrorCode::limit_exceeded,
         "work groups in z"},
        {"the built-in distance pipeline, never handed out",
         {{p3_rhi::DispatchCommand{p3_rhi::PipelineId::compute(device->transformPipeline().number - 1), 1, 1, 1}}},
         0,
         ErrorCode::invalid_id,
         "never handed out"},
        {"a binding the pipeline does not have",
         {{p3_rhi::BindUniformCommand{values, 0, 1024, 0}},
          {p3_rhi::BindUniformCommand{big_uniform, 0, 16, 1}},
          {p3_rhi::BindUniformCommand{values, 0, 16, 5}},
          {p3_rhi::DispatchCommand{scale, 1, 1, 1}}},
         3,
         ErrorCode::invalid_command,
         "binding 5"},
    };
    // Each list must fail with its code. Its message must start with "command <index> (", which is
    // what rfind at position 0 tests. It must contain the case's words. The validation layer must
    // have logged nothing, which shows the refusal came before any call reached the device.
    for (const auto& c : cases) {
        const p3_vulkan::Status s = device->submit(c.list);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().code, c.code) << c.name << ": " << s.error().message;
        const std::string at = "command " + std::to_string(c.index) + " (";
        EXPECT_EQ(s.error().message.rfind(at, 0), 0u) << c.name << ": " << s.error().message;
        EXPECT_NE(s.error().message.find(c.words), std::string::npos) << c.name << ": " << s.error().message;
        EXPECT_EQ(device->validationMessageCount(), 0u) << c.name << ": " << device->firstValidationMessage();
    }

    // A cube image must have square faces and six layers a cube.
    const auto cube = device->createImage(
        {16, 8, 1, 1, 1, p3_rhi::ImageDimension::cube, p3_rhi::Format::rgba8_unorm, p3_rhi::ImageUsage::sampled});
    // Faces of 16 × 8 are not square, so creation is refused as an invalid descriptor rather than
    // left to the driver.
    ASSERT_FALSE(cube);
    EXPECT_EQ(cube.error().code, ErrorCode::invalid_descriptor);
    // A buffer descriptor with a format outside the enumeration.
    EXPECT_EQ(device->createBuffer(bytes(64, 0, static_cast<p3_rhi::Format>(200))).error().code,
              ErrorCode::invalid_descriptor);
}

// The module with its LocalSize execution mode set to x × y × 1.
std::vector<std::uint32_t> withLocalSize(std::span<const std::uint32_t> spirv, std::uint32_t x, std::uint32_t y) {
    // Edits a copy, so the compiled-in array stays unchanged for other tests.
    std::vector<std::uint32_t> module(spirv.begin(), spirv.end());
    // glslang declares the size again as a WorkgroupSize built-in, which overrides the mode: that goes.
    for (std::size_t at = 5; at < module.size() && (module[at] >> 16) != 0; at += module[at] >> 16) {
        // In SPIR-V the first word of each instruction holds its word count in the upper 16 bits
        // and its opcode in the lower 16. The walk starts after the 5-word header, and a zero
        // count stops it, since advancing by zero would never end. A match is a 4-word decoration
        // carrying the built-in the trailing comment names. Its 4 words are erased and the walk
        // ends, so at most one such decoration is removed.
        if (module[at] == (4u << 16 | 71) && module[at + 2] == 11 && module[at + 3] == 25) {  // BuiltIn WorkgroupSize
            module.erase(module.begin() + static_cast<std::ptrdiff_t>(at),
                         module.begin() + static_cast<std::ptrdiff_t>(at) + 4);
            break;
        }
    }
    // This second walk runs after the erase has shifted the later instructions. It overwrites the
    // x and y operands of every LocalSize execution mode, and z keeps the value the module was
    // compiled with.
    for (std::size_t at = 5; at < module.size() && (module[at] >> 16) != 0; at += module[at] >> 16) {
        if ((module[at] & 0xFFFF) == 16 && module[at + 2] == 17) {  // OpExecutionMode LocalSize
            module[at + 3] = x;
            module[at + 4] = y;
        }
    }
    return module;
}

// Pipelines the device cannot run as asked, each refused at creation with the reason (the device's own limit or
// format feature by its Vulkan name), before the driver or the layer sees them.
TEST_F(ExecutorTest, pipelinesTheDeviceCannotRunAreRefusedWithTheReason) {
    using p3_vulkan::BindingKind;
    // Binding-kind lists for the pipelines below. The storage-positions vertex shader needs the
    // second list, which has a storage buffer at binding 1.
    const BindingKind scale_kinds[] = {BindingKind::storage_buffer, BindingKind::uniform_buffer};
    const BindingKind color_kinds[] = {BindingKind::uniform_buffer};
    const BindingKind color_and_storage[] = {BindingKind::uniform_buffer, BindingKind::storage_buffer};
    p3_rhi::GraphicsPipelineDescriptor flat;
    flat.depth_format = p3_rhi::Format::undefined;
    // A copy of the flat descriptor that blends into an r32_uint target, which the device cannot
    // blend.
    p3_rhi::GraphicsPipelineDescriptor blend_uint = flat;
    blend_uint.color_format = p3_rhi::Format::r32_uint;
    blend_uint.blend = {true, p3_rhi::BlendFactor::src_alpha, p3_rhi::BlendFactor::one_minus_src_alpha};
    // A copy of the flat descriptor with 4 samples into r32_uint, which is refused because integer
    // formats cannot be multisampled here.
    p3_rhi::GraphicsPipelineDescriptor samples_uint = flat;
    samples_uint.color_format = p3_rhi::Format::r32_uint;
    samples_uint.sample_count = 4;
    // A copy of samples_uint that keeps its 4 samples and r32_uint, so the projective path is held
    // to the same rule.
    p3_rhi::GraphicsPipelineDescriptor projective_uint = samples_uint;
    projective_uint.type = p3_rhi::PipelineType::p3_projective;
    projective_uint.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    // 65,536 invocations in x alone, expected above the device's per-dimension work group size.
    const std::vector<std::uint32_t> huge_group = withLocalSize(scale_values_spirv, 65536, 1);
    // 64 × 32 = 2,048 invocations, expected above the device's total per work group while x and y
    // each stay within their own limits.
    const std::vector<std::uint32_t> many_invocations = withLocalSize(scale_values_spirv, 64, 32);
    // Wraps a createGraphicsPipeline call in a deferred lambda, so every case's factory has the
    // same signature. The descriptor and spans are copied into the closure, and the spans point at
    // arrays that outlive the loop.
    const auto graphics = [&](const p3_rhi::GraphicsPipelineDescriptor& g, std::span<const std::uint32_t> vertex,
                              std::span<const std::uint32_t> fragment, p3_rhi::Format format,
                              std::span<const BindingKind> kinds) {
        return [&, g, vertex, fragment, format, kinds] {
            return device->createGraphicsPipeline(g, {vertex, fragment, format, kinds});
        };
    };
    // Each case holds a factory, the expected code, and words the refusal must contain. Pipeline
    // creation is deferred until the loop runs it.
    const struct {
        const char* name;
        std::function<p3_vulkan::Result<p3_rhi::PipelineId>()> make;
        ErrorCode code;
        const char* words;
    } cases[] = {
        {"a work group of 65,536 invocations in x",
         [&] { return device->createComputePipeline(huge_group, scale_kinds); }, ErrorCode::limit_exceeded,
         "maxComputeWorkGroupSize"},
        {"a work group of more invocations than the device runs at once",
         [&] { return device->createComputePipeline(many_invocations, scale_kinds); }, ErrorCode::limit_exceeded,
         "maxComputeWorkGroupInvocations"},
        {"a vertex shader reading location 0 of a pipeline without vertex input",
         graphics(flat, flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::undefined, color_kinds),
         ErrorCode::invalid_descriptor, "the pipeline has no vertex input"},
        {"a vertex shader reading locations beyond 0",
         graphics(flat, inputs_vert_spirv, flat_frag_spirv, p3_rhi::Format::rgb32_float, color_kinds),
         ErrorCode::invalid_descriptor, "reads input locations 1 to 3"},
        {"float inputs from an integer format",
         graphics(flat, flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_uint, color_kinds),
         ErrorCode::invalid_descriptor,
         "as 32-bit float components; vertex_format R32G32Uint provides 32-bit unsigned integer"},
        {"a vertex format the shader does not read",
         graphics(flat, storage_positions_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, color_and_storage),
         ErrorCode::invalid_descriptor, "reads no vertex input"},
        {"blending into r32_uint",
         graphics(blend_uint, flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, color_kinds),
         ErrorCode::invalid_descriptor,
         "R32Uint, a format this device cannot blend (its optimal-tiling features lack COLOR_ATTACHMENT_BLEND)"},
        {"4 samples into r32_uint",
         graphics(samples_uint, flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, color_kinds),
         ErrorCode::invalid_descriptor, "integer formats cannot"},
        {"a projective pipeline of 4 samples into r32_uint",
         [&] { return device->createProjectivePipeline(projective_uint); }, ErrorCode::invalid_descriptor,
         "4 samples into R32Uint"},
    };
    // Each factory must fail with its code and words. The message must also be a single line with
    // no newline, and the layer must stay silent, which shows the refusal came before the driver
    // was reached.
    for (const auto& c : cases) {
        const auto made = c.make();
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().code, c.code) << c.name << ": " << made.error().message;
        EXPECT_NE(made.error().message.find(c.words), std::string::npos) << c.name << ": " << made.error().message;
        EXPECT_EQ(made.error().message.find('\n'), std::string::npos) << c.name << ": " << made.error().message;
        EXPECT_EQ(device->validationMessageCount(), 0u) << c.name << ": " << device->firstValidationMessage();
    }
    // A work group of 1,024 in x is expected to be accepted. It is the in-range counterpart of the
    // two work-group refusals above.
    EXPECT_TRUE(device->createComputePipeline(withLocalSize(scale_values_spirv, 1024, 1), scale_kinds))
        << "at the device's limits";
}

// Draws of one pass that read what an earlier draw of it wrote (a fragment shader's storage buffer) as indices,
// as vertices and as a storage buffer, and a draw that writes it again after them: the pass renders in pieces with
// the dependencies between them, keeping its attachments (its samples too, where it has 4), and the layer sees no
// hazard.
TEST_F(ExecutorTest, drawsReadWhatAnEarlierDrawOfTheirPassWrote) {
    using p3_vulkan::BindingKind;
    const BindingKind color_kinds[] = {BindingKind::uniform_buffer};
    const BindingKind color_and_storage[] = {BindingKind::uniform_buffer, BindingKind::storage_buffer};
    // Lower-left half of the picture (y up), drawn by the writer; the upper-right half's corners are what it writes.
    const float lower_left[] = {-1, -1, 1, -1, -1, 1};
    const float upper_right[] = {-1, 1, 1, -1, 1, 1};
    // One triangle's worth of indices, used by every draw in the lists below.
    const std::uint32_t triangle[] = {0, 1, 2};
    const float red[] = {1, 0, 0, 1}, blue[] = {0, 0, 1, 1};
    // Makes a storage buffer exactly as large as the bytes it is given and uploads them. A failed
    // write is recorded, and the id is returned either way.
    const auto filled = [&](std::span<const std::byte> b, std::uint64_t stride, p3_rhi::Format format) {
        const BufferId id =
            buffer({b.size(), stride, p3_rhi::BufferType::storage, format, p3_rhi::HeapType::device_local, false});
        EXPECT_TRUE(device->writeBuffer(id, 0, b));
        return id;
    };
    const BufferId vertices = filled(std::as_bytes(std::span(lower_left)), 8, p3_rhi::Format::rg32_float);
    const BufferId corners = filled(std::as_bytes(std::span(upper_right)), 8, p3_rhi::Format::rg32_float);
    const BufferId indices = filled(std::as_bytes(std::span(triangle)), 4, p3_rhi::Format::r32_uint);
    const BufferId red_color = filled(std::as_bytes(std::span(red)), 0, p3_rhi::Format::undefined);
    const BufferId blue_color = filled(std::as_bytes(std::span(blue)), 0, p3_rhi::Format::undefined);
    // Runs once with 1 sample and once with 4. The pipelines, words and target are made anew in
    // each run, so the 4-sample run starts from fresh state.
    for (const std::uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        p3_rhi::GraphicsPipelineDescriptor gd;
        gd.depth_format = p3_rhi::Format::undefined;
        gd.sample_count = samples;
        const auto writer = device->createGraphicsPipeline(
            gd, {flat_vert_spirv, store_frag_spirv, p3_rhi::Format::rg32_float, color_and_storage});
        ASSERT_TRUE(writer) << writer.error().message;
        const auto flat = device->createGraphicsPipeline(
            gd, {flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, color_kinds});
        ASSERT_TRUE(flat) << flat.error().message;
        const auto from_storage = device->createGraphicsPipeline(
            gd, {storage_positions_spirv, flat_frag_spirv, p3_rhi::Format::undefined, color_and_storage});
        ASSERT_TRUE(from_storage) << from_storage.error().message;
        // 64 bytes at a stride of 8. The writer's fragment shader stores into it through binding
        // 1, and later draws of the same pass read it back as indices, as vertices and as storage.
        const BufferId words = buffer(bytes(64, 8));
        const p3_rhi::ImageId target[] = {device->createImage(ImageDescriptor::initP3RenderTarget(16, 16)).value()};
        // An invalid id stands for each buffer a draw does not use.
        const BufferId none = BufferId::invalid();
        // A pipeline without vertex input draws alone in its list: no vertex buffer is bound, nor needs to be.
        const std::vector<GpuCommand> alone = {
            {p3_rhi::BindUniformCommand{blue_color, 0, 16, 0}},
            {p3_rhi::BindUniformCommand{corners, 0, sizeof upper_right, 1}},
            {p3_rhi::BeginPassCommand{target, std::nullopt}},
            {p3_rhi::ClearCommand{target[0], 0, 0, 0, 0, 0}},
            {p3_rhi::DrawCommand{from_storage.value(), none, indices, none, none, 3, 1}},
            {p3_rhi::EndPassCommand{}},
        };
        // This list binds corners as storage at binding 1 and binds no vertex buffer. It must
        // still submit and draw without layer messages.
        ASSERT_TRUE(device->submit(alone));
        EXPECT_EQ(device->validationMessageCount(), 0u) << device->firstValidationMessage();
        // The writer fills words, three draws read it in three roles, and the writer then stores
        // into it again. The executor has to split the pass at each of these dependencies while
        // keeping the cleared and drawn attachment contents.
        const std::vector<GpuCommand> commands = {
            {p3_rhi::BindUniformCommand{red_color, 0, 16, 0}},
            {p3_rhi::BindUniformCommand{words, 0, 64, 1}},
            {p3_rhi::BeginPassCommand{target, std::nullopt}},
            {p3_rhi::ClearCommand{target[0], 0, 0, 0, 0, 0}},
            {p3_rhi::DrawCommand{writer.value(), vertices, indices, none, none, 3, 1}},
            {p3_rhi::BindUniformCommand{blue_color, 0, 16, 0}},
            {p3_rhi::DrawCommand{flat.value(), corners, words, none, none, 3, 1}},  // its indices
            {p3_rhi::BindVertexBufferCommand{words, 16}},
            {p3_rhi::DrawCommand{flat.value(), words, indices, none, none, 3, 1}},         // its vertices
            {p3_rhi::DrawCommand{from_storage.value(), none, indices, none, none, 3, 1}},  // its storage
            {p3_rhi::BindUniformCommand{red_color, 0, 16, 0}},
            {p3_rhi::DrawCommand{writer.value(), vertices, indices, none, none, 3, 1}},  // writes it again
            {p3_rhi::EndPassCommand{}},
        };
        const p3_vulkan::Status s = device->submit(commands);
        ASSERT_TRUE(s) << s.error().message;
        // Ten words are enough to reach index 9. Words 1 and 2 are checked as integers, and word 9
        // is reinterpreted as a float.
        const std::vector<std::uint32_t> written = read<std::uint32_t>(words, 10);
        EXPECT_EQ(written[1], 1u);
        EXPECT_EQ(written[2], 2u);
        EXPECT_EQ(std::bit_cast<float>(written[9]), 1.0f);
        // 16 × 16 texels of four 16-bit channels each, stored row by row from the top.
        std::vector<std::uint16_t> texels(16 * 16 * 4);
        ASSERT_TRUE(device->readImage(target[0], std::as_writable_bytes(std::span(texels))));
        // For example, texel(1, 14, 0) is element (14 × 16 + 1) × 4 + 0 = 900, which is channel 0
        // near the bottom-left corner.
        const auto texel = [&](std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
            return texels[(std::size_t{y} * 16 + x) * 4 + channel];
        };
        // Rows from the top: the lower-left corner red (the writer's, kept across the pieces), the upper-right blue.
        EXPECT_EQ(texel(1, 14, 0), 0x3C00);
        EXPECT_EQ(texel(1, 14, 2), 0);
        // Texel (14, 1) is near the top-right, inside the upper-right half where only the blue
        // draws land, so its red channel must be 0 and its blue channel set.
        EXPECT_EQ(texel(14, 1, 0), 0);
        EXPECT_EQ(texel(14, 1, 2), 0x3C00);
        EXPECT_EQ(device->validationMessageCount(), 0u) << device->firstValidationMessage();
    }
}

// A dispatch reading what the dispatch before it wrote, in the same stage: the write is made visible to it.
TEST_F(ExecutorTest, aTransformOfTransformedPointsGivesTheKernelsBits) {
    // With 64 points per work group, 256 points take 4 work groups per dispatch.
    constexpr std::uint32_t n = 256;
    const std::vector<HomVec4> in = points(n, 31);
    // Both matrices go into one buffer. The first dispatch binds m[0] at offset 0, and the second
    // binds m[1] at offset sizeof(PGL4).
    const PGL4 m[2] = {p3_kernel::pglRotateZ(0.7), p3_kernel::pglTranslate(0.5, -1.0, 2.0)};
    const BufferId matrices = buffer(BufferDescriptor::initP3Transforms(2));
    const BufferId a = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId b = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId c = buffer(BufferDescriptor::initP3Positions(n));
    // 256 points × 32 bytes = 8,192 bytes. This local shadows the bytes() helper for the rest of
    // the test.
    const std::uint64_t bytes = std::uint64_t{n} * 32;
    // b is the first dispatch's output at binding 2 and the second dispatch's input at binding 1.
    // The result in c is only right if the second dispatch sees everything the first wrote.
    const GpuCommand commands[] = {
        {p3_rhi::P3UploadPgl4Command{matrices, m}},
        {p3_rhi::P3UploadPositionsCommand{a, in}},
        {p3_rhi::BindUniformCommand{matrices, 0, sizeof(PGL4), 0}},
        {p3_rhi::BindUniformCommand{a, 0, bytes, 1}},
        {p3_rhi::BindUniformCommand{b, 0, bytes, 2}},
        {p3_rhi::DispatchCommand{device->transformPipeline(), n / 64, 1, 1}},
        {p3_rhi::BindUniformCommand{matrices, sizeof(PGL4), sizeof(PGL4), 0}},
        {p3_rhi::BindUniformCommand{b, 0, bytes, 1}},
        {p3_rhi::BindUniformCommand{c, 0, bytes, 2}},
        {p3_rhi::DispatchCommand{device->transformPipeline(), n / 64, 1, 1}},
    };
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    // The CPU reference applies the same two matrices in the same order, so c must match twice bit
    // for bit.
    std::vector<HomVec4> once(n), twice(n);
    p3_kernel::transformPoints(m[0], in, once);
    p3_kernel::transformPoints(m[1], once, twice);
    const std::vector<HomVec4> got = read<HomVec4>(c, n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(sameBits(got[i], twice[i])) << "point " << i;
}

// More pairs than one dispatch holds run as several dispatches.
TEST_F(ExecutorTest, distancesPastOneDispatchAreSplitNotRefused) {
    constexpr std::uint32_t n = 4'194'304;  // 65,536 work groups of 64
    // Different seeds give two different point sets, so each pair has a nonzero distance to check.
    const std::vector<HomVec4> a = points(n, 11);
    const std::vector<HomVec4> b = points(n, 12);
    std::vector<double> expected(n);
    p3_kernel::fsDistances(a, b, expected);
    const BufferId pa = buffer(BufferDescriptor::initP3Positions(n));
    const BufferId pb = buffer(BufferDescriptor::initP3Positions(n));
    // Holds one double per pair: 4,194,304 × 8 bytes = 32 MiB.
    const BufferId results = buffer(bytes(std::uint64_t{n} * 8));
    const GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{pa, a}},
                                   {p3_rhi::P3UploadPositionsCommand{pb, b}},
                                   {p3_rhi::P3ComputeFsDistanceCommand{pa, pb, results, n}}};
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    const std::vector<double> actual = read<double>(results, n);
    // Counting mismatches instead of asserting each one gives a single report for the four million
    // comparisons.
    std::size_t differing = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        differing += std::bit_cast<std::uint64_t>(actual[i]) != std::bit_cast<std::uint64_t>(expected[i]);
    EXPECT_EQ(differing, 0u) << "pairs whose bits differ from the kernel's";
    // The last pair falls in the final work group, so its result depends on the last piece of the
    // split having run.
    EXPECT_EQ(actual[n - 1] == 0.0, expected[n - 1] == 0.0) << "the last dispatch ran";
}

// A failure part-way leaves every tracked state as it was: the next list finds layouts, contents and slots as
// the last successful one left them, and the layer sees nothing wrong.
TEST_F(ExecutorTest, injectedFailuresLeaveEveryTrackedStateAsItWas) {
    const p3_rhi::ImageId image = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    const p3_rhi::ImageId attach[] = {image};
    // Clears every channel to 1 first, giving known contents that the failed list must leave
    // alone.
    ASSERT_TRUE(device->submit(std::vector<GpuCommand>{{p3_rhi::ClearCommand{image, 1, 1, 1, 1, 0}}}));

    // A submission that fails after recording a pass (a layout change) and a clear.
    p3_vulkan::DeviceTesting::failNextSubmit(*device);
    const std::vector<GpuCommand> pass = {{p3_rhi::BeginPassCommand{attach, std::nullopt}},
                                          {p3_rhi::ClearCommand{image, 0, 0, 0, 0, 0}},
                                          {p3_rhi::EndPassCommand{}}};
    const p3_vulkan::Status failed = device->submit(pass);
    ASSERT_FALSE(failed);
    // The injected submit failure is reported as out_of_memory.
    EXPECT_EQ(failed.error().code, ErrorCode::out_of_memory) << failed.error().message;
    std::vector<std::uint16_t> texels(4 * 4 * 4);
    ASSERT_TRUE(device->readImage(image, std::as_writable_bytes(std::span(texels))));
    // 0x3C00 is what the clear to 1 reads back as. Finding it still there shows that the clear to
    // 0 in the failed list never took effect.
    EXPECT_EQ(texels[0], 0x3C00) << "the failed list cleared the image";

    // A read that fails, then one that succeeds.
    p3_vulkan::DeviceTesting::failNextSubmit(*device);
    // This read is made to fail. The pass that follows must still succeed, which it can only do if
    // the image's tracked layout is the one the last successful submission left.
    EXPECT_FALSE(device->readImage(image, std::as_writable_bytes(std::span(texels))));
    ASSERT_TRUE(device->submit(pass));
    ASSERT_TRUE(device->readImage(image, std::as_writable_bytes(std::span(texels))));
    // The pass now ran, so channel 0 of the first texel reads 0.
    EXPECT_EQ(texels[0], 0);

    // An image whose memory cannot be had takes no slot: the next image gets the slot a success would have.
    const p3_rhi::ImageId probe = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    ASSERT_TRUE(device->destroyImage(probe));
    // Makes the next memory allocation fail, so the next image creation is refused for lack of
    // memory.
    p3_vulkan::DeviceTesting::failAllocationsAfter(*device, 0);
    const auto refused = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::out_of_memory);
    const p3_rhi::ImageId next = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    // The refused image took no slot, so the next image reuses the probe's id with a generation
    // one past it, just as if the failure had never happened.
    EXPECT_EQ(next.id, probe.id);
    EXPECT_EQ(next.generation, probe.generation + 1);
}

TEST_F(ExecutorTest, aLostDeviceStaysLost) {
    // The buffer is made before the loss, so the upload and read below target an id that was
    // valid.
    const BufferId b = buffer(BufferDescriptor::initP3Positions(4));
    p3_vulkan::DeviceTesting::loseDevice(*device);
    const std::vector<HomVec4> p(4);
    const auto submitted = device->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{b, p}}});
    const auto created = device->createBuffer(BufferDescriptor::initP3Positions(4));
    std::vector<HomVec4> out(4);
    const auto read = device->readBuffer(b, 0, std::as_writable_bytes(std::span(out)));
    // Submitting, creating and reading each report device_failure with a message mentioning the
    // loss, which shows every entry point stays refused after the device is lost.
    for (const p3_vulkan::Error* e : {&submitted.error(), &created.error(), &read.error()}) {
        EXPECT_EQ(e->code, ErrorCode::device_failure);
        EXPECT_NE(e->message.find("lost"), std::string::npos) << e->message;
    }
}

// Three frames in flight, each transforming its own points by its own matrix; each frame's results read the
// frame after, bit for bit the kernel's.
TEST_F(ExecutorTest, threeFramesInFlightEachGiveTheKernelsBits) {
    // Replaces the fixture's device with one that keeps three frames in flight. Buffers and
    // pipelines made after this line belong to the new device.
    auto three = Device::create({.validation = true, .device_name = {}, .frames_in_flight = 3});
    ASSERT_TRUE(three) << three.error().message;
    device.emplace(std::move(three).value());
    constexpr std::uint32_t n = 4096;
    // Each frame owns its points, its matrix, and the buffers for both, plus the ticket for its
    // submission and the pending read of its output.
    struct Frame {
        std::vector<HomVec4> in;
        PGL4 m;
        BufferId matrix, input, output;
        p3_vulkan::Ticket ticket;
        std::optional<p3_vulkan::PendingRead> read;
    };
    std::vector<Frame> frames(3);
    // All buffers are made before any submission, so no creation falls between the asynchronous
    // submissions below.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        Frame& f = frames[k];
        f.in = points(n, 20 + k);
        // The rotation grows with the frame number, so no two frames share a matrix and a mix-up
        // between frames would show in the bits.
        f.m = p3_kernel::pglRotateZ(0.3 * static_cast<double>(k + 1)) * p3_kernel::pglTranslate(1.0, -2.0, 0.5);
        f.matrix = buffer(BufferDescriptor::initP3Transforms(1));
        f.input = buffer(BufferDescriptor::initP3Positions(n));
        f.output = buffer(BufferDescriptor::initP3Positions(n));
    }
    for (Frame& f : frames) {
        const GpuCommand commands[] = {
            {p3_rhi::P3UploadPgl4Command{f.matrix, std::span(&f.m, 1)}},
            {p3_rhi::P3UploadPositionsCommand{f.input, f.in}},
            {p3_rhi::BindUniformCommand{f.matrix, 0, sizeof(PGL4), 0}},
            {p3_rhi::BindUniformCommand{f.input, 0, std::uint64_t{n} * 32, 1}},
            {p3_rhi::BindUniformCommand{f.output, 0, std::uint64_t{n} * 32, 2}},
            {p3_rhi::DispatchCommand{device->transformPipeline(), n / 64, 1, 1}},
        };
        // Returns a ticket without waiting, so the next frame is recorded while this one may still
        // be running.
        auto ticket = device->submitAsync(commands);
        ASSERT_TRUE(ticket) << ticket.error().message;
        f.ticket = ticket.value();
        if (&f != &frames.front()) {
            // The frame before, read while this one runs.
            Frame& before = *(&f - 1);
            std::vector<HomVec4> got(n);
            // The previous frame's read is taken only after this frame has been submitted, so it
            // is collected while this one is in flight.
            ASSERT_TRUE(device->takeRead(*before.read, std::as_writable_bytes(std::span(got))));
            std::vector<HomVec4> want(n);
            p3_kernel::transformPoints(before.m, before.in, want);
            for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(sameBits(got[i], want[i])) << "point " << i;
        }
        // Requests a read of this frame's output. It is taken in the next iteration, or after the
        // loop for the last frame.
        auto read = device->readBufferAsync(f.output, 0, std::uint64_t{n} * 32);
        ASSERT_TRUE(read) << read.error().message;
        f.read = read.value();
    }
    // Waiting for the last ticket must leave the first one done as well.
    ASSERT_TRUE(device->wait(frames.back().ticket));
    EXPECT_TRUE(device->isDone(frames.front().ticket).value());
    std::vector<HomVec4> got(n), want(n);
    ASSERT_TRUE(device->takeRead(*frames.back().read, std::as_writable_bytes(std::span(got))));
    p3_kernel::transformPoints(frames.back().m, frames.back().in, want);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(sameBits(got[i], want[i])) << "point " << i;
    // Reads older than the slots in flight are refused, not misread.
    EXPECT_EQ(device->takeRead(*frames.front().read, std::as_writable_bytes(std::span(got))).error().code,
              ErrorCode::stale_id);
}

// Equal requests share one compiled pipeline under ids of their own: one holder destroying its id leaves the
// others' working.
TEST_F(ExecutorTest, equalPipelinesAreSharedDestroyableAndCached) {
    const p3_vulkan::BindingKind kinds[] = {p3_vulkan::BindingKind::storage_buffer,
                                            p3_vulkan::BindingKind::uniform_buffer};
    // The first request compiles the pipeline, and the counter is read after it, so any growth
    // later means a second compilation.
    const p3_rhi::PipelineId first = device->createComputePipeline(scale_values_spirv, kinds).value();
    const std::uint64_t compiled = device->stats().pipelines_compiled;
    const p3_rhi::PipelineId again = device->createComputePipeline(scale_values_spirv, kinds).value();
    // An equal request gets an id of its own but shares the compiled pipeline, so the compile
    // count stays the same.
    EXPECT_NE(again, first);
    EXPECT_EQ(device->stats().pipelines_compiled, compiled);

    ASSERT_TRUE(device->destroyPipeline(first));
    // Destroying the same id twice is refused as stale, not treated as a second release.
    EXPECT_EQ(device->destroyPipeline(first).error().code, ErrorCode::stale_id);
    const BufferId values = buffer(bytes(1024));
    // A one-group dispatch with the same buffer at both bindings: all 1,024 bytes as storage, and
    // its first 16 bytes as the uniform.
    const auto run = [&](p3_rhi::PipelineId pipeline) {
        return device->submit(std::vector<GpuCommand>{{p3_rhi::BindUniformCommand{values, 0, 1024, 0}},
                                                      {p3_rhi::BindUniformCommand{values, 0, 16, 1}},
                                                      {p3_rhi::DispatchCommand{pipeline, 1, 1, 1}}});
    };
    // The destroyed id is refused, while the other holder's id still runs the shared pipeline.
    EXPECT_EQ(run(first).error().code, ErrorCode::stale_id);
    const p3_vulkan::Status other_holder = run(again);
    EXPECT_TRUE(other_holder) << other_holder.error().message;
    // A third equal request while again still holds the pipeline compiles nothing new.
    const p3_rhi::PipelineId third = device->createComputePipeline(scale_values_spirv, kinds).value();
    EXPECT_EQ(device->stats().pipelines_compiled, compiled) << "the compiled pipeline is still held";
    ASSERT_TRUE(device->destroyPipeline(again));
    ASSERT_TRUE(device->destroyPipeline(third));
    // Once again and third are both destroyed and nothing holds the compiled pipeline, an equal
    // request compiles exactly once more and gets a new generation.
    const p3_rhi::PipelineId remade = device->createComputePipeline(scale_values_spirv, kinds).value();
    EXPECT_NE(remade, first) << "a new generation";
    EXPECT_EQ(device->stats().pipelines_compiled, compiled + 1) << "compiled again once no id held it";
    // The built-in transform pipeline cannot be destroyed by a caller.
    EXPECT_EQ(device->destroyPipeline(device->transformPipeline()).error().code, ErrorCode::invalid_command);

    // Cache data taken after these compilations must be non-empty. A device created from it must
    // come up without layer messages.
    const auto saved = device->pipelineCacheData();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_FALSE(saved.value().empty());
    auto warm = Device::create({.validation = true, .device_name = {}, .pipeline_cache = saved.value()});
    ASSERT_TRUE(warm) << warm.error().message;
    // 64 bytes that are not a valid cache must still give a working device, not an error.
    std::vector<std::byte> garbage(64, std::byte{0x5a});
    auto cold = Device::create({.validation = true, .device_name = {}, .pipeline_cache = garbage});
    ASSERT_TRUE(cold) << cold.error().message;
    EXPECT_EQ(warm.value().validationMessageCount() + cold.value().validationMessageCount(), 0u);
}

// A frame graph's refusals name the pass they belong to, the list's own included, and a pass may touch only
// the images it declares.
TEST_F(ExecutorTest, frameRefusalsNameTheirPass) {
    const p3_rhi::ImageId a = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    const p3_rhi::ImageId b = device->createImage(ImageDescriptor::initP3RenderTarget(4, 4)).value();
    const p3_rhi::ImageId only_a[] = {a};
    // Two lists with one clear each, one for a and one for b, used as pass contents below.
    const std::vector<GpuCommand> clear_b = {{p3_rhi::ClearCommand{b, 0, 0, 0, 0, 0}}};
    const std::vector<GpuCommand> clear_a = {{p3_rhi::ClearCommand{a, 0, 0, 0, 0, 0}}};
    // A list that begins a pass and never ends it.
    const std::vector<GpuCommand> left_open = {{p3_rhi::BeginPassCommand{only_a, std::nullopt}}};
    // One arena backs both graphs.
    std::pmr::monotonic_buffer_resource arena;
    p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(arena);
    // The first pass declares a and clears a, so it is accepted. Its index of 0 is what makes the
    // refused pass index 1.
    ASSERT_EQ(graph.addPass({"fine", {}, only_a, clear_a, p3_rhi::PassType::p3_geodesic}), p3_rhi::AllocError::none);
    // This pass declares only a but clears b, so its command 0 touches an image it did not
    // declare.
    ASSERT_EQ(graph.addPass({"sneaky", {}, only_a, clear_b, p3_rhi::PassType::p3_geodesic}), p3_rhi::AllocError::none);
    auto s = device->execute(graph);
    ASSERT_FALSE(s);
    // The message must start with the pass's index and name, then the command's index and kind.
    EXPECT_EQ(s.error().message.rfind("pass 1 (sneaky), command 0 (clear)", 0), 0u) << s.error().message;

    p3_rhi::FrameGraph open = p3_rhi::FrameGraph::init(arena);
    ASSERT_EQ(open.addPass({"fine", {}, only_a, clear_a, p3_rhi::PassType::p3_geodesic}), p3_rhi::AllocError::none);
    // A pass whose list leaves its pass open, a refusal of the list as a whole.
    ASSERT_EQ(open.addPass({"open", {}, only_a, left_open, p3_rhi::PassType::p3_geodesic}), p3_rhi::AllocError::none);
    s = device->execute(open);
    ASSERT_FALSE(s);
    // The list-level refusal is named by its pass alone, with no command part.
    EXPECT_EQ(s.error().message.rfind("pass 1 (open)", 0), 0u) << s.error().message;
    // The failed execute left the graph's frame index at 0.
    EXPECT_EQ(open.frame_index(), 0u);
}

}  // namespace
