/*
 * Gives readable names to the error and command enumerations, and sorts Vulkan exceptions.
 * Out-of-host and out-of-device memory become out_of_memory, and every other Vulkan failure
 * becomes device_failure. Device loss is detected separately, so guarded can mark the device lost
 * before returning the error.
 */
#include "errors.hpp"

namespace p3_vulkan {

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
        case ErrorCode::timeout: return "timeout";
    }
    // This is reached only by a value cast from an integer outside the enumeration.
    return "unknown";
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

Error fromVulkan(const vk::SystemError& e) {
    // The vk::Result is recovered from the exception's std::error_code value.
    const auto code = static_cast<vk::Result>(e.code().value());
    if (code == vk::Result::eErrorOutOfHostMemory || code == vk::Result::eErrorOutOfDeviceMemory) {
        // Both memory results share one code, and the message keeps the exception's text after a
        // "Vulkan: " prefix.
        return fail(ErrorCode::out_of_memory, std::string("Vulkan: ") + e.what());
    }
    return fail(ErrorCode::device_failure, std::string("Vulkan: ") + e.what());
}

bool isDeviceLoss(const vk::SystemError& e) noexcept {
    // Only eErrorDeviceLost counts as loss. guarded uses it to set the sticky lost reason.
    return static_cast<vk::Result>(e.code().value()) == vk::Result::eErrorDeviceLost;
}

}  // namespace p3_vulkan
