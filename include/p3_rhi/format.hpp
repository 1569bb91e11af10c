#pragma once
// Element formats of GPU buffers and images, with their sizes in bytes. Two of
// them are the kernel's own value types, stored byte for byte.

#include <cstdint>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_rhi {

/// The format of one buffer element or one image texel. Values 0 to 20 fit in 5 bits.
enum class Format : std::uint8_t {
    undefined = 0,
    r8_unorm = 1,
    rg8_unorm = 2,
    rgba8_unorm = 3,
    rgba8_srgb = 4,
    r16_float = 5,
    rg16_float = 6,
    rgba16_float = 7,
    r32_float = 8,
    rg32_float = 9,
    rgb32_float = 10,
    rgba32_float = 11,
    r32_uint = 12,
    rg32_uint = 13,
    rgba32_uint = 14,
    depth16_unorm = 15,
    depth24_unorm_stencil8_uint = 16,
    depth32_float = 17,
    depth32_float_stencil8_uint = 18,
    homvec4_f64 = 19,  ///< one p3_kernel::HomVec4
    pgl4_f64 = 20,     ///< one p3_kernel::PGL4
    // The byte order window systems present in: blue, green, red, alpha.
    bgra8_unorm = 21,
    bgra8_srgb = 22,
};

/// Bytes per element of `format`; 0 for `undefined` and for a value outside the enumeration.
[[nodiscard]] constexpr std::uint32_t size(Format format) noexcept {
    switch (format) {
        case Format::undefined: return 0;
        case Format::r8_unorm: return 1;
        case Format::rg8_unorm: return 2;
        case Format::rgba8_unorm: return 4;
        case Format::rgba8_srgb: return 4;
        case Format::r16_float: return 2;
        case Format::rg16_float: return 4;
        case Format::rgba16_float: return 8;
        case Format::r32_float: return 4;
        case Format::rg32_float: return 8;
        case Format::rgb32_float: return 12;
        case Format::rgba32_float: return 16;
        case Format::r32_uint: return 4;
        case Format::rg32_uint: return 8;
        case Format::rgba32_uint: return 16;
        case Format::depth16_unorm: return 2;
        case Format::depth24_unorm_stencil8_uint: return 4;
        case Format::depth32_float: return 4;
        case Format::depth32_float_stencil8_uint: return 8;
        case Format::homvec4_f64: return sizeof(p3_kernel::HomVec4);
        case Format::pgl4_f64: return sizeof(p3_kernel::PGL4);
        case Format::bgra8_unorm: return 4;
        case Format::bgra8_srgb: return 4;
    }
    return 0;
}

/// Whether `format` carries a kernel value: true exactly for homvec4_f64 and pgl4_f64.
[[nodiscard]] constexpr bool isP3(Format format) noexcept {
    return format == Format::homvec4_f64 || format == Format::pgl4_f64;
}

// The byte layouts the two P³ formats promise.
static_assert(size(Format::homvec4_f64) == 32 && size(Format::pgl4_f64) == 128);
static_assert(static_cast<unsigned>(Format::bgra8_srgb) < (1u << 5));

}  // namespace p3_rhi
