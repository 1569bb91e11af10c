#pragma once
// Failures as values: the one-line Error every entry point returns, and the conversion of what Vulkan-Hpp and
// the standard library throw into it.

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vulkan/vulkan_raii.hpp>

#include "p3_rhi/gpu_command.hpp"
#include "p3_vulkan/result.hpp"

namespace p3_vulkan {

[[nodiscard]] inline Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

/// "clear", "draw_indexed", ...; "unknown" outside the enumeration.
[[nodiscard]] std::string_view kindName(p3_rhi::GpuCommandKind kind) noexcept;

/// A Vulkan failure in the class a caller can act on.
[[nodiscard]] Error fromVulkan(const vk::SystemError& e);

/// Whether a Vulkan failure means the device is gone for good.
[[nodiscard]] bool isDeviceLoss(const vk::SystemError& e) noexcept;

/// Runs `body` (returning a Result or Status), turning what it throws into an Error; `on_loss` hears of a lost
/// device before the error is returned.
template <class Body, class OnLoss>
auto guarded(std::string_view what, Body&& body, OnLoss&& on_loss) -> decltype(body()) {
    try {
        return body();
    } catch (const vk::SystemError& e) {
        Error error = fromVulkan(e);
        if (isDeviceLoss(e)) on_loss(error.message);
        error.message = std::string(what) + ": " + error.message;
        return error;
    } catch (const std::bad_alloc&) {
        return fail(ErrorCode::out_of_memory, std::string(what) + ": out of host memory");
    } catch (const std::length_error&) {
        return fail(ErrorCode::out_of_memory, std::string(what) + ": out of host memory");
    }
}

}  // namespace p3_vulkan
