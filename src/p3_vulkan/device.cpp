#include "p3_vulkan/device.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/format.hpp"
#include "p3_rhi/frame_graph.hpp"

namespace p3_vulkan {

namespace {

constexpr std::uint32_t fs_distance_spirv[] = {
#include "fs_distance_comp.spv.inc"
};
constexpr std::uint32_t transform_points_spirv[] = {
#include "transform_points_comp.spv.inc"
};
constexpr std::uint32_t geodesics_vert_spirv[] = {
#include "geodesics_vert.spv.inc"
};
constexpr std::uint32_t geodesics_frag_spirv[] = {
#include "geodesics_frag.spv.inc"
};

// The built-in shaders' push constants: the run-time zero their sums start from (a literal 0.0 would be
// folded away by some drivers, turning +0.0 results into −0.0) and the element count.
struct PushConstants {
    double zero;
    std::uint32_t count;
    std::uint32_t padding;
};
static_assert(sizeof(PushConstants) == 16);

constexpr std::uint32_t workgroup_size = 64;  // local_size_x of the built-in shaders

// Ids carry their device's tag in the high bits: an id of another device is refused, not misread.
constexpr unsigned tag_shift = 40;
constexpr std::uint64_t slot_mask = (std::uint64_t{1} << tag_shift) - 1;

std::uint64_t nextDeviceTag() noexcept {
    // Process-wide only to keep tags distinct; it configures nothing.
    static std::atomic<std::uint64_t> counter{0};
    return (counter.fetch_add(1, std::memory_order_relaxed) % 0xFFFFFF) + 1;
}

std::string_view kindName(p3_rhi::GpuCommandKind kind) noexcept {
    using K = p3_rhi::GpuCommandKind;
    switch (kind) {
        case K::clear: return "clear";
        case K::begin_pass: return "begin_pass";
        case K::end_pass: return "end_pass";
        case K::bind_pipeline: return "bind_pipeline";
        case K::bind_vertex_buffer: return "bind_vertex_buffer";
        case K::bind_uniform: return "bind_uniform";
        case K::draw_indexed: return "draw_indexed";
        case K::dispatch: return "dispatch";
        case K::p3_upload_pgl4: return "p3_upload_pgl4";
        case K::p3_upload_positions: return "p3_upload_positions";
        case K::p3_compute_fs_distance: return "p3_compute_fs_distance";
        case K::p3_render_geodesics: return "p3_render_geodesics";
    }
    return "unknown";
}

Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

// vulkan.hpp reports failures as exceptions; at this module's surface they become values.
Error fromVulkan(const vk::SystemError& e) {
    const auto code = static_cast<vk::Result>(e.code().value());
    if (code == vk::Result::eErrorOutOfHostMemory || code == vk::Result::eErrorOutOfDeviceMemory) {
        return fail(ErrorCode::out_of_memory, std::string("Vulkan: ") + e.what());
    }
    return fail(ErrorCode::device_failure, std::string("Vulkan: ") + e.what());
}

struct ValidationLog {
    std::atomic<std::uint64_t> count{0};
    std::mutex mutex;
    std::string last;
};

VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    // The loader's general warnings (for one, that VK_INSTANCE_LAYERS added a layer) say nothing about p3's
    // use of Vulkan; what the layers find does, and so does any error.
    const bool about_use =
        (types & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) !=
            0 ||
        severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT && about_use) {
        auto* log = static_cast<ValidationLog*>(user);
        log->count.fetch_add(1, std::memory_order_relaxed);
        const std::lock_guard lock(log->mutex);
        log->last = data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
    }
    return VK_FALSE;
}

struct BufferSlot {
    std::optional<vk::raii::Buffer> buffer;
    std::optional<vk::raii::DeviceMemory> memory;
    p3_rhi::BufferDescriptor descriptor{};
    std::uint32_t generation = 0;
    bool live = false;
};

struct ImageSlot {
    std::optional<vk::raii::Image> image;
    std::optional<vk::raii::ImageView> view;  // the whole image, for passes
    std::optional<vk::raii::DeviceMemory> memory;
    p3_rhi::ImageDescriptor descriptor{};
    vk::Format format = vk::Format::eUndefined;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;  // as the last recorded command left it
    std::uint32_t generation = 0;
    bool live = false;
};

bool isDepthFormat(p3_rhi::Format f) noexcept {
    using F = p3_rhi::Format;
    return f == F::depth16_unorm || f == F::depth24_unorm_stencil8_uint || f == F::depth32_float ||
           f == F::depth32_float_stencil8_uint;
}

bool hasStencil(p3_rhi::Format f) noexcept {
    return f == p3_rhi::Format::depth24_unorm_stencil8_uint || f == p3_rhi::Format::depth32_float_stencil8_uint;
}

vk::ImageAspectFlags aspects(p3_rhi::Format f) noexcept {
    if (!isDepthFormat(f)) return vk::ImageAspectFlagBits::eColor;
    return hasStencil(f) ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
                         : vk::ImageAspectFlags(vk::ImageAspectFlagBits::eDepth);
}

// Moves `slot` into `layout`, waiting for everything before; the contents are kept, except on the first use.
void transition(const vk::raii::CommandBuffer& cmd, ImageSlot& slot, vk::ImageLayout layout) {
    if (slot.layout == layout) return;
    const vk::ImageMemoryBarrier2 barrier(
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
        slot.layout, layout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, **slot.image,
        vk::ImageSubresourceRange(aspects(slot.descriptor.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                  VK_REMAINING_ARRAY_LAYERS));
    cmd.pipelineBarrier2(vk::DependencyInfo({}, {}, {}, barrier));
    slot.layout = layout;
}

std::optional<vk::Format> imageFormat(p3_rhi::Format format) noexcept {
    using F = p3_rhi::Format;
    switch (format) {
        case F::r8_unorm: return vk::Format::eR8Unorm;
        case F::rg8_unorm: return vk::Format::eR8G8Unorm;
        case F::rgba8_unorm: return vk::Format::eR8G8B8A8Unorm;
        case F::rgba8_srgb: return vk::Format::eR8G8B8A8Srgb;
        case F::r16_float: return vk::Format::eR16Sfloat;
        case F::rg16_float: return vk::Format::eR16G16Sfloat;
        case F::rgba16_float: return vk::Format::eR16G16B16A16Sfloat;
        case F::r32_float: return vk::Format::eR32Sfloat;
        case F::rg32_float: return vk::Format::eR32G32Sfloat;
        case F::rgb32_float: return vk::Format::eR32G32B32Sfloat;
        case F::rgba32_float: return vk::Format::eR32G32B32A32Sfloat;
        case F::r32_uint: return vk::Format::eR32Uint;
        case F::rg32_uint: return vk::Format::eR32G32Uint;
        case F::rgba32_uint: return vk::Format::eR32G32B32A32Uint;
        case F::depth16_unorm: return vk::Format::eD16Unorm;
        case F::depth24_unorm_stencil8_uint: return vk::Format::eD24UnormS8Uint;
        case F::depth32_float: return vk::Format::eD32Sfloat;
        case F::depth32_float_stencil8_uint: return vk::Format::eD32SfloatS8Uint;
        case F::undefined:
        case F::homvec4_f64:
        case F::pgl4_f64: return std::nullopt;
    }
    return std::nullopt;
}

vk::ImageUsageFlags imageUsage(p3_rhi::ImageUsage usage) noexcept {
    // Every image can be cleared and read back; p3_homogeneous says what the values mean, not how they are used.
    vk::ImageUsageFlags flags = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst;
    if (usage.bits & p3_rhi::ImageUsage::sampled.bits) flags |= vk::ImageUsageFlagBits::eSampled;
    if (usage.bits & p3_rhi::ImageUsage::storage.bits) flags |= vk::ImageUsageFlagBits::eStorage;
    if (usage.bits & p3_rhi::ImageUsage::color_attachment.bits) flags |= vk::ImageUsageFlagBits::eColorAttachment;
    if (usage.bits & p3_rhi::ImageUsage::depth_stencil_attachment.bits) {
        flags |= vk::ImageUsageFlagBits::eDepthStencilAttachment;
    }
    if (usage.bits & p3_rhi::ImageUsage::input_attachment.bits) flags |= vk::ImageUsageFlagBits::eInputAttachment;
    return flags;
}

// The clear colour in the form the image's format takes: integers for the uint formats (each channel rounded
// to the nearest integer, negative values and NaN as 0), floats otherwise.
vk::ClearColorValue clearColor(p3_rhi::Format format, const p3_rhi::ClearCommand& c) noexcept {
    using F = p3_rhi::Format;
    if (format == F::r32_uint || format == F::rg32_uint || format == F::rgba32_uint) {
        const auto u = [](float x) -> std::uint32_t {
            if (!(x > 0.0f)) return 0;
            if (x >= 4294967295.0f) return 4294967295u;
            return static_cast<std::uint32_t>(std::lround(static_cast<double>(x)));
        };
        return vk::ClearColorValue(std::array<std::uint32_t, 4>{u(c.r), u(c.g), u(c.b), u(c.a)});
    }
    return vk::ClearColorValue(std::array<float, 4>{c.r, c.g, c.b, c.a});
}

struct ComputePipeline {
    std::vector<BindingKind> bindings;
    vk::raii::DescriptorSetLayout set_layout;
    vk::raii::PipelineLayout layout;
    vk::raii::Pipeline pipeline;
    bool has_push_constants;
};

// A built-in P³ projective pipeline, made for one set of attachment formats.
struct ProjectivePipeline {
    p3_rhi::GraphicsPipelineDescriptor descriptor;
    vk::raii::DescriptorSetLayout set_layout;
    vk::raii::PipelineLayout layout;
    vk::raii::Pipeline pipeline;
};

// A user's graphics pipeline.
struct GraphicsPipeline {
    p3_rhi::GraphicsPipelineDescriptor descriptor;
    std::vector<BindingKind> bindings;
    bool vertex_input;
    vk::raii::DescriptorSetLayout set_layout;
    vk::raii::PipelineLayout layout;
    vk::raii::Pipeline pipeline;
};

// The geodesic shaders' push constants.
struct GeodesicPushConstants {
    float color[4];
    double zero;
    std::uint32_t fs_depth;
    std::uint32_t indexed;
};
static_assert(sizeof(GeodesicPushConstants) == 32);

// A host-visible buffer for one transfer, mapped while it lives.
struct Staging {
    vk::raii::Buffer buffer;
    vk::raii::DeviceMemory memory;
    void* mapped;
};

struct Bound {
    const BufferSlot* slot = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

constexpr std::uint32_t max_bindings = 16;

}  // namespace

struct Device::Impl {
    ValidationLog validation;  // first: the messenger below points at it
    vk::raii::Context context;
    vk::raii::Instance instance{nullptr};
    std::optional<vk::raii::DebugUtilsMessengerEXT> messenger;
    vk::raii::PhysicalDevice physical{nullptr};
    vk::raii::Device device{nullptr};
    vk::raii::Queue queue{nullptr};
    std::uint32_t queue_family = 0;
    vk::raii::CommandPool command_pool{nullptr};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    vk::PhysicalDeviceLimits vk_limits{};
    p3_rhi::DeviceLimits limits{};
    std::string name;
    std::uint64_t tag = 0;
    std::vector<ComputePipeline> pipelines;  // 0: fs distance, 1: transform points, then the user's
    std::vector<ProjectivePipeline> projective;
    std::vector<GraphicsPipeline> graphics;
    std::vector<BufferSlot> buffers;
    std::vector<std::size_t> free_slots;
    std::vector<ImageSlot> images;
    std::vector<std::size_t> free_image_slots;

    ~Impl() {
        // A lost device cannot be waited for; its resources are released all the same.
        try {
            if (*device) device.waitIdle();
        } catch (const vk::SystemError&) {}
    }

    std::optional<std::uint32_t> memoryType(std::uint32_t allowed, vk::MemoryPropertyFlags required,
                                            vk::MemoryPropertyFlags preferred) const {
        std::optional<std::uint32_t> fallback;
        for (std::uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
            if ((allowed & (1u << i)) == 0) continue;
            const vk::MemoryPropertyFlags flags = memory_properties.memoryTypes[i].propertyFlags;
            if ((flags & required) != required) continue;
            if ((flags & preferred) == preferred) return i;
            if (!fallback) fallback = i;
        }
        return fallback;
    }

    Result<Staging> makeStaging(vk::DeviceSize size) {
        vk::raii::Buffer buffer(
            device, vk::BufferCreateInfo(
                        {}, size, vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst));
        const vk::MemoryRequirements req = buffer.getMemoryRequirements();
        const auto type = memoryType(
            req.memoryTypeBits, vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent,
            vk::MemoryPropertyFlagBits::eHostCached);
        if (!type) return fail(ErrorCode::out_of_memory, "no host-visible, coherent memory for a transfer");
        vk::raii::DeviceMemory memory(device, vk::MemoryAllocateInfo(req.size, *type));
        buffer.bindMemory(*memory, 0);
        void* mapped = memory.mapMemory(0, VK_WHOLE_SIZE);
        return Staging{std::move(buffer), std::move(memory), mapped};
    }

    // Every command sees what the commands before it wrote; the host sees what the last one wrote.
    static void fullBarrier(const vk::raii::CommandBuffer& cmd, vk::PipelineStageFlags2 dst_stage,
                            vk::AccessFlags2 dst_access) {
        const vk::MemoryBarrier2 barrier(vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                                         dst_stage, dst_access);
        cmd.pipelineBarrier2(vk::DependencyInfo({}, barrier));
    }

    // Records through `record`, submits, and waits.
    template <class Record>
    void runOnce(Record&& record) {
        vk::raii::CommandBuffers command_buffers(
            device, vk::CommandBufferAllocateInfo(*command_pool, vk::CommandBufferLevel::ePrimary, 1));
        const vk::raii::CommandBuffer& cmd = command_buffers.front();
        cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
        fullBarrier(cmd, vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
        record(cmd);
        fullBarrier(cmd, vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead);
        cmd.end();
        const vk::raii::Fence fence(device, vk::FenceCreateInfo());
        const vk::CommandBuffer raw = *cmd;
        queue.submit(vk::SubmitInfo({}, {}, raw), *fence);
        const vk::Result waited = device.waitForFences(*fence, VK_TRUE, std::numeric_limits<std::uint64_t>::max());
        if (waited != vk::Result::eSuccess) throw vk::SystemError(vk::make_error_code(waited), "waiting for a fence");
    }

    // The slot of a live buffer of this device, or why not.
    Result<BufferSlot*> lookup(p3_rhi::BufferId id) {
        if (id.id >> tag_shift != tag) {
            return fail(ErrorCode::invalid_id, id.id == 0 ? "the invalid buffer id" : "a buffer id of another device");
        }
        const std::uint64_t slot = (id.id & slot_mask);
        if (slot == 0 || slot > buffers.size()) return fail(ErrorCode::invalid_id, "a buffer id never handed out");
        BufferSlot& s = buffers[slot - 1];
        if (!s.live || s.generation != id.generation) {
            return fail(ErrorCode::stale_id, "a buffer id whose buffer was destroyed");
        }
        return &s;
    }

    Result<ImageSlot*> lookupImage(p3_rhi::ImageId id) {
        if (id.id >> tag_shift != tag) {
            return fail(ErrorCode::invalid_id, id.id == 0 ? "the invalid image id" : "an image id of another device");
        }
        const std::uint64_t slot = id.id & slot_mask;
        if (slot == 0 || slot > images.size()) return fail(ErrorCode::invalid_id, "an image id never handed out");
        ImageSlot& s = images[slot - 1];
        if (!s.live || s.generation != id.generation) {
            return fail(ErrorCode::stale_id, "an image id whose image was destroyed");
        }
        return &s;
    }

    Result<const ComputePipeline*> lookupPipeline(p3_rhi::PipelineId id) const {
        if (id.type != p3_rhi::PipelineType::compute) {
            return fail(ErrorCode::invalid_id, "not a compute pipeline");
        }
        if (id.number >> tag_shift != tag) {
            return fail(ErrorCode::invalid_id,
                        id.number == 0 ? "the invalid pipeline id" : "a pipeline id of another device");
        }
        const std::uint64_t index = id.number & slot_mask;
        if (index == 0 || index > pipelines.size())
            return fail(ErrorCode::invalid_id, "a pipeline id never handed out");
        return &pipelines[index - 1];
    }

    Result<const GraphicsPipeline*> lookupGraphics(p3_rhi::PipelineId id) const {
        if (id.number >> tag_shift != tag) {
            return fail(ErrorCode::invalid_id,
                        id.number == 0 ? "the invalid pipeline id" : "a pipeline id of another device");
        }
        const std::uint64_t index = id.number & slot_mask;
        if (index == 0 || index > graphics.size()) return fail(ErrorCode::invalid_id, "a pipeline id never handed out");
        return &graphics[index - 1];
    }

    Result<const ProjectivePipeline*> lookupProjective(p3_rhi::PipelineId id) const {
        if (id.type != p3_rhi::PipelineType::p3_projective) {
            return fail(ErrorCode::invalid_id, "not a p3_projective pipeline");
        }
        if (id.number >> tag_shift != tag) {
            return fail(ErrorCode::invalid_id,
                        id.number == 0 ? "the invalid pipeline id" : "a pipeline id of another device");
        }
        const std::uint64_t index = id.number & slot_mask;
        if (index == 0 || index > projective.size()) {
            return fail(ErrorCode::invalid_id, "a pipeline id never handed out");
        }
        return &projective[index - 1];
    }

    p3_rhi::PipelineId pipelineId(std::size_t index) const noexcept {
        return p3_rhi::PipelineId::compute((tag << tag_shift) | (index + 1));
    }

    Result<p3_rhi::PipelineId> addPipeline(std::span<const std::uint32_t> spirv, std::span<const BindingKind> kinds,
                                           bool push_constants) {
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        for (std::uint32_t k = 0; k < kinds.size(); ++k) {
            bindings.emplace_back(k,
                                  kinds[k] == BindingKind::uniform_buffer ? vk::DescriptorType::eUniformBuffer
                                                                          : vk::DescriptorType::eStorageBuffer,
                                  1, vk::ShaderStageFlagBits::eCompute);
        }
        vk::raii::DescriptorSetLayout set_layout(device, vk::DescriptorSetLayoutCreateInfo({}, bindings));
        const vk::PushConstantRange range(vk::ShaderStageFlagBits::eCompute, 0, sizeof(PushConstants));
        const vk::DescriptorSetLayout raw_set = *set_layout;
        vk::PipelineLayoutCreateInfo layout_info({}, raw_set);
        if (push_constants) layout_info.setPushConstantRanges(range);
        vk::raii::PipelineLayout layout(device, layout_info);
        const vk::raii::ShaderModule module(device, vk::ShaderModuleCreateInfo({}, spirv.size_bytes(), spirv.data()));
        const vk::ComputePipelineCreateInfo info(
            {}, vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eCompute, *module, "main"), *layout);
        vk::raii::Pipeline pipeline(device, nullptr, info);
        pipelines.push_back({std::vector<BindingKind>(kinds.begin(), kinds.end()), std::move(set_layout),
                             std::move(layout), std::move(pipeline), push_constants});
        return pipelineId(pipelines.size() - 1);
    }

    std::optional<Error> validate(std::span<const p3_rhi::GpuCommand> commands);
    Status run(std::span<const p3_rhi::GpuCommand> commands);
    std::size_t refused_index = 0;  // the command validate() last refused
    void record(const vk::raii::CommandBuffer& cmd, std::span<const p3_rhi::GpuCommand> commands,
                const Staging* staging, vk::raii::DescriptorPool* pool, std::vector<vk::raii::DescriptorSets>& sets);
};

namespace {

// PipelineId of the built-ins.
constexpr std::size_t fs_distance_pipeline = 0;
constexpr std::size_t transform_pipeline = 1;

std::string describeDevice(const vk::PhysicalDeviceProperties& p) { return std::string(p.deviceName.data()); }

int typeRank(vk::PhysicalDeviceType type) noexcept {
    switch (type) {
        case vk::PhysicalDeviceType::eDiscreteGpu: return 0;
        case vk::PhysicalDeviceType::eIntegratedGpu: return 1;
        case vk::PhysicalDeviceType::eVirtualGpu: return 2;
        case vk::PhysicalDeviceType::eCpu: return 3;
        default: return 4;
    }
}

}  // namespace

std::string_view errorCodeName(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::no_vulkan: return "no_vulkan";
        case ErrorCode::no_suitable_device: return "no_suitable_device";
        case ErrorCode::missing_layer: return "missing_layer";
        case ErrorCode::out_of_memory: return "out_of_memory";
        case ErrorCode::invalid_descriptor: return "invalid_descriptor";
        case ErrorCode::limit_exceeded: return "limit_exceeded";
        case ErrorCode::invalid_id: return "invalid_id";
        case ErrorCode::stale_id: return "stale_id";
        case ErrorCode::invalid_command: return "invalid_command";
        case ErrorCode::unsupported_command: return "unsupported_command";
        case ErrorCode::device_failure: return "device_failure";
        case ErrorCode::io_failure: return "io_failure";
    }
    return "unknown";
}

Result<Device> Device::create(const DeviceOptions& options) {
    try {
        auto impl = std::make_unique<Impl>();
        impl->tag = nextDeviceTag();

        std::vector<const char*> layers;
        std::vector<const char*> extensions;
        if (options.validation) {
            const std::vector<vk::LayerProperties> available = impl->context.enumerateInstanceLayerProperties();
            const bool found = std::any_of(available.begin(), available.end(), [](const vk::LayerProperties& l) {
                return std::string_view(l.layerName.data()) == "VK_LAYER_KHRONOS_validation";
            });
            if (!found) {
                return fail(ErrorCode::missing_layer,
                            "validation was asked for, but VK_LAYER_KHRONOS_validation is not installed "
                            "(Debian: vulkan-validationlayers)");
            }
            layers.push_back("VK_LAYER_KHRONOS_validation");
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        }
        const vk::ApplicationInfo app("p3", 1, "p3_vulkan", 1, VK_API_VERSION_1_3);
        const vk::DebugUtilsMessengerCreateInfoEXT messenger_info(
            {}, vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning | vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
            vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral | vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
                vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
            onValidationMessage, &impl->validation);
        const std::array<vk::ValidationFeatureEnableEXT, 1> enabled = {
            vk::ValidationFeatureEnableEXT::eSynchronizationValidation};
        const vk::ValidationFeaturesEXT features(enabled, {}, &messenger_info);
        vk::InstanceCreateInfo instance_info({}, &app, layers, extensions);
        if (options.validation) instance_info.pNext = &features;
        try {
            impl->instance = vk::raii::Instance(impl->context, instance_info);
        } catch (const vk::SystemError& e) {
            return fail(ErrorCode::no_vulkan, std::string("no Vulkan instance: ") + e.what());
        }
        if (options.validation) impl->messenger.emplace(impl->instance, messenger_info);

        std::string filter = options.device_name;
        if (filter.empty()) {
            if (const char* env = std::getenv("P3_VULKAN_DEVICE")) filter = env;
        }

        // The best candidate, and what the others lack.
        std::string rejected;
        std::optional<std::size_t> best;
        int best_rank = 0;
        std::uint32_t best_family = 0;
        vk::raii::PhysicalDevices physicals(impl->instance);
        for (std::size_t i = 0; i < physicals.size(); ++i) {
            const vk::PhysicalDeviceProperties props = physicals[i].getProperties();
            const std::string name = describeDevice(props);
            std::string lacks;
            if (!filter.empty() && name.find(filter) == std::string::npos) {
                lacks = "name does not contain \"" + filter + "\"";
            } else if (props.apiVersion < VK_API_VERSION_1_3) {
                lacks = "Vulkan 1.3 (has " + std::to_string(VK_API_VERSION_MAJOR(props.apiVersion)) + "." +
                        std::to_string(VK_API_VERSION_MINOR(props.apiVersion)) + ")";
            } else if (!physicals[i].getFeatures().shaderFloat64) {
                lacks = "shaderFloat64";
            } else {
                const auto chain =
                    physicals[i].getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan13Features>();
                const auto& f13 = chain.get<vk::PhysicalDeviceVulkan13Features>();
                if (!f13.synchronization2) lacks = "synchronization2";
                if (!f13.dynamicRendering) lacks = "dynamicRendering";
                if (!physicals[i].getFeatures().robustBufferAccess) lacks = "robustBufferAccess";
            }
            std::optional<std::uint32_t> family;
            if (lacks.empty()) {
                const auto families = physicals[i].getQueueFamilyProperties();
                for (std::uint32_t f = 0; f < families.size(); ++f) {
                    if (families[f].queueFlags & vk::QueueFlagBits::eCompute) {
                        family = f;
                        break;
                    }
                }
                if (!family) lacks = "a compute queue";
            }
            if (!lacks.empty()) {
                rejected += (rejected.empty() ? "" : "; ") + name + ": lacks " + lacks;
                continue;
            }
            const int rank = typeRank(props.deviceType);
            if (!best || rank < best_rank) {
                best = i;
                best_rank = rank;
                best_family = *family;
            }
        }
        if (!best) {
            return fail(ErrorCode::no_suitable_device,
                        physicals.empty() ? "no Vulkan device (Debian: mesa-vulkan-drivers gives lavapipe)"
                                          : "no suitable Vulkan device: " + rejected);
        }
        impl->physical = std::move(physicals[*best]);
        impl->queue_family = best_family;

        const float priority = 1.0f;
        const vk::DeviceQueueCreateInfo queue_info({}, best_family, 1, &priority);
        vk::PhysicalDeviceFeatures base_features;
        base_features.shaderFloat64 = VK_TRUE;
        // Indices are read by shaders: one beyond the positions must read something harmless, not anything.
        base_features.robustBufferAccess = VK_TRUE;
        vk::PhysicalDeviceVulkan13Features features13;
        features13.synchronization2 = VK_TRUE;
        features13.dynamicRendering = VK_TRUE;
        const vk::PhysicalDeviceFeatures2 features2(base_features, &features13);
        vk::DeviceCreateInfo device_info({}, queue_info);
        device_info.pNext = &features2;
        impl->device = vk::raii::Device(impl->physical, device_info);
        impl->queue = vk::raii::Queue(impl->device, best_family, 0);
        impl->command_pool = vk::raii::CommandPool(
            impl->device, vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eTransient, best_family));

        const auto props =
            impl->physical.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceMaintenance3Properties,
                                          vk::PhysicalDeviceMaintenance4Properties>();
        const vk::PhysicalDeviceProperties& base = props.get<vk::PhysicalDeviceProperties2>().properties;
        impl->name = describeDevice(base);
        impl->vk_limits = base.limits;
        impl->memory_properties = impl->physical.getMemoryProperties();
        p3_rhi::DeviceLimits& l = impl->limits;
        l.max_image_dimension_2d = base.limits.maxImageDimension2D;
        l.max_color_attachments = base.limits.maxColorAttachments;
        l.max_uniform_buffer_binding_size = base.limits.maxUniformBufferRange;
        l.max_storage_buffer_binding_size = base.limits.maxStorageBufferRange;
        l.max_buffer_size =
            std::min<std::uint64_t>(props.get<vk::PhysicalDeviceMaintenance4Properties>().maxBufferSize,
                                    props.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize);
        l.max_compute_workgroups_per_dimension =
            std::min({base.limits.maxComputeWorkGroupCount[0], base.limits.maxComputeWorkGroupCount[1],
                      base.limits.maxComputeWorkGroupCount[2]});

        const std::array<BindingKind, 3> three_storage = {BindingKind::storage_buffer, BindingKind::storage_buffer,
                                                          BindingKind::storage_buffer};
        if (auto r = impl->addPipeline(fs_distance_spirv, three_storage, true); !r) return r.error();
        if (auto r = impl->addPipeline(transform_points_spirv, three_storage, true); !r) return r.error();
        return Device(std::move(impl));
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::out_of_memory, "out of host memory while creating a device");
    }
}

Device::Device(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

std::string_view Device::name() const noexcept { return impl_->name; }
const p3_rhi::DeviceLimits& Device::limits() const noexcept { return impl_->limits; }
std::uint64_t Device::validationMessageCount() const noexcept {
    return impl_->validation.count.load(std::memory_order_relaxed);
}
std::string Device::lastValidationMessage() const {
    const std::lock_guard lock(impl_->validation.mutex);
    return impl_->validation.last;
}

p3_rhi::PipelineId Device::transformPipeline() const noexcept { return impl_->pipelineId(transform_pipeline); }

Result<p3_rhi::BufferId> Device::createBuffer(const p3_rhi::BufferDescriptor& descriptor) {
    Impl& d = *impl_;
    if (descriptor.size == 0) return fail(ErrorCode::invalid_descriptor, "a buffer of 0 bytes");
    if (descriptor.size > d.limits.max_buffer_size) {
        return fail(ErrorCode::limit_exceeded, "a buffer of " + std::to_string(descriptor.size) +
                                                   " bytes; this device allows " +
                                                   std::to_string(d.limits.max_buffer_size));
    }
    if (descriptor.stride != 0 && descriptor.format != p3_rhi::Format::undefined &&
        descriptor.stride != p3_rhi::size(descriptor.format)) {
        return fail(ErrorCode::invalid_descriptor, "a stride that is not the size of the buffer's format");
    }
    try {
        vk::raii::Buffer buffer(
            d.device,
            vk::BufferCreateInfo({}, descriptor.size,
                                 vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eUniformBuffer |
                                     vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eIndexBuffer |
                                     vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst));
        const vk::MemoryRequirements req = buffer.getMemoryRequirements();
        const vk::MemoryPropertyFlags preferred =
            descriptor.heap == p3_rhi::HeapType::device_local
                ? vk::MemoryPropertyFlags(vk::MemoryPropertyFlagBits::eDeviceLocal)
            : descriptor.heap == p3_rhi::HeapType::upload
                ? vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent
                : vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCached;
        const auto type = d.memoryType(req.memoryTypeBits, {}, preferred);
        if (!type) return fail(ErrorCode::out_of_memory, "no memory type can hold this buffer");
        vk::raii::DeviceMemory memory(d.device, vk::MemoryAllocateInfo(req.size, *type));
        buffer.bindMemory(*memory, 0);

        std::size_t slot;
        if (!d.free_slots.empty()) {
            slot = d.free_slots.back();
            d.free_slots.pop_back();
        } else {
            if (d.buffers.size() >= slot_mask - 1) return fail(ErrorCode::limit_exceeded, "too many buffers");
            d.buffers.emplace_back();
            slot = d.buffers.size() - 1;
        }
        BufferSlot& s = d.buffers[slot];
        s.buffer.emplace(std::move(buffer));
        s.memory.emplace(std::move(memory));
        s.descriptor = descriptor;
        s.live = true;
        return p3_rhi::BufferId{(d.tag << tag_shift) | (slot + 1), s.generation};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Status Device::destroyBuffer(p3_rhi::BufferId buffer) {
    Result<BufferSlot*> found = impl_->lookup(buffer);
    if (!found) return found.error();
    BufferSlot& s = *found.value();
    s.buffer.reset();
    s.memory.reset();
    s.live = false;
    // A generation that wrapped would let a very old id reach a new buffer: retire the slot instead.
    if (s.generation == std::numeric_limits<std::uint32_t>::max()) return Done{};
    ++s.generation;
    impl_->free_slots.push_back(static_cast<std::size_t>(&s - impl_->buffers.data()));
    return Done{};
}

Result<p3_rhi::BufferDescriptor> Device::describe(p3_rhi::BufferId buffer) const {
    Result<BufferSlot*> found = impl_->lookup(buffer);
    if (!found) return found.error();
    return found.value()->descriptor;
}

Result<p3_rhi::ImageId> Device::createImage(const p3_rhi::ImageDescriptor& descriptor) {
    Impl& d = *impl_;
    const p3_rhi::ImageDescriptor& i = descriptor;
    if (i.width == 0 || i.height == 0 || i.depth == 0 || i.mip_levels == 0 || i.array_layers == 0) {
        return fail(ErrorCode::invalid_descriptor, "an image with a zero extent, mip count or layer count");
    }
    const std::optional<vk::Format> format = imageFormat(i.format);
    if (!format) return fail(ErrorCode::invalid_descriptor, "the format is not an image format");
    vk::ImageType type = vk::ImageType::e2D;
    vk::ImageCreateFlags flags{};
    std::uint32_t max_extent = d.vk_limits.maxImageDimension2D;
    switch (i.dimension) {
        case p3_rhi::ImageDimension::dim_1d:
            type = vk::ImageType::e1D;
            max_extent = d.vk_limits.maxImageDimension1D;
            break;
        case p3_rhi::ImageDimension::dim_2d: break;
        case p3_rhi::ImageDimension::dim_3d:
            type = vk::ImageType::e3D;
            max_extent = d.vk_limits.maxImageDimension3D;
            break;
        case p3_rhi::ImageDimension::cube:
            flags = vk::ImageCreateFlagBits::eCubeCompatible;
            max_extent = d.vk_limits.maxImageDimensionCube;
            break;
    }
    if (std::max({i.width, i.height, i.depth}) > max_extent) {
        return fail(ErrorCode::limit_exceeded, "an extent of " +
                                                   std::to_string(std::max({i.width, i.height, i.depth})) +
                                                   " texels; this device allows " + std::to_string(max_extent));
    }
    const vk::ImageUsageFlags usage = imageUsage(i.usage);
    try {
        try {
            const vk::ImageFormatProperties supported =
                d.physical.getImageFormatProperties(*format, type, vk::ImageTiling::eOptimal, usage, flags);
            if (i.mip_levels > supported.maxMipLevels || i.array_layers > supported.maxArrayLayers ||
                i.width > supported.maxExtent.width || i.height > supported.maxExtent.height ||
                i.depth > supported.maxExtent.depth) {
                return fail(ErrorCode::limit_exceeded,
                            "this device cannot make an image of this extent, mip "
                            "count or layer count in this format");
            }
        } catch (const vk::FormatNotSupportedError&) {
            return fail(ErrorCode::invalid_descriptor,
                        "this device cannot make images of " + vk::to_string(*format) + " with this usage");
        }
        vk::raii::Image image(
            d.device,
            vk::ImageCreateInfo(flags, type, *format, vk::Extent3D(i.width, i.height, i.depth), i.mip_levels,
                                i.array_layers, vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal, usage));
        const vk::MemoryRequirements req = image.getMemoryRequirements();
        const auto type_index = d.memoryType(req.memoryTypeBits, {}, vk::MemoryPropertyFlagBits::eDeviceLocal);
        if (!type_index) return fail(ErrorCode::out_of_memory, "no memory type can hold this image");
        vk::raii::DeviceMemory memory(d.device, vk::MemoryAllocateInfo(req.size, *type_index));
        image.bindMemory(*memory, 0);

        std::size_t slot;
        if (!d.free_image_slots.empty()) {
            slot = d.free_image_slots.back();
            d.free_image_slots.pop_back();
        } else {
            if (d.images.size() >= slot_mask - 1) return fail(ErrorCode::limit_exceeded, "too many images");
            d.images.emplace_back();
            slot = d.images.size() - 1;
        }
        const vk::ImageViewType view_type =
            i.dimension == p3_rhi::ImageDimension::dim_1d
                ? (i.array_layers > 1 ? vk::ImageViewType::e1DArray : vk::ImageViewType::e1D)
            : i.dimension == p3_rhi::ImageDimension::dim_3d ? vk::ImageViewType::e3D
            : i.dimension == p3_rhi::ImageDimension::cube   ? vk::ImageViewType::eCube
            : i.array_layers > 1                            ? vk::ImageViewType::e2DArray
                                                            : vk::ImageViewType::e2D;
        std::optional<vk::raii::ImageView> view;
        if (i.dimension != p3_rhi::ImageDimension::cube || i.array_layers % 6 == 0) {
            view.emplace(d.device,
                         vk::ImageViewCreateInfo(
                             {}, *image, view_type, *format, {},
                             vk::ImageSubresourceRange(aspects(i.format), 0, 1, 0,
                                                       view_type == vk::ImageViewType::eCube ? 6 : i.array_layers)));
        }
        ImageSlot& s = d.images[slot];
        s.image.emplace(std::move(image));
        s.view = std::move(view);
        s.memory.emplace(std::move(memory));
        s.descriptor = descriptor;
        s.format = *format;
        s.layout = vk::ImageLayout::eUndefined;
        s.live = true;
        return p3_rhi::ImageId{(d.tag << tag_shift) | (slot + 1), s.generation};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Status Device::destroyImage(p3_rhi::ImageId image) {
    Result<ImageSlot*> found = impl_->lookupImage(image);
    if (!found) return found.error();
    ImageSlot& s = *found.value();
    s.view.reset();
    s.image.reset();
    s.memory.reset();
    s.live = false;
    if (s.generation == std::numeric_limits<std::uint32_t>::max()) return Done{};  // retired, as for buffers
    ++s.generation;
    impl_->free_image_slots.push_back(static_cast<std::size_t>(&s - impl_->images.data()));
    return Done{};
}

Result<p3_rhi::ImageDescriptor> Device::describe(p3_rhi::ImageId image) const {
    Result<ImageSlot*> found = impl_->lookupImage(image);
    if (!found) return found.error();
    return found.value()->descriptor;
}

namespace {

// The attachment formats a graphics pipeline renders into, checked: a colour image format and, unless undefined,
// a depth format. Single-sampled only.
struct AttachmentFormats {
    vk::Format color;
    std::optional<vk::Format> depth;
};

Result<AttachmentFormats> attachmentFormats(const p3_rhi::GraphicsPipelineDescriptor& g) {
    if (g.sample_count != 1) return fail(ErrorCode::unsupported_command, "multisampling is not supported yet");
    const std::optional<vk::Format> color = imageFormat(g.color_format);
    if (!color || isDepthFormat(g.color_format)) {
        return fail(ErrorCode::invalid_descriptor, "the colour format is not a colour image format");
    }
    AttachmentFormats formats{*color, std::nullopt};
    if (g.depth_format != p3_rhi::Format::undefined) {
        formats.depth = imageFormat(g.depth_format);
        if (!formats.depth || !isDepthFormat(g.depth_format)) {
            return fail(ErrorCode::invalid_descriptor, "the depth format is not a depth format");
        }
    }
    return formats;
}

vk::BlendFactor blendFactor(p3_rhi::BlendFactor f) noexcept {
    switch (f) {
        case p3_rhi::BlendFactor::zero: return vk::BlendFactor::eZero;
        case p3_rhi::BlendFactor::one: return vk::BlendFactor::eOne;
        case p3_rhi::BlendFactor::src_alpha: return vk::BlendFactor::eSrcAlpha;
        case p3_rhi::BlendFactor::one_minus_src_alpha: return vk::BlendFactor::eOneMinusSrcAlpha;
    }
    return vk::BlendFactor::eOne;
}

// A graphics pipeline for dynamic rendering with the descriptor's depth state, blending and formats, one-pixel
// lines, no culling, and the viewport and scissor (plus `extra_dynamic`) set when drawing.
vk::raii::Pipeline makeGraphicsPipeline(const vk::raii::Device& device, const p3_rhi::GraphicsPipelineDescriptor& g,
                                        const AttachmentFormats& formats, std::span<const std::uint32_t> vertex_spirv,
                                        std::span<const std::uint32_t> fragment_spirv,
                                        const vk::PipelineVertexInputStateCreateInfo& vertex_input,
                                        vk::PrimitiveTopology topology, std::optional<vk::DynamicState> extra_dynamic,
                                        vk::PipelineLayout layout) {
    const vk::raii::ShaderModule vert(device,
                                      vk::ShaderModuleCreateInfo({}, vertex_spirv.size_bytes(), vertex_spirv.data()));
    const vk::raii::ShaderModule frag(
        device, vk::ShaderModuleCreateInfo({}, fragment_spirv.size_bytes(), fragment_spirv.data()));
    const std::array<vk::PipelineShaderStageCreateInfo, 2> stages = {
        vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eVertex, *vert, "main"),
        vk::PipelineShaderStageCreateInfo({}, vk::ShaderStageFlagBits::eFragment, *frag, "main")};
    const vk::PipelineInputAssemblyStateCreateInfo assembly({}, topology);
    const vk::PipelineViewportStateCreateInfo viewport({}, 1, nullptr, 1, nullptr);
    vk::PipelineRasterizationStateCreateInfo raster;
    raster.setLineWidth(1.0f).setCullMode(vk::CullModeFlagBits::eNone);
    const vk::PipelineMultisampleStateCreateInfo multisample;
    const bool has_depth = formats.depth.has_value();
    const auto compare = static_cast<vk::CompareOp>(static_cast<int>(g.depth.depth_compare));
    const vk::PipelineDepthStencilStateCreateInfo depth_state({}, g.depth.depth_test && has_depth,
                                                              g.depth.depth_write && has_depth, compare);
    vk::PipelineColorBlendAttachmentState blend;
    blend.setBlendEnable(g.blend.enabled)
        .setSrcColorBlendFactor(blendFactor(g.blend.src_factor))
        .setDstColorBlendFactor(blendFactor(g.blend.dst_factor))
        .setSrcAlphaBlendFactor(blendFactor(g.blend.src_factor))
        .setDstAlphaBlendFactor(blendFactor(g.blend.dst_factor))
        .setColorWriteMask(vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                           vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA);
    const vk::PipelineColorBlendStateCreateInfo blending({}, false, vk::LogicOp::eCopy, blend);
    std::vector<vk::DynamicState> dynamic = {vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    if (extra_dynamic) dynamic.push_back(*extra_dynamic);
    const vk::PipelineDynamicStateCreateInfo dynamic_state({}, dynamic);
    vk::PipelineRenderingCreateInfo rendering({}, formats.color);
    if (has_depth) rendering.setDepthAttachmentFormat(*formats.depth);
    if (has_depth && hasStencil(g.depth_format)) rendering.setStencilAttachmentFormat(*formats.depth);
    const vk::GraphicsPipelineCreateInfo info({}, stages, &vertex_input, &assembly, nullptr, &viewport, &raster,
                                              &multisample, &depth_state, &blending, &dynamic_state, layout, nullptr, 0,
                                              nullptr, 0, &rendering);
    return vk::raii::Pipeline(device, nullptr, info);
}

}  // namespace

Result<p3_rhi::PipelineId> Device::createGraphicsPipeline(const p3_rhi::GraphicsPipelineDescriptor& descriptor,
                                                          const GraphicsShaders& shaders) {
    Impl& d = *impl_;
    const p3_rhi::GraphicsPipelineDescriptor& g = descriptor;
    if (g.type != p3_rhi::PipelineType::graphics) {
        return fail(ErrorCode::invalid_descriptor, "the descriptor's type is not graphics");
    }
    vk::PrimitiveTopology topology{};
    switch (g.topology) {
        case p3_rhi::PrimitiveTopology::point_list: topology = vk::PrimitiveTopology::ePointList; break;
        case p3_rhi::PrimitiveTopology::line_list: topology = vk::PrimitiveTopology::eLineList; break;
        case p3_rhi::PrimitiveTopology::line_strip: topology = vk::PrimitiveTopology::eLineStrip; break;
        case p3_rhi::PrimitiveTopology::triangle_list: topology = vk::PrimitiveTopology::eTriangleList; break;
        case p3_rhi::PrimitiveTopology::triangle_strip: topology = vk::PrimitiveTopology::eTriangleStrip; break;
        case p3_rhi::PrimitiveTopology::geodesic_list:
            return fail(ErrorCode::invalid_descriptor, "geodesic_list is drawn by the p3_projective pipeline");
    }
    const Result<AttachmentFormats> formats = attachmentFormats(g);
    if (!formats) return formats.error();
    for (const auto stage : {shaders.vertex, shaders.fragment}) {
        if (stage.empty() || stage[0] != 0x07230203u) {
            return fail(ErrorCode::invalid_descriptor,
                        "a stage is not SPIR-V: its words do not start with the magic number");
        }
    }
    if (shaders.bindings.size() > max_bindings) {
        return fail(ErrorCode::limit_exceeded, "more than " + std::to_string(max_bindings) + " bindings");
    }
    std::optional<vk::Format> vertex_format;
    if (shaders.vertex_format != p3_rhi::Format::undefined) {
        vertex_format = imageFormat(shaders.vertex_format);
        if (!vertex_format || isDepthFormat(shaders.vertex_format) ||
            !(d.physical.getFormatProperties(*vertex_format).bufferFeatures &
              vk::FormatFeatureFlagBits::eVertexBuffer)) {
            return fail(ErrorCode::invalid_descriptor, "the vertex format cannot be read from a vertex buffer");
        }
    }
    try {
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        for (std::uint32_t k = 0; k < shaders.bindings.size(); ++k) {
            bindings.emplace_back(k,
                                  shaders.bindings[k] == BindingKind::uniform_buffer
                                      ? vk::DescriptorType::eUniformBuffer
                                      : vk::DescriptorType::eStorageBuffer,
                                  1, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment);
        }
        vk::raii::DescriptorSetLayout set_layout(d.device, vk::DescriptorSetLayoutCreateInfo({}, bindings));
        const vk::DescriptorSetLayout raw_set = *set_layout;
        vk::raii::PipelineLayout layout(d.device, vk::PipelineLayoutCreateInfo({}, raw_set));
        const vk::VertexInputBindingDescription binding(0, p3_rhi::size(shaders.vertex_format),
                                                        vk::VertexInputRate::eVertex);
        const vk::VertexInputAttributeDescription attribute(0, 0, vertex_format.value_or(vk::Format::eUndefined), 0);
        vk::PipelineVertexInputStateCreateInfo vertex_input;
        if (vertex_format) vertex_input.setVertexBindingDescriptions(binding).setVertexAttributeDescriptions(attribute);
        // The stride comes from the bound buffer's descriptor at draw time.
        vk::raii::Pipeline pipeline =
            makeGraphicsPipeline(d.device, g, formats.value(), shaders.vertex, shaders.fragment, vertex_input, topology,
                                 vk::DynamicState::eVertexInputBindingStride, *layout);
        d.graphics.push_back({descriptor, std::vector<BindingKind>(shaders.bindings.begin(), shaders.bindings.end()),
                              vertex_format.has_value(), std::move(set_layout), std::move(layout),
                              std::move(pipeline)});
        return p3_rhi::PipelineId::graphics((d.tag << tag_shift) | d.graphics.size());
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Result<p3_rhi::PipelineId> Device::createProjectivePipeline(const p3_rhi::GraphicsPipelineDescriptor& descriptor) {
    Impl& d = *impl_;
    const p3_rhi::GraphicsPipelineDescriptor& g = descriptor;
    if (g.type != p3_rhi::PipelineType::p3_projective) {
        return fail(ErrorCode::invalid_descriptor, "the descriptor's type is not p3_projective");
    }
    if (g.topology != p3_rhi::PrimitiveTopology::geodesic_list) {
        return fail(ErrorCode::unsupported_command, "the projective pipeline draws geodesic_list only, for now");
    }
    const Result<AttachmentFormats> formats = attachmentFormats(g);
    if (!formats) return formats.error();
    try {
        const std::array<vk::DescriptorSetLayoutBinding, 3> bindings = {
            vk::DescriptorSetLayoutBinding(0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eVertex),
            vk::DescriptorSetLayoutBinding(1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eVertex),
            vk::DescriptorSetLayoutBinding(2, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eVertex)};
        vk::raii::DescriptorSetLayout set_layout(d.device, vk::DescriptorSetLayoutCreateInfo({}, bindings));
        const vk::PushConstantRange range(vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0,
                                          sizeof(GeodesicPushConstants));
        const vk::DescriptorSetLayout raw_set = *set_layout;
        vk::raii::PipelineLayout layout(d.device, vk::PipelineLayoutCreateInfo({}, raw_set, range));
        vk::raii::Pipeline pipeline = makeGraphicsPipeline(
            d.device, g, formats.value(), geodesics_vert_spirv, geodesics_frag_spirv,
            vk::PipelineVertexInputStateCreateInfo(), vk::PrimitiveTopology::eLineList, std::nullopt, *layout);
        d.projective.push_back({descriptor, std::move(set_layout), std::move(layout), std::move(pipeline)});
        return p3_rhi::PipelineId::p3Projective((d.tag << tag_shift) | d.projective.size());
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Result<p3_rhi::PipelineId> Device::createComputePipeline(std::span<const std::uint32_t> spirv,
                                                         std::span<const BindingKind> bindings) {
    if (spirv.empty() || spirv[0] != 0x07230203u) {
        return fail(ErrorCode::invalid_descriptor, "not SPIR-V: the words do not start with its magic number");
    }
    if (bindings.size() > max_bindings) {
        return fail(ErrorCode::limit_exceeded, "more than " + std::to_string(max_bindings) + " bindings");
    }
    try {
        return impl_->addPipeline(spirv, bindings, false);
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

std::optional<Error> Device::Impl::validate(std::span<const p3_rhi::GpuCommand> commands) {
    using K = p3_rhi::GpuCommandKind;
    if (commands.empty()) return fail(ErrorCode::invalid_command, "an empty command list");
    std::array<std::optional<Bound>, max_bindings> bound{};
    struct PassState {
        std::size_t begun;
        std::vector<const ImageSlot*> colors;
        const ImageSlot* depth;
    };
    std::optional<PassState> pass;
    const ProjectivePipeline* bound_projective = nullptr;
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const p3_rhi::GpuCommand& command = commands[index];
        const auto refuse = [&](ErrorCode code, const std::string& why) {
            refused_index = index;
            return fail(
                code, "command " + std::to_string(index) + " (" + std::string(kindName(command.kind())) + "): " + why);
        };
        const auto live = [&](p3_rhi::BufferId id, const char* role) -> Result<BufferSlot*> {
            Result<BufferSlot*> found = lookup(id);
            if (!found) return refuse(found.error().code, std::string(role) + ": " + found.error().message);
            return found;
        };
        const auto liveImage = [&](p3_rhi::ImageId id, const char* role) -> Result<const ImageSlot*> {
            Result<ImageSlot*> found = lookupImage(id);
            if (!found) return refuse(found.error().code, std::string(role) + ": " + found.error().message);
            return static_cast<const ImageSlot*>(found.value());
        };
        // Transfers and dispatches cannot run inside a pass; a pass holds clears and draws.
        const bool outside_only = command.kind() == K::p3_upload_pgl4 || command.kind() == K::p3_upload_positions ||
                                  command.kind() == K::p3_compute_fs_distance || command.kind() == K::dispatch;
        if (pass && outside_only) {
            return refuse(ErrorCode::invalid_command,
                          "not allowed inside a pass (begin_pass at command " + std::to_string(pass->begun) + ")");
        }
        const auto fits = [&](const BufferSlot& s, std::uint64_t bytes, const char* role,
                              const std::string& what) -> std::optional<Error> {
            if (bytes > s.descriptor.size) {
                return refuse(ErrorCode::invalid_command, what + " (" + std::to_string(bytes) + " bytes) exceed " +
                                                              role + " of " + std::to_string(s.descriptor.size) +
                                                              " bytes");
            }
            return std::nullopt;
        };
        // A draw's pipeline renders into the open pass: one colour attachment of its colour format, and a depth
        // attachment of its depth format (none when that is undefined).
        const auto attachmentsFit = [&](const p3_rhi::GraphicsPipelineDescriptor& g) -> std::optional<Error> {
            const bool depth_matches = pass->depth == nullptr ? g.depth_format == p3_rhi::Format::undefined
                                                              : pass->depth->descriptor.format == g.depth_format;
            if (pass->colors.size() != 1 || pass->colors[0]->descriptor.format != g.color_format || !depth_matches) {
                return refuse(ErrorCode::invalid_command,
                              "the pass's attachments do not match the pipeline's formats (one colour attachment "
                              "of its colour format, and a depth attachment of its depth format)");
            }
            return std::nullopt;
        };
        switch (command.kind()) {
            case K::p3_upload_pgl4:
            case K::p3_upload_positions: {
                const bool pgl4 = command.kind() == K::p3_upload_pgl4;
                const p3_rhi::BufferId id =
                    pgl4 ? command.get<K::p3_upload_pgl4>().buffer : command.get<K::p3_upload_positions>().buffer;
                const std::size_t count = pgl4 ? command.get<K::p3_upload_pgl4>().transforms.size()
                                               : command.get<K::p3_upload_positions>().positions.size();
                auto s = live(id, "the buffer");
                if (!s) return s.error();
                const p3_rhi::Format want = pgl4 ? p3_rhi::Format::pgl4_f64 : p3_rhi::Format::homvec4_f64;
                if (s.value()->descriptor.format != want) {
                    return refuse(ErrorCode::invalid_command,
                                  std::string("the buffer's format is not ") + (pgl4 ? "pgl4_f64" : "homvec4_f64"));
                }
                const std::uint64_t bytes = std::uint64_t{count} * p3_rhi::size(want);
                if (auto e = fits(*s.value(), bytes, "the buffer",
                                  std::to_string(count) + (pgl4 ? " transformations" : " points"))) {
                    return e;
                }
                break;
            }
            case K::p3_compute_fs_distance: {
                const auto& c = command.get<K::p3_compute_fs_distance>();
                auto a = live(c.positions_a, "positions_a");
                if (!a) return a.error();
                auto b = live(c.positions_b, "positions_b");
                if (!b) return b.error();
                auto r = live(c.results, "results");
                if (!r) return r.error();
                for (const BufferSlot* s : {a.value(), b.value()}) {
                    if (s->descriptor.format != p3_rhi::Format::homvec4_f64) {
                        return refuse(ErrorCode::invalid_command, "positions must be homvec4_f64 buffers");
                    }
                    if (auto e = fits(*s, std::uint64_t{c.count} * 32, "a positions buffer",
                                      std::to_string(c.count) + " points")) {
                        return e;
                    }
                }
                if (auto e = fits(*r.value(), std::uint64_t{c.count} * 8, "results",
                                  std::to_string(c.count) + " distances")) {
                    return e;
                }
                // Each buffer is bound whole-count at once: one binding must hold all the points.
                if (std::uint64_t{c.count} * 32 > limits.max_storage_buffer_binding_size) {
                    return refuse(ErrorCode::limit_exceeded, "more points than one binding of this device holds");
                }
                if (r.value() == a.value() || r.value() == b.value()) {
                    return refuse(ErrorCode::invalid_command, "results must not be one of the positions buffers");
                }
                break;
            }
            case K::bind_uniform: {
                const auto& c = command.get<K::bind_uniform>();
                auto s = live(c.buffer, "the buffer");
                if (!s) return s.error();
                if (c.binding >= max_bindings) {
                    return refuse(ErrorCode::invalid_command, "binding " + std::to_string(c.binding) +
                                                                  " is beyond the last binding, " +
                                                                  std::to_string(max_bindings - 1));
                }
                if (c.size == 0) return refuse(ErrorCode::invalid_command, "a range of 0 bytes");
                if (c.offset > s.value()->descriptor.size || c.size > s.value()->descriptor.size - c.offset) {
                    return refuse(
                        ErrorCode::invalid_command,
                        "the range runs past the buffer's " + std::to_string(s.value()->descriptor.size) + " bytes");
                }
                bound[c.binding] = Bound{s.value(), c.offset, c.size};
                break;
            }
            case K::dispatch: {
                const auto& c = command.get<K::dispatch>();
                auto p = lookupPipeline(c.pipeline);
                if (!p) return refuse(p.error().code, p.error().message);
                const ComputePipeline& pipeline = *p.value();
                for (std::size_t k = 0; k < pipeline.bindings.size(); ++k) {
                    if (!bound[k]) {
                        return refuse(ErrorCode::invalid_command, "binding " + std::to_string(k) + " is not bound");
                    }
                    const bool uniform = pipeline.bindings[k] == BindingKind::uniform_buffer;
                    const vk::DeviceSize alignment =
                        uniform ? vk_limits.minUniformBufferOffsetAlignment : vk_limits.minStorageBufferOffsetAlignment;
                    const std::uint64_t range =
                        uniform ? limits.max_uniform_buffer_binding_size : limits.max_storage_buffer_binding_size;
                    if (bound[k]->offset % alignment != 0) {
                        return refuse(ErrorCode::invalid_command,
                                      "binding " + std::to_string(k) + ": offset " + std::to_string(bound[k]->offset) +
                                          " is not a multiple of " + std::to_string(alignment));
                    }
                    if (bound[k]->size > range) {
                        return refuse(ErrorCode::limit_exceeded,
                                      "binding " + std::to_string(k) + ": " + std::to_string(bound[k]->size) +
                                          " bytes exceed this device's " + std::to_string(range));
                    }
                }
                const std::uint64_t max_groups = limits.max_compute_workgroups_per_dimension;
                if (c.group_count_x > max_groups || c.group_count_y > max_groups || c.group_count_z > max_groups) {
                    return refuse(ErrorCode::limit_exceeded, "more work groups than this device's " +
                                                                 std::to_string(max_groups) + " per dimension");
                }
                if (&pipeline == &pipelines[transform_pipeline]) {
                    if (bound[0]->size < sizeof(p3_kernel::PGL4)) {
                        return refuse(ErrorCode::invalid_command, "binding 0 holds less than one PGL4 (128 bytes)");
                    }
                    if (bound[2]->size % sizeof(p3_kernel::HomVec4) != 0) {
                        return refuse(ErrorCode::invalid_command, "binding 2 is not a whole number of points");
                    }
                    if (bound[1]->size < bound[2]->size) {
                        return refuse(ErrorCode::invalid_command, "binding 1 holds fewer points than binding 2");
                    }
                    if (bound[2]->slot == bound[1]->slot || bound[2]->slot == bound[0]->slot) {
                        return refuse(ErrorCode::invalid_command, "the output must be a buffer of its own");
                    }
                }
                break;
            }
            case K::clear: {
                const auto& c = command.get<K::clear>();
                auto img = liveImage(c.color_attachment, "the image");
                if (!img) return img.error();
                if (pass) {
                    const bool attached =
                        std::find(pass->colors.begin(), pass->colors.end(), img.value()) != pass->colors.end();
                    if (!attached) {
                        return refuse(ErrorCode::invalid_command,
                                      "inside a pass, only one of its colour attachments can be cleared");
                    }
                }
                break;
            }
            case K::begin_pass: {
                const auto& c = command.get<K::begin_pass>();
                if (pass) {
                    return refuse(ErrorCode::invalid_command,
                                  "a pass is already open (begin_pass at command " + std::to_string(pass->begun) + ")");
                }
                if (c.color_attachments.empty() && !c.depth_attachment) {
                    return refuse(ErrorCode::invalid_command, "a pass without attachments");
                }
                if (c.color_attachments.size() > limits.max_color_attachments) {
                    return refuse(ErrorCode::limit_exceeded, std::to_string(c.color_attachments.size()) +
                                                                 " colour attachments; this device allows " +
                                                                 std::to_string(limits.max_color_attachments));
                }
                PassState next{index, {}, nullptr};
                std::optional<std::pair<std::uint32_t, std::uint32_t>> extent;
                const auto attach = [&](const ImageSlot& slot, bool depth) -> std::optional<Error> {
                    const p3_rhi::ImageDescriptor& d = slot.descriptor;
                    if (isDepthFormat(d.format) != depth) {
                        return refuse(ErrorCode::invalid_command,
                                      depth ? "the depth attachment's format is not a depth format"
                                            : "a colour attachment has a depth format");
                    }
                    const p3_rhi::ImageUsage needed =
                        depth ? p3_rhi::ImageUsage::depth_stencil_attachment : p3_rhi::ImageUsage::color_attachment;
                    if ((d.usage.bits & needed.bits) == 0) {
                        return refuse(ErrorCode::invalid_command,
                                      depth ? "the depth attachment was not made with depth_stencil_attachment usage"
                                            : "a colour attachment was not made with color_attachment usage");
                    }
                    if (d.dimension != p3_rhi::ImageDimension::dim_2d || d.array_layers != 1 || !slot.view) {
                        return refuse(ErrorCode::invalid_command, "attachments must be two-dimensional, one layer");
                    }
                    if (extent && *extent != std::pair{d.width, d.height}) {
                        return refuse(ErrorCode::invalid_command, "the attachments differ in size");
                    }
                    extent = std::pair{d.width, d.height};
                    return std::nullopt;
                };
                for (const p3_rhi::ImageId id : c.color_attachments) {
                    auto img = liveImage(id, "a colour attachment");
                    if (!img) return img.error();
                    if (std::find(next.colors.begin(), next.colors.end(), img.value()) != next.colors.end()) {
                        return refuse(ErrorCode::invalid_command, "an image attached twice");
                    }
                    if (auto e = attach(*img.value(), false)) return e;
                    next.colors.push_back(img.value());
                }
                if (c.depth_attachment) {
                    auto img = liveImage(*c.depth_attachment, "the depth attachment");
                    if (!img) return img.error();
                    if (auto e = attach(*img.value(), true)) return e;
                    next.depth = img.value();
                }
                pass = std::move(next);
                break;
            }
            case K::end_pass:
                if (!pass) return refuse(ErrorCode::invalid_command, "no pass is open");
                pass.reset();
                break;
            case K::bind_pipeline: {
                auto p = lookupProjective(command.get<K::bind_pipeline>());
                if (!p) return refuse(p.error().code, p.error().message);
                bound_projective = p.value();
                break;
            }
            case K::p3_render_geodesics: {
                const auto& c = command.get<K::p3_render_geodesics>();
                if (!pass) return refuse(ErrorCode::invalid_command, "geodesics are drawn inside a pass");
                if (bound_projective == nullptr) {
                    return refuse(ErrorCode::invalid_command, "no p3_projective pipeline is bound");
                }
                if (auto e = attachmentsFit(bound_projective->descriptor)) return e;
                auto s_points = live(c.positions, "positions");
                if (!s_points) return s_points.error();
                if (s_points.value()->descriptor.format != p3_rhi::Format::homvec4_f64) {
                    return refuse(ErrorCode::invalid_command, "positions must be a homvec4_f64 buffer");
                }
                if (auto e = fits(*s_points.value(), std::uint64_t{c.count} * 32, "positions",
                                  std::to_string(c.count) + " points")) {
                    return e;
                }
                if (!bound[0] || bound[0]->slot->descriptor.format != p3_rhi::Format::pgl4_f64 ||
                    bound[0]->size < sizeof(p3_kernel::PGL4)) {
                    return refuse(ErrorCode::invalid_command,
                                  "no transform: bind a pgl4_f64 buffer at binding 0 (bind_uniform) first");
                }
                if (bound[0]->offset % vk_limits.minStorageBufferOffsetAlignment != 0) {
                    return refuse(ErrorCode::invalid_command, "the transform's offset is not aligned for the device");
                }
                break;
            }
            case K::draw_indexed: {
                const auto& c = command.get<K::draw_indexed>();
                if (!pass) return refuse(ErrorCode::invalid_command, "draws happen inside a pass");
                if (c.pipeline.type == p3_rhi::PipelineType::graphics) {
                    auto gp = lookupGraphics(c.pipeline);
                    if (!gp) return refuse(gp.error().code, gp.error().message);
                    const GraphicsPipeline& pipeline = *gp.value();
                    if (auto e = attachmentsFit(pipeline.descriptor)) return e;
                    if (pipeline.vertex_input) {
                        auto vertices = live(c.vertex_buffer, "vertex_buffer");
                        if (!vertices) return vertices.error();
                        if (vertices.value()->descriptor.stride == 0) {
                            return refuse(ErrorCode::invalid_command, "the vertex buffer has no stride");
                        }
                    }
                    for (std::size_t k = 0; k < pipeline.bindings.size(); ++k) {
                        if (!bound[k]) {
                            return refuse(ErrorCode::invalid_command, "binding " + std::to_string(k) + " is not bound");
                        }
                        const bool uniform = pipeline.bindings[k] == BindingKind::uniform_buffer;
                        const vk::DeviceSize alignment = uniform ? vk_limits.minUniformBufferOffsetAlignment
                                                                 : vk_limits.minStorageBufferOffsetAlignment;
                        if (bound[k]->offset % alignment != 0) {
                            return refuse(ErrorCode::invalid_command, "binding " + std::to_string(k) +
                                                                          ": the offset is not aligned for the device");
                        }
                    }
                } else if (c.pipeline.type == p3_rhi::PipelineType::p3_projective) {
                    auto p = lookupProjective(c.pipeline);
                    if (!p) return refuse(p.error().code, p.error().message);
                    if (auto e = attachmentsFit(p.value()->descriptor)) return e;
                    auto positions = live(c.p3_position_buffer, "p3_position_buffer");
                    if (!positions) return positions.error();
                    if (positions.value()->descriptor.format != p3_rhi::Format::homvec4_f64) {
                        return refuse(ErrorCode::invalid_command, "p3_position_buffer must be a homvec4_f64 buffer");
                    }
                    auto transform = live(c.p3_transform_buffer, "p3_transform_buffer");
                    if (!transform) return transform.error();
                    if (transform.value()->descriptor.format != p3_rhi::Format::pgl4_f64) {
                        return refuse(ErrorCode::invalid_command, "p3_transform_buffer must be a pgl4_f64 buffer");
                    }
                } else {
                    return refuse(ErrorCode::invalid_id, "a compute pipeline cannot draw");
                }
                auto indices = live(c.index_buffer, "index_buffer");
                if (!indices) return indices.error();
                const p3_rhi::Format index_format = indices.value()->descriptor.format;
                if (index_format != p3_rhi::Format::r32_uint && index_format != p3_rhi::Format::undefined) {
                    return refuse(ErrorCode::invalid_command, "indices are 32-bit unsigned integers");
                }
                if (auto e = fits(*indices.value(), std::uint64_t{c.index_count} * 4, "index_buffer",
                                  std::to_string(c.index_count) + " indices")) {
                    return e;
                }
                break;
            }
            case K::bind_vertex_buffer: {
                const auto& c = command.get<K::bind_vertex_buffer>();
                auto vertices = live(c.buffer, "the buffer");
                if (!vertices) return vertices.error();
                if (c.offset >= vertices.value()->descriptor.size) {
                    return refuse(ErrorCode::invalid_command, "the offset is past the buffer's end");
                }
                break;
            }
        }
    }
    if (pass) {
        return fail(ErrorCode::invalid_command,
                    "the list ends inside the pass begun at command " + std::to_string(pass->begun));
    }
    return std::nullopt;
}

void Device::Impl::record(const vk::raii::CommandBuffer& cmd, std::span<const p3_rhi::GpuCommand> commands,
                          const Staging* staging, vk::raii::DescriptorPool* pool,
                          std::vector<vk::raii::DescriptorSets>& sets) {
    using K = p3_rhi::GpuCommandKind;
    std::array<std::optional<Bound>, max_bindings> bound{};
    vk::DeviceSize staged = 0;

    const auto dispatchWith = [&](const ComputePipeline& pipeline, std::span<const Bound> bindings,
                                  const PushConstants* push, std::uint32_t gx, std::uint32_t gy, std::uint32_t gz) {
        const vk::DescriptorSetLayout layout = *pipeline.set_layout;
        sets.emplace_back(device, vk::DescriptorSetAllocateInfo(**pool, layout));
        const vk::DescriptorSet set = *sets.back().front();
        std::vector<vk::DescriptorBufferInfo> infos;
        infos.reserve(bindings.size());
        std::vector<vk::WriteDescriptorSet> writes;
        for (std::uint32_t k = 0; k < bindings.size(); ++k) {
            infos.emplace_back(**bindings[k].slot->buffer, bindings[k].offset, bindings[k].size);
            writes.emplace_back(set, k, 0, 1,
                                pipeline.bindings[k] == BindingKind::uniform_buffer
                                    ? vk::DescriptorType::eUniformBuffer
                                    : vk::DescriptorType::eStorageBuffer,
                                nullptr, &infos.back());
        }
        device.updateDescriptorSets(writes, {});
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *pipeline.layout, 0, set, {});
        if (push != nullptr) {
            cmd.pushConstants<PushConstants>(*pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, *push);
        }
        cmd.dispatch(gx, gy, gz);
    };

    // Geodesics through the projective pipeline: `vertices` points, in pairs, of `positions` (through `indices`
    // when given), transformed by the PGL4 at the start of `transform`.
    vk::Rect2D pass_area;
    const auto drawGeodesics = [&](const ProjectivePipeline& pipeline, const BufferSlot& positions,
                                   std::uint64_t position_bytes, const Bound& transform, const BufferSlot* indices,
                                   std::uint32_t vertices, std::array<float, 4> color) {
        if (vertices == 0) return;
        const vk::DescriptorSetLayout layout = *pipeline.set_layout;
        sets.emplace_back(device, vk::DescriptorSetAllocateInfo(**pool, layout));
        const vk::DescriptorSet set = *sets.back().front();
        // Without an index buffer binding 2 is never read; the positions stand in for it.
        const BufferSlot& index_slot = indices != nullptr ? *indices : positions;
        const std::array<vk::DescriptorBufferInfo, 3> infos = {
            vk::DescriptorBufferInfo(**positions.buffer, 0, position_bytes),
            vk::DescriptorBufferInfo(**transform.slot->buffer, transform.offset, sizeof(p3_kernel::PGL4)),
            vk::DescriptorBufferInfo(**index_slot.buffer, 0, VK_WHOLE_SIZE)};
        const std::array<vk::WriteDescriptorSet, 3> writes = {
            vk::WriteDescriptorSet(set, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[0]),
            vk::WriteDescriptorSet(set, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[1]),
            vk::WriteDescriptorSet(set, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[2])};
        device.updateDescriptorSets(writes, {});
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline.layout, 0, set, {});
        // y up: the viewport is flipped, so clip y = +1 is the top row of the image.
        const auto w = static_cast<float>(pass_area.extent.width);
        const auto h = static_cast<float>(pass_area.extent.height);
        cmd.setViewport(0, vk::Viewport(0.0f, h, w, -h, 0.0f, 1.0f));
        cmd.setScissor(0, pass_area);
        const GeodesicPushConstants push{{color[0], color[1], color[2], color[3]},
                                         0.0,
                                         pipeline.descriptor.depth.fs_depth ? 1u : 0u,
                                         indices != nullptr ? 1u : 0u};
        cmd.pushConstants<GeodesicPushConstants>(
            *pipeline.layout, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0, push);
        cmd.draw(vertices, 2, 0, 0);  // instance 1 draws the negated representatives
    };

    struct VertexBinding {
        p3_rhi::BufferId buffer;
        vk::DeviceSize offset;
    } vertex_binding{p3_rhi::BufferId::invalid(), 0};

    // The open pass: its colour attachments in order, for clears inside it, and its depth attachment.
    bool in_pass = false;
    const ProjectivePipeline* bound_projective = nullptr;
    std::vector<ImageSlot*> pass_colors;
    ImageSlot* pass_depth = nullptr;

    for (std::size_t index = 0; index < commands.size(); ++index) {
        // No barrier inside a pass: what a pass draws is ordered by the rasteriser, and its attachments were
        // made ready when it began.
        if (index != 0 && !in_pass) {
            fullBarrier(cmd, vk::PipelineStageFlagBits2::eAllCommands,
                        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
        }
        const p3_rhi::GpuCommand& command = commands[index];
        switch (command.kind()) {
            case K::clear: {
                const auto& c = command.get<K::clear>();
                ImageSlot& slot = *lookupImage(c.color_attachment).value();
                if (in_pass) {
                    std::vector<vk::ClearAttachment> clears;
                    const auto at = std::find(pass_colors.begin(), pass_colors.end(), &slot);
                    clears.emplace_back(vk::ImageAspectFlagBits::eColor,
                                        static_cast<std::uint32_t>(at - pass_colors.begin()),
                                        vk::ClearValue(clearColor(slot.descriptor.format, c)));
                    if (pass_depth != nullptr) {
                        clears.emplace_back(aspects(pass_depth->descriptor.format), 0,
                                            vk::ClearValue(vk::ClearDepthStencilValue(c.depth, 0)));
                    }
                    cmd.clearAttachments(clears, vk::ClearRect(pass_area, 0, 1));
                    break;
                }
                transition(cmd, slot, vk::ImageLayout::eTransferDstOptimal);
                const vk::ImageSubresourceRange all(aspects(slot.descriptor.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                                    VK_REMAINING_ARRAY_LAYERS);
                if (isDepthFormat(slot.descriptor.format)) {
                    cmd.clearDepthStencilImage(**slot.image, slot.layout, vk::ClearDepthStencilValue(c.depth, 0), all);
                } else {
                    cmd.clearColorImage(**slot.image, slot.layout, clearColor(slot.descriptor.format, c), all);
                }
                break;
            }
            case K::begin_pass: {
                const auto& c = command.get<K::begin_pass>();
                pass_colors.clear();
                pass_depth = nullptr;
                std::vector<vk::RenderingAttachmentInfo> colors;
                for (const p3_rhi::ImageId id : c.color_attachments) {
                    ImageSlot& slot = *lookupImage(id).value();
                    transition(cmd, slot, vk::ImageLayout::eColorAttachmentOptimal);
                    colors.emplace_back(**slot.view, slot.layout, vk::ResolveModeFlagBits::eNone, nullptr,
                                        vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eLoad,
                                        vk::AttachmentStoreOp::eStore);
                    pass_colors.push_back(&slot);
                    pass_area = vk::Rect2D({0, 0}, {slot.descriptor.width, slot.descriptor.height});
                }
                vk::RenderingAttachmentInfo depth;
                if (c.depth_attachment) {
                    pass_depth = lookupImage(*c.depth_attachment).value();
                    transition(cmd, *pass_depth, vk::ImageLayout::eDepthStencilAttachmentOptimal);
                    depth = vk::RenderingAttachmentInfo(
                        **pass_depth->view, pass_depth->layout, vk::ResolveModeFlagBits::eNone, nullptr,
                        vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore);
                    pass_area = vk::Rect2D({0, 0}, {pass_depth->descriptor.width, pass_depth->descriptor.height});
                }
                vk::RenderingInfo info({}, pass_area, 1, 0, colors);
                if (pass_depth != nullptr) {
                    info.setPDepthAttachment(&depth);
                    if (hasStencil(pass_depth->descriptor.format)) info.setPStencilAttachment(&depth);
                }
                cmd.beginRendering(info);
                in_pass = true;
                break;
            }
            case K::end_pass:
                cmd.endRendering();
                in_pass = false;
                break;
            case K::bind_pipeline: bound_projective = lookupProjective(command.get<K::bind_pipeline>()).value(); break;
            case K::p3_render_geodesics: {
                const auto& c = command.get<K::p3_render_geodesics>();
                const BufferSlot* positions = lookup(c.positions).value();
                drawGeodesics(*bound_projective, *positions, std::uint64_t{c.count} * 32, *bound[0], nullptr,
                              c.count & ~1u, {c.color_r, c.color_g, c.color_b, 1.0f});
                break;
            }
            case K::bind_vertex_buffer: {
                const auto& c = command.get<K::bind_vertex_buffer>();
                vertex_binding = {c.buffer, c.offset};
                break;
            }
            case K::draw_indexed: {
                const auto& c = command.get<K::draw_indexed>();
                if (c.instance_count == 0) break;
                if (c.pipeline.type == p3_rhi::PipelineType::graphics) {
                    const GraphicsPipeline& pipeline = *lookupGraphics(c.pipeline).value();
                    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline.pipeline);
                    if (!pipeline.bindings.empty()) {
                        const vk::DescriptorSetLayout layout = *pipeline.set_layout;
                        sets.emplace_back(device, vk::DescriptorSetAllocateInfo(**pool, layout));
                        const vk::DescriptorSet set = *sets.back().front();
                        std::vector<vk::DescriptorBufferInfo> infos;
                        infos.reserve(pipeline.bindings.size());
                        std::vector<vk::WriteDescriptorSet> writes;
                        for (std::uint32_t k = 0; k < pipeline.bindings.size(); ++k) {
                            infos.emplace_back(**bound[k]->slot->buffer, bound[k]->offset, bound[k]->size);
                            writes.emplace_back(set, k, 0, 1,
                                                pipeline.bindings[k] == BindingKind::uniform_buffer
                                                    ? vk::DescriptorType::eUniformBuffer
                                                    : vk::DescriptorType::eStorageBuffer,
                                                nullptr, &infos.back());
                        }
                        device.updateDescriptorSets(writes, {});
                        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline.layout, 0, set, {});
                    }
                    if (pipeline.vertex_input) {
                        const BufferSlot& vertices = *lookup(c.vertex_buffer).value();
                        const vk::DeviceSize offset =
                            vertex_binding.buffer == c.vertex_buffer ? vertex_binding.offset : 0;
                        const vk::Buffer raw = **vertices.buffer;
                        const vk::DeviceSize stride = vertices.descriptor.stride;
                        cmd.bindVertexBuffers2(0, raw, offset, nullptr, stride);
                    }
                    cmd.bindIndexBuffer(**lookup(c.index_buffer).value()->buffer, 0, vk::IndexType::eUint32);
                    const auto w = static_cast<float>(pass_area.extent.width);
                    const auto h = static_cast<float>(pass_area.extent.height);
                    cmd.setViewport(0, vk::Viewport(0.0f, h, w, -h, 0.0f, 1.0f));
                    cmd.setScissor(0, pass_area);
                    cmd.drawIndexed(c.index_count, c.instance_count, 0, 0, 0);
                    break;
                }
                const BufferSlot* positions = lookup(c.p3_position_buffer).value();
                const BufferSlot* transform = lookup(c.p3_transform_buffer).value();
                const BufferSlot* indices = lookup(c.index_buffer).value();
                drawGeodesics(*lookupProjective(c.pipeline).value(), *positions, positions->descriptor.size,
                              Bound{transform, 0, sizeof(p3_kernel::PGL4)}, indices, c.index_count & ~1u,
                              {1.0f, 1.0f, 1.0f, 1.0f});
                break;
            }
            case K::p3_upload_pgl4:
            case K::p3_upload_positions: {
                const bool pgl4 = command.kind() == K::p3_upload_pgl4;
                const p3_rhi::BufferId id =
                    pgl4 ? command.get<K::p3_upload_pgl4>().buffer : command.get<K::p3_upload_positions>().buffer;
                const std::span<const std::byte> bytes =
                    pgl4 ? std::as_bytes(command.get<K::p3_upload_pgl4>().transforms)
                         : std::as_bytes(command.get<K::p3_upload_positions>().positions);
                if (bytes.empty()) break;
                std::memcpy(static_cast<std::byte*>(staging->mapped) + staged, bytes.data(), bytes.size());
                cmd.copyBuffer(*staging->buffer, **lookup(id).value()->buffer, vk::BufferCopy(staged, 0, bytes.size()));
                staged += (bytes.size() + 15) & ~vk::DeviceSize{15};
                break;
            }
            case K::p3_compute_fs_distance: {
                const auto& c = command.get<K::p3_compute_fs_distance>();
                if (c.count == 0) break;
                const std::array<Bound, 3> b = {Bound{lookup(c.positions_a).value(), 0, std::uint64_t{c.count} * 32},
                                                Bound{lookup(c.positions_b).value(), 0, std::uint64_t{c.count} * 32},
                                                Bound{lookup(c.results).value(), 0, std::uint64_t{c.count} * 8}};
                const PushConstants push{0.0, c.count, 0};
                dispatchWith(pipelines[fs_distance_pipeline], b, &push, (c.count + workgroup_size - 1) / workgroup_size,
                             1, 1);
                break;
            }
            case K::bind_uniform: {
                const auto& c = command.get<K::bind_uniform>();
                bound[c.binding] = Bound{lookup(c.buffer).value(), c.offset, c.size};
                break;
            }
            case K::dispatch: {
                const auto& c = command.get<K::dispatch>();
                const ComputePipeline& pipeline = *lookupPipeline(c.pipeline).value();
                std::vector<Bound> b;
                for (std::size_t k = 0; k < pipeline.bindings.size(); ++k) b.push_back(*bound[k]);
                if (c.group_count_x == 0 || c.group_count_y == 0 || c.group_count_z == 0) break;
                if (&pipeline == &pipelines[transform_pipeline]) {
                    b[0].size = sizeof(p3_kernel::PGL4);
                    const PushConstants push{0.0, static_cast<std::uint32_t>(b[2].size / sizeof(p3_kernel::HomVec4)),
                                             0};
                    dispatchWith(pipeline, b, &push, c.group_count_x, c.group_count_y, c.group_count_z);
                } else {
                    dispatchWith(pipeline, b, nullptr, c.group_count_x, c.group_count_y, c.group_count_z);
                }
                break;
            }
            default: break;  // refused by validate()
        }
    }
}

Status Device::submit(std::span<const p3_rhi::GpuCommand> commands) {
    if (std::optional<Error> refused = impl_->validate(commands)) return *refused;
    return impl_->run(commands);
}

Status Device::execute(p3_rhi::FrameGraph& graph) {
    Impl& d = *impl_;
    const std::span<const p3_rhi::FramePass> passes = graph.passes();
    std::vector<p3_rhi::GpuCommand> commands;
    std::vector<std::size_t> first_command;  // of each pass, in `commands`
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const p3_rhi::FramePass& pass = passes[k];
        const auto where = [&] { return "pass " + std::to_string(k) + " (" + std::string(pass.name) + "): "; };
        for (const auto& [list, role] : {std::pair{pass.reads, "reads"}, std::pair{pass.writes, "writes"}}) {
            for (const p3_rhi::ImageId id : list) {
                Result<ImageSlot*> found = d.lookupImage(id);
                if (!found) return fail(found.error().code, where() + role + " " + found.error().message);
            }
        }
        first_command.push_back(commands.size());
        commands.insert(commands.end(), pass.commands.begin(), pass.commands.end());
    }
    if (commands.empty()) return fail(ErrorCode::invalid_command, "a frame without commands");
    if (std::optional<Error> refused = d.validate(commands)) {
        // Name the pass and the command's place in it.
        const auto pass = static_cast<std::size_t>(
            std::upper_bound(first_command.begin(), first_command.end(), d.refused_index) - first_command.begin() - 1);
        const std::string message = refused->message;
        const std::size_t colon = message.find(": ");
        const std::string reason = colon == std::string::npos ? message : message.substr(colon + 2);
        return fail(refused->code, "pass " + std::to_string(pass) + " (" + std::string(passes[pass].name) +
                                       "), command " + std::to_string(d.refused_index - first_command[pass]) + " (" +
                                       std::string(kindName(commands[d.refused_index].kind())) + "): " + reason);
    }
    Status done = d.run(commands);
    if (done) graph.advanceFrame();
    return done;
}

Status Device::Impl::run(std::span<const p3_rhi::GpuCommand> commands) {
    Impl& d = *this;
    try {
        using K = p3_rhi::GpuCommandKind;
        vk::DeviceSize upload_bytes = 0;
        std::uint32_t dispatches = 0;
        for (const p3_rhi::GpuCommand& c : commands) {
            if (c.kind() == K::p3_upload_pgl4)
                upload_bytes += (c.get<K::p3_upload_pgl4>().transforms.size_bytes() + 15) & ~vk::DeviceSize{15};
            if (c.kind() == K::p3_upload_positions)
                upload_bytes += (c.get<K::p3_upload_positions>().positions.size_bytes() + 15) & ~vk::DeviceSize{15};
            if (c.kind() == K::dispatch || c.kind() == K::p3_compute_fs_distance ||
                c.kind() == K::p3_render_geodesics || c.kind() == K::draw_indexed) {
                ++dispatches;
            }
        }
        std::optional<Staging> staging;
        if (upload_bytes > 0) {
            Result<Staging> made = d.makeStaging(upload_bytes);
            if (!made) return made.error();
            staging.emplace(std::move(made).value());
        }
        std::optional<vk::raii::DescriptorPool> pool;
        if (dispatches > 0) {
            const std::array<vk::DescriptorPoolSize, 2> sizes = {
                vk::DescriptorPoolSize(vk::DescriptorType::eStorageBuffer, dispatches * max_bindings),
                vk::DescriptorPoolSize(vk::DescriptorType::eUniformBuffer, dispatches * max_bindings)};
            pool.emplace(d.device, vk::DescriptorPoolCreateInfo(vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet,
                                                                dispatches, sizes));
        }
        std::vector<vk::raii::DescriptorSets> sets;
        sets.reserve(dispatches);
        d.runOnce([&](const vk::raii::CommandBuffer& cmd) {
            d.record(cmd, commands, staging ? &*staging : nullptr, pool ? &*pool : nullptr, sets);
        });
        return Done{};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::out_of_memory, "out of host memory while recording");
    }
}

Status Device::readBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<std::byte> out) {
    Impl& d = *impl_;
    Result<BufferSlot*> found = d.lookup(buffer);
    if (!found) return found.error();
    const BufferSlot& s = *found.value();
    if (offset > s.descriptor.size || out.size() > s.descriptor.size - offset) {
        return fail(ErrorCode::invalid_command, "reading " + std::to_string(out.size()) + " bytes at " +
                                                    std::to_string(offset) + " runs past the buffer's " +
                                                    std::to_string(s.descriptor.size) + " bytes");
    }
    if (out.empty()) return Done{};
    try {
        Result<Staging> staging = d.makeStaging(out.size());
        if (!staging) return staging.error();
        d.runOnce([&](const vk::raii::CommandBuffer& cmd) {
            cmd.copyBuffer(**s.buffer, *staging.value().buffer, vk::BufferCopy(offset, 0, out.size()));
        });
        std::memcpy(out.data(), staging.value().mapped, out.size());
        return Done{};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Status Device::writeBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<const std::byte> bytes) {
    Impl& d = *impl_;
    Result<BufferSlot*> found = d.lookup(buffer);
    if (!found) return found.error();
    const BufferSlot& s = *found.value();
    if (offset > s.descriptor.size || bytes.size() > s.descriptor.size - offset) {
        return fail(ErrorCode::invalid_command, "writing " + std::to_string(bytes.size()) + " bytes at " +
                                                    std::to_string(offset) + " runs past the buffer's " +
                                                    std::to_string(s.descriptor.size) + " bytes");
    }
    if (bytes.empty()) return Done{};
    try {
        Result<Staging> staging = d.makeStaging(bytes.size());
        if (!staging) return staging.error();
        std::memcpy(staging.value().mapped, bytes.data(), bytes.size());
        d.runOnce([&](const vk::raii::CommandBuffer& cmd) {
            cmd.copyBuffer(*staging.value().buffer, **s.buffer, vk::BufferCopy(0, offset, bytes.size()));
        });
        return Done{};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

Status Device::readImage(p3_rhi::ImageId image, std::span<std::byte> out) {
    Impl& d = *impl_;
    Result<ImageSlot*> found = d.lookupImage(image);
    if (!found) return found.error();
    ImageSlot& s = *found.value();
    const p3_rhi::ImageDescriptor& i = s.descriptor;
    if (hasStencil(i.format)) return fail(ErrorCode::invalid_command, "images with a stencil aspect are not read back");
    const std::uint64_t bytes = std::uint64_t{i.width} * i.height * i.depth * p3_rhi::size(i.format);
    if (out.size() != bytes) {
        return fail(ErrorCode::invalid_command,
                    "the image holds " + std::to_string(bytes) + " bytes, not " + std::to_string(out.size()));
    }
    try {
        Result<Staging> staging = d.makeStaging(bytes);
        if (!staging) return staging.error();
        d.runOnce([&](const vk::raii::CommandBuffer& cmd) {
            transition(cmd, s, vk::ImageLayout::eTransferSrcOptimal);
            const vk::BufferImageCopy region(0, 0, 0, vk::ImageSubresourceLayers(aspects(i.format), 0, 0, 1), {0, 0, 0},
                                             vk::Extent3D(i.width, i.height, i.depth));
            cmd.copyImageToBuffer(**s.image, s.layout, *staging.value().buffer, region);
        });
        std::memcpy(out.data(), staging.value().mapped, out.size());
        return Done{};
    } catch (const vk::SystemError& e) {
        return fromVulkan(e);
    }
}

}  // namespace p3_vulkan
