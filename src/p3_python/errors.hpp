#pragma once
// p3_vulkan errors as Python exceptions: one class per ErrorCode under p3.VulkanError, carrying the C++ message.

#include <pybind11/pybind11.h>

#include <utility>

#include "p3_vulkan/device.hpp"

namespace p3_python {

/// Raises the exception class of `error.code` with `error.message`.
[[noreturn]] void raise(const p3_vulkan::Error& error);

/// The value of `result`, or raises its error.
template <class T>
T take(p3_vulkan::Result<T>&& result) {
    if (!result) raise(result.error());
    return std::move(result).value();
}

/// Raises the error of a failed status.
inline void check(const p3_vulkan::Status& status) {
    if (!status) raise(status.error());
}

}  // namespace p3_python
