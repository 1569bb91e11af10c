#pragma once
// Compile-time checks of enumeration numbering: the member values are part of the contract.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rhi_test {

/// True when members[i] has the value i for every i.
template <class E, std::size_t N>
constexpr bool numberedInOrder(const E (&members)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(members[i]) != i) return false;
    }
    return true;
}

/// True for an enumeration stored in one byte.
template <class E>
constexpr bool oneByteEnum = std::is_enum_v<E>&& std::is_same_v<std::underlying_type_t<E>, std::uint8_t>;

}  // namespace rhi_test
