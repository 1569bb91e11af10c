/*
 * Builds and keeps the Vulkan pipelines behind p3_rhi pipeline ids: the built-in distance and
 * transform compute pipelines, user compute and graphics pipelines checked against their SPIR-V
 * interfaces, and the projective pipeline built from built-in shaders. Each create call validates
 * its input and builds a byte key from the role, descriptor fields, bindings, vertex format and
 * shader words. It then asks existing() for a live pipeline with that key before compiling. The
 * handle pool holds pipelines by shared_ptr while by_key_ holds weak references, so identical
 * requests share one compiled pipeline under separate ids. All compilation goes through one
 * pipeline cache, whose bytes cacheData() returns.
 */
#include "pipelines.hpp"

#include <array>
#include <cstring>

#include "errors.hpp"
#include "formats.hpp"
#include "shader_check.hpp"

namespace p3_vulkan {

namespace {

// Each shader comes in pairs, plain and _fc. builtin() chooses the plain one or trims the _fc one
// to what the device supports.
constexpr std::uint32_t fs_distance_spirv[] = {
#include "fs_distance_comp.spv.inc"
};
constexpr std::uint32_t fs_distance_spirv_fc[] = {
#include "fs_distance_comp_fc.spv.inc"
};
constexpr std::uint32_t transform_points_spirv[] = {
#include "transform_points_comp.spv.inc"
};
constexpr std::uint32_t transform_points_spirv_fc[] = {
#include "transform_points_comp_fc.spv.inc"
};
constexpr std::uint32_t projective_vert_spirv[] = {
#include "projective_vert.spv.inc"
};
constexpr std::uint32_t projective_vert_spirv_fc[] = {
#include "projective_vert_fc.spv.inc"
};
constexpr std::uint32_t projective_frag_plain[] = {
#include "projective_frag.spv.inc"
};
constexpr std::uint32_t projective_frag_lit[] = {
#include "projective_frag_lit.spv.inc"
};
constexpr std::uint32_t projective_frag_depth[] = {
#include "projective_frag_depth.spv.inc"
};
constexpr std::uint32_t projective_frag_depth_lit[] = {
#include "projective_frag_depth_lit.spv.inc"
};
constexpr std::uint32_t projective_frag_fc[] = {
#include "projective_frag_fc.spv.inc"
};
constexpr std::uint32_t projective_frag_fc_lit[] = {
#include "projective_frag_fc_lit.spv.inc"
};
constexpr std::uint32_t projective_frag_fc_depth[] = {
#include "projective_frag_fc_depth.spv.inc"
};
constexpr std::uint32_t projective_frag_fc_depth_lit[] = {
#include "projective_frag_fc_depth_lit.spv.inc"
};
// The fragment stage by [float controls][Fubini–Study depth][lit].
constexpr std::span<const std::uint32_t> projective_frag[2][2][2] = {
    {{projective_frag_plain, projective_frag_lit}, {projective_frag_depth, projective_frag_depth_lit}},
    {{projective_frag_fc, projective_frag_fc_lit}, {projective_frag_fc_depth, projective_frag_fc_depth_lit}}};

// Pipeline ids: see handle_pool.hpp.
Handle decode(p3_rhi::PipelineId id) noexcept {
    // Reverses the packing in insertShared: the tag above tag_shift, the generation at
    // pipeline_generation_shift and the slot in the low bits. Slot and generation are masked by
    // pipeline_field_mask.
    return {id.number >> tag_shift, id.number & pipeline_field_mask,
            (id.number >> pipeline_generation_shift) & pipeline_field_mask};
}

// find() compares this type with the type stored in an id, so each role always maps to the same
// type.
p3_rhi::PipelineType typeOf(PipelineRole role) noexcept {
    switch (role) {
        case PipelineRole::fs_distance:
        case PipelineRole::transform:
        case PipelineRole::user_compute: return p3_rhi::PipelineType::compute;
        case PipelineRole::user_graphics: return p3_rhi::PipelineType::graphics;
        case PipelineRole::projective: return p3_rhi::PipelineType::p3_projective;
    }
    // Reached only for a role value outside the enumeration.
    return p3_rhi::PipelineType::compute;
}

template <class T>
void append(std::string& key, const T& value) {
    // Keys hold raw object bytes, so they compare by exact bit pattern and belong to this process
    // only.
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void appendDescriptor(std::string& key, const p3_rhi::GraphicsPipelineDescriptor& g) {
    // Each field is widened to unsigned so that it takes the same number of bytes whatever its
    // enum's underlying type. The order of the list fixes the key layout.
    for (const auto v :
         {static_cast<unsigned>(g.type), static_cast<unsigned>(g.topology), static_cast<unsigned>(g.blend.enabled),
          static_cast<unsigned>(g.blend.src_factor), static_cast<unsigned>(g.blend.dst_factor),
          static_cast<unsigned>(g.depth.depth_test), static_cast<unsigned>(g.depth.depth_write),
          static_cast<unsigned>(g.depth.depth_compare), static_cast<unsigned>(g.depth.fs_depth),
          static_cast<unsigned>(g.color_format), static_cast<unsigned>(g.depth_format), g.sample_count}) {
        append(key, v);
    }
    // The width goes in as float bytes, so any two different widths give different keys.
    append(key, g.line_width);
}

std::string makeKey(PipelineRole role, const p3_rhi::GraphicsPipelineDescriptor* g,
                    std::span<const BindingKind> bindings, p3_rhi::Format vertex_format,
                    std::initializer_list<std::span<const std::uint32_t>> stages) {
    // Each stage's size is written before its words and the binding count before the bindings. Two
    // requests whose bytes merely run together therefore cannot share a key.
    std::string key;
    append(key, role);
    if (g != nullptr) appendDescriptor(key, *g);
    append(key, vertex_format);
    append(key, bindings.size());
    for (const BindingKind b : bindings) append(key, b);
    for (const auto stage : stages) {
        append(key, stage.size());
        key.append(reinterpret_cast<const char*>(stage.data()), stage.size_bytes());
    }
    return key;
}

vk::raii::DescriptorSetLayout setLayout(const vk::raii::Device& device, std::span<const BindingKind> kinds,
                                        vk::ShaderStageFlags stages) {
    std::vector<vk::DescriptorSetLayoutBinding> bindings;
    // Binding k gets index k in set 0. Any kind other than uniform_buffer becomes a storage
    // buffer, with one descriptor each, visible to the given stages.
    for (std::uint32_t k = 0; k < kinds.size(); ++k) {
        bindings.emplace_back(k,
                              kinds[k] == BindingKind::uniform_buffer ? vk::DescriptorType::eUniformBuffer
                                                                      : vk::DescriptorType::eStorageBuffer,
                              1, stages);
    }
    return vk::raii::DescriptorSetLayout(device, vk::DescriptorSetLayoutCreateInfo({}, bindings));
}

struct AttachmentFormats {
    vk::Format color;
    // Empty when the descriptor's depth format is undefined.
    std::optional<vk::Format> depth;
};

// The attachment formats a graphics pipeline renders into, checked: a colour image format and, unless undefined,
// a depth format; 1 or 4 samples (every Vulkan device renders 4); a line width the device draws.
Result<AttachmentFormats> attachmentFormats(const Context& context, const p3_rhi::GraphicsPipelineDescriptor& g) {
    if (g.sample_count != 1 && g.sample_count != 4) {
        return fail(ErrorCode::unsupported_command, std::to_string(g.sample_count) + " samples; pipelines take 1 or 4");
    }
    // Written as negations so that a NaN width fails every comparison and is refused. A width of
    // exactly 1 passes on any device.
    if (!(g.line_width == 1.0f) && !(context.wide_lines && g.line_width >= context.line_width_range[0] &&
                                     g.line_width <= context.line_width_range[1])) {
        return fail(
            ErrorCode::limit_exceeded,
            "a line width of " + std::to_string(g.line_width) +
                (context.wide_lines ? "; this device draws lines from " + std::to_string(context.line_width_range[0]) +
                                          " to " + std::to_string(context.line_width_range[1]) + " pixels wide"
                                    : "; this device draws lines 1 pixel wide only"));
    }
    const std::optional<vk::Format> color = imageFormat(g.color_format);
    // imageFormat gives nothing for formats with no Vulkan image form. A depth format is refused
    // here even though it has one.
    if (!color || isDepthFormat(g.color_format)) {
        return fail(ErrorCode::invalid_descriptor, "the colour format is not a colour image format");
    }
    if (g.blend.enabled) {
        // Blend support is read from FormatProperties3, the 64-bit feature flags, for optimal
        // tiling.
        const auto properties =
            context.physical.getFormatProperties2<vk::FormatProperties2, vk::FormatProperties3>(*color);
        if (!(properties.get<vk::FormatProperties3>().optimalTilingFeatures &
              vk::FormatFeatureFlagBits2::eColorAttachmentBlend)) {
            return fail(ErrorCode::invalid_descriptor, "blending into " + vk::to_string(*color) +
                                                           ", a format this device cannot blend (its optimal-tiling "
                                                           "features lack COLOR_ATTACHMENT_BLEND)");
        }
    }
    if (g.sample_count != 1 && isIntegerFormat(g.color_format)) {
        return fail(ErrorCode::invalid_descriptor,
                    std::to_string(g.sample_count) + " samples into " + vk::to_string(*color) +
                        ": the pass resolves its samples by averaging, which integer formats cannot do");
    }
    AttachmentFormats formats{*color, std::nullopt};
    if (g.depth_format != p3_rhi::Format::undefined) {
        formats.depth = imageFormat(g.depth_format);
        if (!formats.depth || !isDepthFormat(g.depth_format)) {
            return fail(ErrorCode::invalid_descriptor, "the depth format is not a depth format");
        }
    }
    // The bounds allow four blend factors, 0 to 3, and eight comparisons, 0 to 7.
    // makeGraphicsPipeline casts depth_compare straight to vk::CompareOp, whose values run 0 to 7.
    if (static_cast<unsigned>(g.blend.src_factor) > 3 || static_cast<unsigned>(g.blend.dst_factor) > 3 ||
        static_cast<unsigned>(g.depth.depth_compare) > 7) {
        return fail(ErrorCode::invalid_descriptor, "a blend factor or depth comparison outside its enumeration");
    }
    return formats;
}

// How the projective pipeline differs from a user's: depth clamping instead of clipping by depth, and the
// specialisation constants of its shaders.
struct ProjectiveExtras {
    // Points at data owned by the caller, which must stay alive until pipeline creation returns.
    const vk::SpecializationInfo* specialization = nullptr;
    bool depth_clamp = false;
};

// A graphics pipeline for dynamic rendering with the descriptor's depth state, blending, formats, samples and
// line width, no culling, and the viewport and scissor (plus `extra_dynamic`) set when drawing.
vk::raii::Pipeline makeGraphicsPipeline(const vk::raii::Device& device, const vk::raii::PipelineCache& cache,
                                        const p3_rhi::GraphicsPipelineDescriptor& g, const AttachmentFormats& formats,
                                        std::span<const std::uint32_t> vertex_spirv,
                                        std::span<const std::uint32_t> fragment_spirv,
                                        const vk::PipelineVertexInputStateCreateInfo& vertex_input,
                                        vk::PrimitiveTopology primitive, std::optional<vk::DynamicState> extra_dynamic,
                                        vk::PipelineLayout layout, ProjectiveExtras extras = {}) {
    // The shader modules are needed only while the pipeline is created. The RAII objects destroy
    // them when this function returns.
    const vk::raii::ShaderModule vert(device,
                                      vk::ShaderModuleCreateInfo({}, vertex_spirv.size_bytes(), vertex_spirv.data()));
    const vk::raii::ShaderModule frag(
        device, vk::ShaderModuleCreateInfo({}, fragment_spirv.size_bytes(), fragment_spirv.data()));
    const std::array<vk::PipelineShaderStageCreateInfo, 2> stages = {
        vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eVertex, *vert, "main", extras.specialization),
        vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eFragment, *frag, "main",
                                          extras.specialization)};
    const vk::PipelineInputAssemblyStateCreateInfo assembly({}, primitive);
    // One viewport and one scissor, with null arrays, because both are dynamic state.
    const vk::PipelineViewportStateCreateInfo viewport({}, 1, nullptr, 1, nullptr);
    vk::PipelineRasterizationStateCreateInfo raster;
    // With culling off, triangles of either winding are drawn.
    raster.setLineWidth(g.line_width).setCullMode(vk::CullModeFlagBits::eNone).setDepthClampEnable(extras.depth_clamp);
    vk::PipelineMultisampleStateCreateInfo multisample;
    multisample.setRasterizationSamples(g.sample_count == 4 ? vk::SampleCountFlagBits::e4
                                                            : vk::SampleCountFlagBits::e1);
    const bool has_depth = formats.depth.has_value();
    // The value passes through unchanged, having been bounded to 0 to 7 in attachmentFormats.
    const auto compare = static_cast<vk::CompareOp>(static_cast<int>(g.depth.depth_compare));
    // Depth test and write are forced off without a depth attachment, so a descriptor that asks
    // for them with an undefined depth format still builds.
    const vk::PipelineDepthStencilStateCreateInfo depth_state({}, g.depth.depth_test && has_depth,
                                                              g.depth.depth_write && has_depth, compare);
    vk::PipelineColorBlendAttachmentState blend;
    // Colour and alpha use the same factors, and all four channels are written.
    blend.setBlendEnable(g.blend.enabled)
        .setSrcColorBlendFactor(blendFactor(g.blend.src_factor))
        .setDstColorBlendFactor(blendFactor(g.blend.dst_factor))
        .setSrcAlphaBlendFactor(blendFactor(g.blend.src_factor))
        .setDstAlphaBlendFactor(blendFactor(g.blend.dst_factor))
        .setColorWriteMask(vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                           vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA);
    // The logic op is disabled, so blending follows the attachment state above.
    const vk::PipelineColorBlendStateCreateInfo blending({}, false, vk::LogicOp::eCopy, blend);
    std::vector<vk::DynamicState> dynamic = {vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    if (extra_dynamic) dynamic.push_back(*extra_dynamic);
    const vk::PipelineDynamicStateCreateInfo dynamic_state({}, dynamic);
    // With dynamic rendering the formats are given here instead of in a render pass. A depth
    // format that carries stencil is also set as the stencil format.
    vk::PipelineRenderingCreateInfo rendering({}, formats.color);
    if (has_depth) rendering.setDepthAttachmentFormat(*formats.depth);
    if (has_depth && hasStencil(g.depth_format)) rendering.setStencilAttachmentFormat(*formats.depth);
    const vk::GraphicsPipelineCreateInfo info({}, stages, &vertex_input, &assembly, nullptr, &viewport, &raster,
                                              &multisample, &depth_state, &blending, &dynamic_state, layout, nullptr, 0,
                                              nullptr, 0, &rendering);
    return vk::raii::Pipeline(device, cache, info);
}

// The built-in shaders declare the float-control execution modes for doubles that the device supports: the _fc
// variant, which declares all three, less the modes (and their capabilities) the device lacks; the plain variant
// where it supports none.
std::vector<std::uint32_t> builtin(const Context& context, std::span<const std::uint32_t> plain,
                                   std::span<const std::uint32_t> declared) {
    // A device with no float64 modes gets the plain shader word for word.
    if (context.float64_modes == 0) return {plain.begin(), plain.end()};
    // SPIR-V numbers: OpCapability 17, OpExecutionMode 16; the modes and their capabilities.
    constexpr std::uint32_t modes[3] = {4459, 4461, 4462}, capabilities[3] = {4464, 4466, 4467},
                            bits[3] = {float64_denorm_preserve, float64_signed_zero_inf_nan_preserve,
                                       float64_rounding_rte};
    // True when value appears in table and the device lacks the mode bit in the same position.
    // Values not found in the table are kept.
    const auto dropped = [&](std::uint32_t value, const std::uint32_t(&table)[3]) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (table[k] == value) return (context.float64_modes & bits[k]) == 0;
        }
        return false;
    };
    // The five-word SPIR-V header is copied unchanged. The loop then copies instructions one by
    // one.
    const std::span<const std::uint32_t> header = declared.first(5);
    std::vector<std::uint32_t> words(header.begin(), header.end());
    for (std::size_t at = 5; at < declared.size();) {
        // The first word of each SPIR-V instruction holds its word count in the high 16 bits and
        // its opcode in the low 16.
        const std::uint32_t count = declared[at] >> 16, opcode = declared[at] & 0xFFFF;
        // A zero count would never advance the loop, and an overlong one would run past the end of
        // the span.
        if (count == 0 || count > declared.size() - at) break;  // not from glslc: cannot happen
        const std::span<const std::uint32_t> instruction = declared.subspan(at, count);
        // An OpCapability is two words, with the capability at word 1. An OpExecutionMode has its
        // entry point at word 1 and its mode at word 2. If the device lacks one mode, both its
        // capability and its execution mode are dropped, and everything else is copied.
        const bool drop = (opcode == 17 && count == 2 && dropped(instruction[1], capabilities)) ||
                          (opcode == 16 && count >= 3 && dropped(instruction[2], modes));
        if (!drop) words.insert(words.end(), instruction.begin(), instruction.end());
        at += count;
    }
    return words;
}

// Tells inspectShader what a user shader may use: doubles always, 64-bit integers and stores only
// as the context enabled them, and the workgroup limits.
ShaderFeatures featuresOf(const Context& context) {
    ShaderFeatures f;
    f.float64 = true;
    f.int64 = context.int64_enabled;
    f.fragment_stores_and_atomics = context.fragment_stores;
    f.vertex_pipeline_stores_and_atomics = context.vertex_stores;
    f.max_workgroup_size = context.limits.max_workgroup_size;
    f.max_workgroup_invocations = context.limits.max_workgroup_invocations;
    return f;
}

// Bit k: some stage may write binding k.
std::uint32_t writableBindings(std::initializer_list<const ShaderInterface*> stages) {
    std::uint32_t mask = 0;
    for (const ShaderInterface* stage : stages) {
        for (const ShaderBinding& b : stage->bindings) {
            // Bindings numbered 32 or above do not fit the mask and are left out.
            if (b.writable && b.binding < 32) mask |= 1u << b.binding;
        }
    }
    return mask;
}

// What a vertex format's components are to a shader reading them.
ComponentType componentsOf(p3_rhi::Format format) noexcept {
    using F = p3_rhi::Format;
    // Only the three unsigned formats read as uint32. Every other format counts as float32.
    switch (format) {
        case F::r32_uint:
        case F::rg32_uint:
        case F::rgba32_uint: return ComponentType::uint32;
        default: return ComponentType::float32;
    }
}

std::string_view componentName(ComponentType type) noexcept {
    switch (type) {
        case ComponentType::float32: return "32-bit float";
        case ComponentType::sint32: return "32-bit signed integer";
        case ComponentType::uint32: return "32-bit unsigned integer";
        case ComponentType::other: break;
    }
    return "16- or 64-bit or structure";
}

// The pipeline gives the vertex shader location 0 in `format`, or nothing when undefined; the shader must read
// exactly that, in components of the format's type.
std::optional<Error> checkVertexInputs(const ShaderInterface& shader, p3_rhi::Format format) {
    const bool provided = format != p3_rhi::Format::undefined;
    // imageFormat cannot be empty here: createGraphics has already checked the vertex format
    // before calling this.
    const std::string name = provided ? vk::to_string(*imageFormat(format)) : std::string();
    for (const VertexInput& in : shader.vertex_inputs) {
        // Example: an input at location 1 with count 2 reports locations 1 to 2. Widening to
        // uint64 keeps location + count - 1 from wrapping.
        if (in.location != 0 || in.count != 1) {
            return fail(ErrorCode::invalid_descriptor,
                        "the vertex shader reads input location" +
                            (in.count == 1 ? " " + std::to_string(in.location)
                                           : "s " + std::to_string(in.location) + " to " +
                                                 std::to_string(std::uint64_t{in.location} + in.count - 1)) +
                            "; the pipeline provides location 0 only (vertex_format)");
        }
        if (!provided) {
            return fail(ErrorCode::invalid_descriptor,
                        "the vertex shader reads input location 0, and the pipeline has no vertex input "
                        "(vertex_format is undefined)");
        }
        if (in.component != componentsOf(format)) {
            return fail(ErrorCode::invalid_descriptor,
                        "the vertex shader reads location 0 as " + std::string(componentName(in.component)) +
                            " components; vertex_format " + name + " provides " +
                            std::string(componentName(componentsOf(format))) + " components");
        }
    }
    // The reverse mismatch is refused too: a vertex format that no shader input reads.
    if (provided && shader.vertex_inputs.empty()) {
        return fail(ErrorCode::invalid_descriptor, "vertex_format is " + name +
                                                       ", and the vertex shader reads no vertex input: make "
                                                       "vertex_format undefined");
    }
    return std::nullopt;
}

}  // namespace

PipelineStore::PipelineStore(const Context& context, vk::raii::PipelineCache cache)
    : context_(context),
      cache_(std::move(cache)),
      pool_(context.tag, "pipeline", pipeline_field_mask, pipeline_field_mask - 1) {}

Result<std::unique_ptr<PipelineStore>> PipelineStore::create(const Context& context,
                                                             std::span<const std::byte> cache_data) {
    // Bytes from another driver or version are ignored by the driver, not trusted: it checks the header.
    vk::raii::PipelineCache cache(context.device,
                                  vk::PipelineCacheCreateInfo({}, cache_data.size(), cache_data.data()));
    auto store = std::make_unique<PipelineStore>(context, std::move(cache));
    const std::array<BindingKind, 3> three_storage = {BindingKind::storage_buffer, BindingKind::storage_buffer,
                                                      BindingKind::storage_buffer};
    // fs_distance_ is kept outside the pool and has no id. The transform pipeline goes into the
    // pool with an id that remove() refuses to destroy.
    store->fs_distance_ = std::make_unique<Pipeline>(store->makeCompute(
        PipelineRole::fs_distance, builtin(context, fs_distance_spirv, fs_distance_spirv_fc), three_storage, true));
    Result<p3_rhi::PipelineId> transform = store->insert(
        store->makeCompute(PipelineRole::transform, builtin(context, transform_points_spirv, transform_points_spirv_fc),
                           three_storage, true));
    // Prepared once and shared by every createProjective call.
    store->projective_vertex_ = builtin(context, projective_vert_spirv, projective_vert_spirv_fc);
    // On failure the error is returned, and the store, with the pipelines already built, is
    // destroyed.
    if (!transform) return transform.error();
    store->transform_id_ = transform.value();
    return store;
}

// Set 0 comes from kinds, plus a PushConstants range at offset 0 when push_constants is true. The
// key is made from the SPIR-V actually compiled, which for built-ins may be the trimmed copy.
Pipeline PipelineStore::makeCompute(PipelineRole role, std::span<const std::uint32_t> spirv,
                                    std::span<const BindingKind> kinds, bool push_constants) {
    Pipeline p;
    p.role = role;
    p.bindings.assign(kinds.begin(), kinds.end());
    p.set_layout = setLayout(context_.device, kinds, vk::ShaderStageFlagBits::eCompute);
    const vk::PushConstantRange range(vk::ShaderStageFlagBits::eCompute, 0, sizeof(PushConstants));
    const vk::DescriptorSetLayout raw_set = *p.set_layout;
    vk::PipelineLayoutCreateInfo layout_info({}, raw_set);
    if (push_constants) layout_info.setPushConstantRanges(range);
    p.layout = vk::raii::PipelineLayout(context_.device, layout_info);
    const vk::raii::ShaderModule module(context_.device,
                                        vk::ShaderModuleCreateInfo({}, spirv.size_bytes(), spirv.data()));
    const vk::ComputePipelineCreateInfo info(
        {}, vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eCompute, *module, "main"), *p.layout);
    p.pipeline = vk::raii::Pipeline(context_.device, cache_, info);
    p.key = makeKey(role, nullptr, kinds, p3_rhi::Format::undefined, {spirv});
    ++compiled_;
    return p;
}

Result<p3_rhi::PipelineId> PipelineStore::insert(Pipeline&& pipeline) {
    // The pipeline enters by_key_ only after the pool accepts it. On failure the only owner is
    // this shared_ptr, so the pipeline is destroyed on return.
    auto shared = std::make_shared<Pipeline>(std::move(pipeline));
    Result<p3_rhi::PipelineId> id = insertShared(shared);
    if (id) by_key_[shared->key] = shared;
    return id;
}

Result<p3_rhi::PipelineId> PipelineStore::insertShared(std::shared_ptr<Pipeline> pipeline) {
    const p3_rhi::PipelineType type = typeOf(pipeline->role);
    Result<Handle> h = pool_.insert(std::move(pipeline));
    if (!h) return h.error();
    // The type travels beside the packed number, and find() checks both.
    return p3_rhi::PipelineId{
        type, (h.value().tag << tag_shift) | (h.value().generation << pipeline_generation_shift) | h.value().slot};
}

std::optional<Result<p3_rhi::PipelineId>> PipelineStore::existing(const std::string& key) {
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return std::nullopt;
    // Fails once every id holding this pipeline has been removed. Such stale entries are pruned
    // only here.
    std::shared_ptr<Pipeline> compiled = found->second.lock();
    if (!compiled) {
        by_key_.erase(found);
        return std::nullopt;
    }
    // An id of its own, so that destroying one holder's id leaves the others working.
    return insertShared(std::move(compiled));
}

// Also rejects a live handle whose type field does not match the stored pipeline's role, e.g. a
// compute id's number presented with the graphics type.
Result<const Pipeline*> PipelineStore::find(p3_rhi::PipelineId id) const {
    Result<const std::shared_ptr<Pipeline>*> found = pool_.find(decode(id));
    if (!found) return found.error();
    const Pipeline* p = found.value()->get();
    if (typeOf(p->role) != id.type) return fail(ErrorCode::invalid_id, "a pipeline id never handed out");
    return p;
}

Result<std::shared_ptr<Pipeline>> PipelineStore::remove(p3_rhi::PipelineId id) {
    Result<const Pipeline*> found = find(id);
    if (!found) return found.error();
    if (found.value()->role == PipelineRole::transform) {
        return fail(ErrorCode::invalid_command, "the built-in transform pipeline cannot be destroyed");
    }
    std::shared_ptr<Pipeline> p = pool_.remove(decode(id));
    // A use count of 1 means no other id shares this pipeline; by_key_'s weak reference does not
    // count. The returned pointer keeps the pipeline alive for the caller.
    if (p.use_count() == 1) by_key_.erase(p->key);
    return p;
}

Result<p3_rhi::PipelineId> PipelineStore::createCompute(std::span<const std::uint32_t> spirv,
                                                        std::span<const BindingKind> bindings) {
    // The binding count is checked before the shader is inspected.
    if (bindings.size() > max_bindings) {
        return fail(ErrorCode::limit_exceeded, "more than " + std::to_string(max_bindings) + " bindings");
    }
    Result<ShaderInterface> shader = inspectShader(spirv, ShaderStage::compute, featuresOf(context_));
    if (!shader) return shader.error();
    if (auto mismatch = checkBindings(shader.value(), bindings, "the compute")) return *mismatch;
    const std::string key = makeKey(PipelineRole::user_compute, nullptr, bindings, p3_rhi::Format::undefined, {spirv});
    // A match is reused under a new id and keeps the writable mask computed when it was first
    // created.
    if (auto id = existing(key)) return *id;
    Pipeline p = makeCompute(PipelineRole::user_compute, spirv, bindings, false);
    // Set after compilation because makeCompute does not see the shader interface.
    p.writable = writableBindings({&shader.value()});
    return insert(std::move(p));
}

Result<p3_rhi::PipelineId> PipelineStore::createGraphics(const p3_rhi::GraphicsPipelineDescriptor& g,
                                                         const GraphicsShaders& shaders) {
    if (g.type != p3_rhi::PipelineType::graphics) {
        return fail(ErrorCode::invalid_descriptor, "the descriptor's type is not graphics");
    }
    // Geodesics need the projective pipeline, so they are refused before the topology is mapped.
    if (g.topology == p3_rhi::PrimitiveTopology::geodesic_list) {
        return fail(ErrorCode::invalid_descriptor, "geodesic_list is drawn by the p3_projective pipeline");
    }
    const std::optional<vk::PrimitiveTopology> primitive = topology(g.topology);
    if (!primitive) return fail(ErrorCode::invalid_descriptor, "an unknown topology");
    const Result<AttachmentFormats> formats = attachmentFormats(context_, g);
    if (!formats) return formats.error();
    if (shaders.bindings.size() > max_bindings) {
        return fail(ErrorCode::limit_exceeded, "more than " + std::to_string(max_bindings) + " bindings");
    }
    std::optional<vk::Format> vertex_format;
    if (shaders.vertex_format != p3_rhi::Format::undefined) {
        vertex_format = imageFormat(shaders.vertex_format);
        // The format must also have VERTEX_BUFFER among this device's buffer features.
        if (!vertex_format || isDepthFormat(shaders.vertex_format) ||
            !(context_.physical.getFormatProperties(*vertex_format).bufferFeatures &
              vk::FormatFeatureFlagBits::eVertexBuffer)) {
            return fail(ErrorCode::invalid_descriptor, "the vertex format cannot be read from a vertex buffer");
        }
    }
    Result<ShaderInterface> vertex = inspectShader(shaders.vertex, ShaderStage::vertex, featuresOf(context_));
    if (!vertex) return fail(vertex.error().code, "the vertex stage: " + vertex.error().message);
    Result<ShaderInterface> fragment = inspectShader(shaders.fragment, ShaderStage::fragment, featuresOf(context_));
    if (!fragment) return fail(fragment.error().code, "the fragment stage: " + fragment.error().message);
    // Both stages are checked against the same binding list, and the message names the stage that
    // differs.
    if (auto e = checkBindings(vertex.value(), shaders.bindings, "the vertex")) return *e;
    if (auto e = checkBindings(fragment.value(), shaders.bindings, "the fragment")) return *e;
    if (auto e = checkVertexInputs(vertex.value(), shaders.vertex_format)) return *e;
    // The key holds the whole descriptor and both shaders' words, so any change in either compiles
    // a new pipeline.
    const std::string key = makeKey(PipelineRole::user_graphics, &g, shaders.bindings, shaders.vertex_format,
                                    {shaders.vertex, shaders.fragment});
    if (auto id = existing(key)) return *id;

    Pipeline p;
    p.role = PipelineRole::user_graphics;
    p.descriptor = g;
    p.bindings.assign(shaders.bindings.begin(), shaders.bindings.end());
    p.vertex_format = vertex_format;
    p.vertex_stride = p3_rhi::size(shaders.vertex_format);
    p.writable = writableBindings({&vertex.value(), &fragment.value()});
    p.set_layout = setLayout(context_.device, shaders.bindings,
                             vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment);
    const vk::DescriptorSetLayout raw_set = *p.set_layout;
    p.layout = vk::raii::PipelineLayout(context_.device, vk::PipelineLayoutCreateInfo({}, raw_set));
    // One per-vertex binding 0 and one attribute at location 0, offset 0, which is exactly what
    // checkVertexInputs demands of the shader.
    const vk::VertexInputBindingDescription binding(0, p.vertex_stride, vk::VertexInputRate::eVertex);
    const vk::VertexInputAttributeDescription attribute(0, 0, vertex_format.value_or(vk::Format::eUndefined), 0);
    vk::PipelineVertexInputStateCreateInfo vertex_input;
    // Without a vertex format the input state stays empty.
    if (vertex_format) vertex_input.setVertexBindingDescriptions(binding).setVertexAttributeDescriptions(attribute);
    // The stride comes from the bound buffer's descriptor at draw time; without vertex input nothing is bound.
    p.pipeline = makeGraphicsPipeline(
        context_.device, cache_, g, formats.value(), shaders.vertex, shaders.fragment, vertex_input, *primitive,
        vertex_format ? std::optional(vk::DynamicState::eVertexInputBindingStride) : std::nullopt, *p.layout);
    p.key = key;
    ++compiled_;
    return insert(std::move(p));
}

Result<p3_rhi::PipelineId> PipelineStore::createProjective(const p3_rhi::GraphicsPipelineDescriptor& g) {
    if (g.type != p3_rhi::PipelineType::p3_projective) {
        return fail(ErrorCode::invalid_descriptor, "the descriptor's type is not p3_projective");
    }
    // primitive is also the specialisation value given to the shaders: 0 for geodesics, 1 for
    // triangle lists, 2 for triangle strips.
    std::uint32_t primitive = 0;
    switch (g.topology) {
        case p3_rhi::PrimitiveTopology::geodesic_list: primitive = 0; break;
        case p3_rhi::PrimitiveTopology::triangle_list: primitive = 1; break;
        case p3_rhi::PrimitiveTopology::triangle_strip: primitive = 2; break;
        default:
            return fail(ErrorCode::unsupported_command,
                        "the projective pipeline draws geodesic_list, triangle_list and triangle_strip");
    }
    const Result<AttachmentFormats> formats = attachmentFormats(context_, g);
    if (!formats) return formats.error();
    // No bindings or stages go into the key: they follow from the descriptor and this store's
    // context.
    const std::string key = makeKey(PipelineRole::projective, &g, {}, p3_rhi::Format::undefined, {});
    if (auto id = existing(key)) return *id;
    Pipeline p;
    p.role = PipelineRole::projective;
    p.descriptor = g;
    // Geodesics get four storage buffers. Triangle topologies add a fifth binding, a uniform
    // buffer.
    const bool surfaces = primitive != 0;
    p.bindings.assign(4, BindingKind::storage_buffer);
    if (surfaces) p.bindings.push_back(BindingKind::uniform_buffer);
    p.set_layout =
        setLayout(context_.device, p.bindings, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment);
    const vk::PushConstantRange range(vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0,
                                      sizeof(ProjectivePushConstants));
    const vk::DescriptorSetLayout raw_set = *p.set_layout;
    p.layout = vk::raii::PipelineLayout(context_.device, vk::PipelineLayoutCreateInfo({}, raw_set, range));
    // Triangles are drawn as lists whatever the topology: the vertex stage assembles strips itself, so that
    // each triangle can take the signs around its own first point.
    const std::vector<std::uint32_t> fragment =
        builtin(context_, projective_frag[0][g.depth.fs_depth ? 1 : 0][surfaces ? 1 : 0],
                projective_frag[1][g.depth.fs_depth ? 1 : 0][surfaces ? 1 : 0]);
    // variant must outlive the makeGraphicsPipeline call. It does, whether it refers to primitive
    // or to the temporary 3, which lasts until the full expression ends.
    const auto make = [&](const std::uint32_t& variant) {
        // Constant ID 0, read from offset 0 as one 32-bit value.
        const vk::SpecializationMapEntry entry(0, 0, sizeof variant);
        const vk::SpecializationInfo specialization(1, &entry, sizeof variant, &variant);
        return makeGraphicsPipeline(context_.device, cache_, g, formats.value(), projective_vertex_, fragment,
                                    vk::PipelineVertexInputStateCreateInfo(),
                                    surfaces ? vk::PrimitiveTopology::eTriangleList : vk::PrimitiveTopology::eLineList,
                                    std::nullopt, *p.layout, ProjectiveExtras{&specialization, true});
    };
    p.pipeline = make(primitive);
    // A triangle list also gets a second pipeline, built with specialisation value 3 and kept in
    // device_indexed.
    if (primitive == 1) p.device_indexed = make(3);
    p.key = key;
    ++compiled_;
    return insert(std::move(p));
}

Result<std::vector<std::byte>> PipelineStore::cacheData() const {
    const std::vector<std::uint8_t> data = cache_.getData();
    std::vector<std::byte> out(data.size());
    // memcpy is skipped for empty data, whose data() may be null.
    if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
    return out;
}

}  // namespace p3_vulkan
