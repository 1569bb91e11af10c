#pragma once
// Descriptions of GPU buffers and images, and the generation-tagged handles by
// which commands and passes name them. Plain values: nothing here allocates or fails.

#include <cstdint>

#include "p3_base/detail/precondition.hpp"
#include "p3_rhi/format.hpp"

namespace p3_rhi {

/// What a buffer is for. Values fit in 3 bits.
enum class BufferType : std::uint8_t {
    vertex = 0,
    index = 1,
    uniform = 2,
    storage = 3,
    p3_positions = 4,   ///< homogeneous points, homvec4_f64 elements
    p3_transforms = 5,  ///< projective transformations, pgl4_f64 elements
};

/// Which memory a buffer lives in. Values fit in 2 bits.
enum class HeapType : std::uint8_t {
    device_local = 0,  ///< memory of the device
    upload = 1,        ///< written by the host, read by the device
    readback = 2,      ///< written by the device, read by the host
};

/// The description of one buffer.
struct BufferDescriptor {
    std::uint64_t size;    ///< total size in bytes
    std::uint64_t stride;  ///< bytes from one element to the next; 0 without element structure
    BufferType type;
    Format format;  ///< `undefined` when the buffer has no element format
    HeapType heap;
    bool dynamic;

    /// Largest counts whose byte size still fits in 32 bits.
    static constexpr std::uint32_t MAX_P3_POSITIONS = 134'217'727;
    static constexpr std::uint32_t MAX_P3_TRANSFORMS = 33'554'431;

    /// A device-local, dynamic buffer of `count` homogeneous points: size count·32 (computed in
    /// 32 bits), stride 32. Precondition: count ≤ MAX_P3_POSITIONS; beyond it the program stops
    /// rather than describe a buffer too small for its points.
    [[nodiscard]] static constexpr BufferDescriptor initP3Positions(std::uint32_t count) noexcept {
        p3_base::detail::require(count <= MAX_P3_POSITIONS,
                                 "BufferDescriptor::initP3Positions: more than 134217727 points overflow the "
                                 "32-bit byte size");
        const std::uint32_t bytes = count * p3_rhi::size(Format::homvec4_f64);
        return {bytes,
                p3_rhi::size(Format::homvec4_f64),
                BufferType::p3_positions,
                Format::homvec4_f64,
                HeapType::device_local,
                true};
    }

    /// A device-local, dynamic buffer of `count` projective transformations: size count·128
    /// (computed in 32 bits), stride 128. Precondition: count ≤ MAX_P3_TRANSFORMS; beyond it the
    /// program stops rather than describe a buffer too small for its transformations.
    [[nodiscard]] static constexpr BufferDescriptor initP3Transforms(std::uint32_t count) noexcept {
        p3_base::detail::require(count <= MAX_P3_TRANSFORMS,
                                 "BufferDescriptor::initP3Transforms: more than 33554431 transformations "
                                 "overflow the 32-bit byte size");
        const std::uint32_t bytes = count * p3_rhi::size(Format::pgl4_f64);
        return {
            bytes, p3_rhi::size(Format::pgl4_f64), BufferType::p3_transforms, Format::pgl4_f64, HeapType::device_local,
            true};
    }

    /// A dynamic uniform block of `bytes` bytes in upload memory, without element format or stride.
    [[nodiscard]] static constexpr BufferDescriptor initUniform(std::uint64_t bytes) noexcept {
        return {bytes, 0, BufferType::uniform, Format::undefined, HeapType::upload, true};
    }

    friend constexpr bool operator==(const BufferDescriptor&, const BufferDescriptor&) = default;
};

/// The shape of an image. Values fit in 2 bits.
enum class ImageDimension : std::uint8_t { dim_1d = 0, dim_2d = 1, dim_3d = 2, cube = 3 };

/// The ways an image may be used: eight flags in one byte, flag k at bit k.
struct ImageUsage {
    std::uint8_t bits;

    static const ImageUsage sampled;                   ///< bit 0: read by shaders through a sampler
    static const ImageUsage storage;                   ///< bit 1: read and written by shaders directly
    static const ImageUsage color_attachment;          ///< bit 2: rendered into as a colour target
    static const ImageUsage depth_stencil_attachment;  ///< bit 3: rendered into as depth and stencil
    static const ImageUsage transfer_src;              ///< bit 4: copied from
    static const ImageUsage transfer_dst;              ///< bit 5: copied into
    static const ImageUsage input_attachment;          ///< bit 6: read by a later pass at the same texel
    static const ImageUsage p3_homogeneous;            ///< bit 7: holds homogeneous values a P³ pass dehomogenises

    /// Whether flag `bit` (0 to 7) is set.
    [[nodiscard]] constexpr bool test(unsigned bit) const noexcept { return bit < 8 && ((bits >> bit) & 1u) != 0; }
    /// Whether every flag of `flags` is set.
    [[nodiscard]] constexpr bool contains(ImageUsage flags) const noexcept { return (bits & flags.bits) == flags.bits; }

    [[nodiscard]] friend constexpr ImageUsage operator|(ImageUsage a, ImageUsage b) noexcept {
        return {static_cast<std::uint8_t>(a.bits | b.bits)};
    }
    friend constexpr bool operator==(ImageUsage, ImageUsage) = default;
};

inline constexpr ImageUsage ImageUsage::sampled{1u << 0};
inline constexpr ImageUsage ImageUsage::storage{1u << 1};
inline constexpr ImageUsage ImageUsage::color_attachment{1u << 2};
inline constexpr ImageUsage ImageUsage::depth_stencil_attachment{1u << 3};
inline constexpr ImageUsage ImageUsage::transfer_src{1u << 4};
inline constexpr ImageUsage ImageUsage::transfer_dst{1u << 5};
inline constexpr ImageUsage ImageUsage::input_attachment{1u << 6};
inline constexpr ImageUsage ImageUsage::p3_homogeneous{1u << 7};

/// The P³ render target: sampled, rendered into, copied out, and holding homogeneous values (byte 149).
inline constexpr ImageUsage P3_RENDER_TARGET_USAGE =
    ImageUsage::sampled | ImageUsage::color_attachment | ImageUsage::transfer_src | ImageUsage::p3_homogeneous;
static_assert(P3_RENDER_TARGET_USAGE.bits == 149 && sizeof(ImageUsage) == 1);

/// The description of one image.
struct ImageDescriptor {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;  ///< 1 for a two-dimensional image
    std::uint32_t mip_levels;
    std::uint32_t array_layers;
    ImageDimension dimension;
    Format format;
    ImageUsage usage;

    /// A single two-dimensional image: depth, mip levels and array layers 1; `usage` stored as given.
    [[nodiscard]] static constexpr ImageDescriptor init2D(Format format, std::uint32_t width, std::uint32_t height,
                                                          ImageUsage usage) noexcept {
        return {width, height, 1, 1, 1, ImageDimension::dim_2d, format, usage};
    }

    /// init2D(rgba16_float, width, height, P3_RENDER_TARGET_USAGE).
    [[nodiscard]] static constexpr ImageDescriptor initP3RenderTarget(std::uint32_t width,
                                                                      std::uint32_t height) noexcept {
        return init2D(Format::rgba16_float, width, height, P3_RENDER_TARGET_USAGE);
    }

    friend constexpr bool operator==(const ImageDescriptor&, const ImageDescriptor&) = default;
};

/// Handle of a buffer: its number and the generation of that number; id 0 with generation 0 is invalid.
struct BufferId {
    std::uint64_t id;
    std::uint32_t generation;

    /// The invalid buffer: id 0, generation 0, equal to a zero-initialised BufferId.
    [[nodiscard]] static constexpr BufferId invalid() noexcept { return {0, 0}; }
    friend constexpr bool operator==(const BufferId&, const BufferId&) = default;
};

/// Handle of an image: its number and the generation of that number; id 0 with generation 0 is invalid.
struct ImageId {
    std::uint64_t id;
    std::uint32_t generation;

    /// The invalid image: id 0, generation 0, equal to a zero-initialised ImageId.
    [[nodiscard]] static constexpr ImageId invalid() noexcept { return {0, 0}; }
    friend constexpr bool operator==(const ImageId&, const ImageId&) = default;
};

static_assert(std::is_trivially_copyable_v<BufferDescriptor> && std::is_trivially_copyable_v<ImageDescriptor>);
static_assert(std::is_trivially_copyable_v<BufferId> && std::is_trivially_copyable_v<ImageId>);

}  // namespace p3_rhi
