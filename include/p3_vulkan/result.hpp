#pragma once
// Errors as values: what every operation of the Vulkan executor returns. A failure is an ErrorCode, a class a
// caller can act on, and a one-line message that says the rest.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "p3_base/detail/precondition.hpp"
#include "p3_vulkan/export.hpp"

namespace p3_vulkan {

/// What went wrong, in classes a caller can act on; the message says the rest.
enum class ErrorCode : std::uint8_t {
    no_vulkan,            ///< no Vulkan loader or instance
    no_suitable_device,   ///< no device has what p3 needs (the message names what each lacks)
    missing_layer,        ///< validation was asked for and the layer is not installed
    out_of_memory,        ///< host or device memory
    invalid_descriptor,   ///< a descriptor that describes nothing (zero size, unknown format)
    limit_exceeded,       ///< beyond what this device allows
    invalid_id,           ///< an id this device never handed out, or an id of another device
    stale_id,             ///< an id whose resource was destroyed
    invalid_command,      ///< a command list that cannot run; the message names the command's index and kind
    unsupported_command,  ///< a command kind this executor does not run yet
    device_failure,       ///< the device reported an error (lost, or out of its own resources)
    io_failure,           ///< a file could not be written (the message names the file and the system's reason)
    timeout,              ///< wait() gave up before the work was done; nothing else changed
};

/// "no_vulkan", "stale_id", ...
[[nodiscard]] P3_VULKAN_EXPORT std::string_view errorCodeName(ErrorCode code) noexcept;

/// A failure: its class and a one-line message.
struct Error {
    ErrorCode code;
    std::string message;
};

/// A value or the Error that stopped it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit on purpose
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    /// The value. Precondition: ok().
    [[nodiscard]] T& value() & noexcept {
        p3_base::detail::require(ok(), "p3_vulkan::Result::value: the operation failed");
        return std::get<0>(state_);
    }
    [[nodiscard]] const T& value() const& noexcept {
        p3_base::detail::require(ok(), "p3_vulkan::Result::value: the operation failed");
        return std::get<0>(state_);
    }
    [[nodiscard]] T&& value() && noexcept {
        p3_base::detail::require(ok(), "p3_vulkan::Result::value: the operation failed");
        return std::get<0>(std::move(state_));
    }

    /// The error. Precondition: !ok().
    [[nodiscard]] const Error& error() const noexcept {
        p3_base::detail::require(!ok(), "p3_vulkan::Result::error: the operation succeeded");
        return std::get<1>(state_);
    }

private:
    std::variant<T, Error> state_;
};

/// Success without a value.
struct Done {};
using Status = Result<Done>;

}  // namespace p3_vulkan
