/*
 * Builds the Vulkan instance and device that the rest of p3_vulkan reads, and records what the
 * chosen device supports. createContext checks the requested layer and instance extensions and
 * creates the instance, with a messenger feeding onValidationMessage into the context's
 * ValidationLog when validation is on. It then screens every physical device, where
 * missingFeatures lists what each lacks and finds its graphics-and-compute queue family, and
 * typeRank orders the survivors. The winner is created with one queue, the required features and
 * whichever optional ones it offers, and its limits and float-control support are copied into the
 * context.
 */
#include "context.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace p3_vulkan {

namespace {

// Tags run from 1 to 0xFFFFFF and are never 0: the first call gives 1, and after 0xFFFFFF calls
// they start over at 1. Relaxed order suffices because only the value itself matters.
std::uint64_t nextDeviceTag() noexcept {
    // Process-wide only to keep tags distinct; it configures nothing.
    static std::atomic<std::uint64_t> counter{0};
    return (counter.fetch_add(1, std::memory_order_relaxed) % 0xFFFFFF) + 1;
}

// Keeps the first and last qualifying message and counts them; the count is atomic, while the
// strings are only touched under the mutex.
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
        const std::lock_guard lock(log->mutex);
        const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)";
        // fetch_add returns the old count, so only the message that finds it at 0 becomes first.
        if (log->count.fetch_add(1, std::memory_order_relaxed) == 0) log->first = text;
        log->last = text;
    }
    // Returning VK_FALSE lets the Vulkan call that raised the message go on.
    return VK_FALSE;
}

// Lower is better: discrete beats integrated beats virtual beats CPU; any other type ranks last.
int typeRank(vk::PhysicalDeviceType type) noexcept {
    switch (type) {
        case vk::PhysicalDeviceType::eDiscreteGpu: return 0;
        case vk::PhysicalDeviceType::eIntegratedGpu: return 1;
        case vk::PhysicalDeviceType::eVirtualGpu: return 2;
        case vk::PhysicalDeviceType::eCpu: return 3;
        default: return 4;
    }
}

// Everything `physical` lacks of what p3 needs, comma-separated; empty when it has it all.
std::string missingFeatures(const vk::raii::PhysicalDevice& physical, std::optional<std::uint32_t>& family,
                            bool presentation) {
    std::vector<std::string> lacks;
    if (presentation) {
        const auto extensions = physical.enumerateDeviceExtensionProperties();
        const bool swapchain = std::any_of(extensions.begin(), extensions.end(), [](const vk::ExtensionProperties& e) {
            return std::string_view(e.extensionName.data()) == VK_KHR_SWAPCHAIN_EXTENSION_NAME;
        });
        if (!swapchain) lacks.emplace_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    }
    const vk::PhysicalDeviceProperties props = physical.getProperties();
    // Features are queried only on 1.3 devices, since the 1.3 feature struct is in the chain; a
    // 1.2 device is reported as "Vulkan 1.3 (has 1.2)".
    if (props.apiVersion < VK_API_VERSION_1_3) {
        lacks.push_back("Vulkan 1.3 (has " + std::to_string(VK_API_VERSION_MAJOR(props.apiVersion)) + "." +
                        std::to_string(VK_API_VERSION_MINOR(props.apiVersion)) + ")");
    } else {
        const auto chain = physical.getFeatures2<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan12Features,
                                                 vk::PhysicalDeviceVulkan13Features>();
        const auto& base = chain.get<vk::PhysicalDeviceFeatures2>().features;
        const auto& f12 = chain.get<vk::PhysicalDeviceVulkan12Features>();
        const auto& f13 = chain.get<vk::PhysicalDeviceVulkan13Features>();
        if (!base.shaderFloat64) lacks.emplace_back("shaderFloat64");
        if (!base.robustBufferAccess) lacks.emplace_back("robustBufferAccess");
        if (!base.depthClamp) lacks.emplace_back("depthClamp");
        if (!f12.timelineSemaphore) lacks.emplace_back("timelineSemaphore");
        if (!f13.synchronization2) lacks.emplace_back("synchronization2");
        if (!f13.dynamicRendering) lacks.emplace_back("dynamicRendering");
    }
    // The executor draws and computes in one ordered stream of work.
    const auto families = physical.getQueueFamilyProperties();
    // The first family with both graphics and compute is taken; family stays empty if none has
    // both, and the search runs even when other things are lacking.
    for (std::uint32_t f = 0; f < families.size(); ++f) {
        const vk::QueueFlags flags = families[f].queueFlags;
        if ((flags & vk::QueueFlagBits::eGraphics) && (flags & vk::QueueFlagBits::eCompute)) {
            family = f;
            break;
        }
    }
    if (!family) lacks.emplace_back("a queue family with graphics and compute");
    std::string joined;
    // Joined with commas: lacking shaderFloat64 and depthClamp gives "shaderFloat64, depthClamp".
    for (const std::string& l : lacks) joined += (joined.empty() ? "" : ", ") + l;
    return joined;
}

}  // namespace

Context::~Context() {
    // A lost device cannot be waited for; its resources are released all the same.
    try {
        // *device is false when creation never got this far, e.g. after an early error return, and
        // waitIdle is then skipped.
        if (*device) device.waitIdle();
    } catch (const vk::SystemError&) {}
}

Result<std::unique_ptr<Context>> createContext(const DeviceOptions& options) {
    auto c = std::make_unique<Context>();
    c->tag = nextDeviceTag();

    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    // Asking for validation requires the layer; there is no fallback to running without it.
    if (options.validation) {
        const std::vector<vk::LayerProperties> available = c->loader.enumerateInstanceLayerProperties();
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
    // Each requested instance extension must exist in the loader, and one already added for
    // validation is not added twice. The pushed pointers point into options, which lives through
    // instance creation below.
    if (!options.instance_extensions.empty()) {
        const std::vector<vk::ExtensionProperties> available = c->loader.enumerateInstanceExtensionProperties();
        for (const std::string& wanted : options.instance_extensions) {
            const bool found = std::any_of(available.begin(), available.end(), [&](const vk::ExtensionProperties& e) {
                return std::string_view(e.extensionName.data()) == wanted;
            });
            if (!found) return fail(ErrorCode::no_vulkan, "the Vulkan loader lacks the instance extension " + wanted);
            if (std::find(extensions.begin(), extensions.end(), wanted) == extensions.end()) {
                extensions.push_back(wanted.c_str());
            }
        }
    }
    const vk::ApplicationInfo app("p3", 1, "p3_vulkan", 1, VK_API_VERSION_1_3);
    // The same create info is chained into instance creation when validation is on and used for
    // the messenger proper, so messages from creating the instance also reach the log. General
    // messages are delivered here and filtered in the callback.
    const vk::DebugUtilsMessengerCreateInfoEXT messenger_info(
        {}, vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning | vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
        vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral | vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
            vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
        onValidationMessage, &c->validation);
    const std::array<vk::ValidationFeatureEnableEXT, 1> enabled = {
        vk::ValidationFeatureEnableEXT::eSynchronizationValidation};
    // Synchronization validation is enabled only through this chain, which is attached only when
    // validation is on.
    const vk::ValidationFeaturesEXT features(enabled, {}, &messenger_info);
    vk::InstanceCreateInfo instance_info({}, &app, layers, extensions);
    if (options.validation) instance_info.pNext = &features;
    try {
        c->instance = vk::raii::Instance(c->loader, instance_info);
    } catch (const vk::SystemError& e) {
        return fail(ErrorCode::no_vulkan, std::string("no Vulkan instance: ") + e.what());
    }
    if (options.validation) c->messenger.emplace(c->instance, messenger_info);

    // An explicit device name wins; P3_VULKAN_DEVICE is read only when none was given. Matching is
    // a case-sensitive substring test.
    std::string filter = options.device_name;
    if (filter.empty()) {
        if (const char* env = std::getenv("P3_VULKAN_DEVICE")) filter = env;
    }

    // The best candidate, and what each of the others lacks.
    std::string rejected;
    std::optional<std::size_t> best;
    int best_rank = 0;
    std::uint32_t best_family = 0;
    vk::raii::PhysicalDevices physicals(c->instance);
    for (std::size_t i = 0; i < physicals.size(); ++i) {
        const vk::PhysicalDeviceProperties props = physicals[i].getProperties();
        const std::string name(props.deviceName.data());
        std::optional<std::uint32_t> family;
        std::string lacks;
        // A device whose name does not match skips the feature checks and is reported with the
        // name mismatch as its only lack.
        if (!filter.empty() && name.find(filter) == std::string::npos) {
            lacks = "name does not contain \"" + filter + "\"";
        } else {
            lacks = missingFeatures(physicals[i], family, options.presentation);
        }
        if (!lacks.empty()) {
            rejected += (rejected.empty() ? "" : "; ") + name + ": lacks " + lacks;
            continue;
        }
        const int rank = typeRank(props.deviceType);
        // Strict comparison keeps the earlier device on a tie: of two discrete GPUs the first
        // enumerated wins, while an integrated one found first is replaced by a later discrete
        // one.
        if (!best || rank < best_rank) {
            best = i;
            best_rank = rank;
            best_family = *family;
        }
    }
    // No devices at all and only rejected devices get different messages; the latter lists each
    // rejection, separated by semicolons.
    if (!best) {
        return fail(ErrorCode::no_suitable_device, physicals.empty()
                                                       ? "no Vulkan device (Debian: mesa-vulkan-drivers gives lavapipe)"
                                                       : "no suitable Vulkan device: " + rejected);
    }
    // Moving out of the enumeration is fine: physicals is not used after this.
    c->physical = std::move(physicals[*best]);
    c->queue_family = best_family;

    const float priority = 1.0f;
    // A single queue from the chosen family serves both drawing and compute.
    const vk::DeviceQueueCreateInfo queue_info({}, best_family, 1, &priority);
    vk::PhysicalDeviceFeatures base_features;
    base_features.shaderFloat64 = VK_TRUE;
    // Indices are read by shaders: one beyond the positions must read something harmless, not anything.
    base_features.robustBufferAccess = VK_TRUE;
    // The projective pipeline clips only by w: nothing in P³ is beyond a far plane or before a near one.
    base_features.depthClamp = VK_TRUE;
    const vk::PhysicalDeviceFeatures available = c->physical.getFeatures();
    // wideLines is enabled only when present; otherwise line_width_range stays at its default of 1
    // to 1.
    const bool wide_lines = available.wideLines == VK_TRUE;
    base_features.wideLines = wide_lines ? VK_TRUE : VK_FALSE;
    // Optional features users' shaders may rely on, enabled where the device has them; shader_check refuses a
    // shader that needs one the device lacks.
    base_features.shaderInt64 = available.shaderInt64;
    base_features.fragmentStoresAndAtomics = available.fragmentStoresAndAtomics;
    base_features.vertexPipelineStoresAndAtomics = available.vertexPipelineStoresAndAtomics;
    vk::PhysicalDeviceVulkan13Features features13;
    features13.synchronization2 = VK_TRUE;
    features13.dynamicRendering = VK_TRUE;
    // Every Vulkan 1.3 device has it; among others it lets a vertex stage write outputs a fragment variant
    // leaves unread (the projective pipeline's unlit variants).
    features13.maintenance4 = VK_TRUE;
    vk::PhysicalDeviceVulkan12Features features12;
    features12.timelineSemaphore = VK_TRUE;
    // The feature structs form one chain, features2 then Vulkan 1.2 then 1.3, attached to
    // device_info below.
    features12.pNext = &features13;
    const vk::PhysicalDeviceFeatures2 features2(base_features, &features12);
    const std::array<const char*, 1> device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    vk::DeviceCreateInfo device_info({}, queue_info);
    // The swapchain extension was already confirmed by missingFeatures when presentation is on.
    if (options.presentation) device_info.setPEnabledExtensionNames(device_extensions);
    device_info.pNext = &features2;
    c->device = vk::raii::Device(c->physical, device_info);
    c->queue = vk::raii::Queue(c->device, best_family, 0);

    // One query fills the base properties together with the maintenance 3, maintenance 4 and
    // Vulkan 1.2 structs used below.
    const auto props =
        c->physical.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceMaintenance3Properties,
                                   vk::PhysicalDeviceMaintenance4Properties, vk::PhysicalDeviceVulkan12Properties>();
    const vk::PhysicalDeviceProperties& base = props.get<vk::PhysicalDeviceProperties2>().properties;
    const auto& p12 = props.get<vk::PhysicalDeviceVulkan12Properties>();
    c->name = std::string(base.deviceName.data());
    c->vk_limits = base.limits;
    c->wide_lines = wide_lines;
    c->presentation = options.presentation;
    if (wide_lines) {
        c->line_width_range[0] = base.limits.lineWidthRange[0];
        c->line_width_range[1] = base.limits.lineWidthRange[1];
    }
    c->int64_enabled = available.shaderInt64 == VK_TRUE;
    c->fragment_stores = available.fragmentStoresAndAtomics == VK_TRUE;
    c->vertex_stores = available.vertexPipelineStoresAndAtomics == VK_TRUE;
    c->numerics =
        Numerics{p12.shaderDenormPreserveFloat64 == VK_TRUE, p12.shaderSignedZeroInfNanPreserveFloat64 == VK_TRUE,
                 p12.shaderRoundingModeRTEFloat64 == VK_TRUE, false, c->int64_enabled};
    // The built-in shaders declare each 64-bit mode the device supports. A denormal or rounding mode for doubles
    // alone (none for other widths) also needs the device to set those modes independently for every width.
    const auto all = vk::ShaderFloatControlsIndependence::eAll;
    // A device that preserves double denormals but controls denorms independently only for 32-bit
    // floats gets no denorm bit here, and so modes_declared stays false.
    if (c->numerics.denorm_preserve_float64 && p12.denormBehaviorIndependence == all) {
        c->float64_modes |= float64_denorm_preserve;
    }
    if (c->numerics.signed_zero_inf_nan_preserve_float64) c->float64_modes |= float64_signed_zero_inf_nan_preserve;
    if (c->numerics.rounding_mode_rte_float64 && p12.roundingModeIndependence == all) {
        c->float64_modes |= float64_rounding_rte;
    }
    // True only when all three bits are set (7); any missing mode makes it false.
    c->numerics.modes_declared = c->float64_modes == float64_all_modes;
    c->limits.max_workgroup_size = {base.limits.maxComputeWorkGroupSize[0], base.limits.maxComputeWorkGroupSize[1],
                                    base.limits.maxComputeWorkGroupSize[2]};
    c->limits.max_workgroup_invocations = base.limits.maxComputeWorkGroupInvocations;
    ExecutorLimits& l = c->limits;
    l.rhi.max_image_dimension_2d = base.limits.maxImageDimension2D;
    l.rhi.max_color_attachments = base.limits.maxColorAttachments;
    l.rhi.max_uniform_buffer_binding_size = base.limits.maxUniformBufferRange;
    l.rhi.max_storage_buffer_binding_size = base.limits.maxStorageBufferRange;
    // The largest usable buffer is the smaller of the largest buffer object and the largest single
    // allocation.
    l.rhi.max_buffer_size =
        std::min<std::uint64_t>(props.get<vk::PhysicalDeviceMaintenance4Properties>().maxBufferSize,
                                props.get<vk::PhysicalDeviceMaintenance3Properties>().maxMemoryAllocationSize);
    // One bound for every axis: counts of 65535, 65535 and 1024 give 1024.
    l.rhi.max_compute_workgroups_per_dimension =
        std::min({base.limits.maxComputeWorkGroupCount[0], base.limits.maxComputeWorkGroupCount[1],
                  base.limits.maxComputeWorkGroupCount[2]});
    l.min_storage_offset_alignment = base.limits.minStorageBufferOffsetAlignment;
    l.min_uniform_offset_alignment = base.limits.minUniformBufferOffsetAlignment;
    l.max_storage_range = base.limits.maxStorageBufferRange;
    l.max_uniform_range = base.limits.maxUniformBufferRange;
    // The per-axis counts are kept alongside the single minimum.
    for (std::size_t k = 0; k < 3; ++k) l.max_groups[k] = base.limits.maxComputeWorkGroupCount[k];
    l.max_vertex_stride = base.limits.maxVertexInputBindingStride;
    l.max_image_dimension[0] = base.limits.maxImageDimension1D;
    l.max_image_dimension[1] = base.limits.maxImageDimension2D;
    l.max_image_dimension[2] = base.limits.maxImageDimension3D;
    l.max_image_dimension[3] = base.limits.maxImageDimensionCube;
    return c;
}

}  // namespace p3_vulkan
