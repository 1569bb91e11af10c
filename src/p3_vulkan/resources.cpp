/*
 * Turns RHI buffer and image descriptors into Vulkan objects backed by the MemoryAllocator, and
 * gives them back through release. Every descriptor outside the device's limits is refused with an
 * Error before anything is allocated. makeImage checks the shape in checkImage, asks the physical
 * device whether this format, usage and set of flags allow the extent, then creates the image and
 * a view over it, releasing the image if the view throws. Buffers in pgl4_f64 format get a
 * TransformShadow that keeps host writes to the first 64 transforms of 128 bytes each.
 * compactPoints tests a span of homogeneous points for the cone condition that a Buffer's compact
 * flag records.
 */
#include "resources.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "errors.hpp"
#include "formats.hpp"

namespace p3_vulkan {

// The Vulkan handle is destroyed first, so the memory it is bound to is never freed under a live
// buffer.
void release(Buffer& buffer, MemoryAllocator& memory) noexcept {
    buffer.buffer.clear();
    memory.free(buffer.memory);
}

void release(Image& image, MemoryAllocator& memory) noexcept {
    // The view refers to the image, so it is destroyed before the image is.
    image.view.reset();
    if (image.swapchain) {
        (void)image.image.release();  // the swapchain destroys its images
    } else {
        image.image.clear();
    }
    memory.free(image.memory);
}

Result<Buffer> makeBuffer(const Context& context, MemoryAllocator& memory, const p3_rhi::BufferDescriptor& descriptor) {
    // Vulkan does not allow buffers of zero size, so a zero size is refused here, before it
    // reaches the driver.
    if (descriptor.size == 0) return fail(ErrorCode::invalid_descriptor, "a buffer of 0 bytes");
    if (descriptor.size > context.limits.rhi.max_buffer_size) {
        return fail(ErrorCode::limit_exceeded, "a buffer of " + std::to_string(descriptor.size) +
                                                   " bytes; this device allows " +
                                                   std::to_string(context.limits.rhi.max_buffer_size));
    }
    // Every value above bgra8_srgb counts as unknown, except undefined, which untyped buffers use.
    // The raw number goes into the message.
    const auto format = static_cast<std::uint8_t>(descriptor.format);
    if (format > static_cast<std::uint8_t>(p3_rhi::Format::bgra8_srgb) &&
        descriptor.format != p3_rhi::Format::undefined) {
        return fail(ErrorCode::invalid_descriptor, "an unknown format (" + std::to_string(format) + ")");
    }
    // A stride of 0 means no stride was given. A typed buffer that gives a stride must use its
    // format's element size: for example, a stride of 16 on a format whose size is 8 is refused.
    if (descriptor.stride != 0 && descriptor.format != p3_rhi::Format::undefined &&
        descriptor.stride != p3_rhi::size(descriptor.format)) {
        return fail(ErrorCode::invalid_descriptor, "a stride that is not the size of the buffer's format");
    }
    // Data the device reads every frame lives in device memory; upload and readback heaps are mapped.
    const MemoryUse use = descriptor.heap == p3_rhi::HeapType::upload     ? MemoryUse::upload
                          : descriptor.heap == p3_rhi::HeapType::readback ? MemoryUse::readback
                                                                          : MemoryUse::device_local;
    // Every buffer gets all six usages, so any buffer can later be bound as storage, uniform,
    // vertex or index data, or serve as a copy source or destination, without its role being known
    // now.
    Result<AllocatedBuffer> made = memory.createBuffer(
        vk::BufferCreateInfo({}, descriptor.size,
                             vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eUniformBuffer |
                                 vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eIndexBuffer |
                                 vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst),
        use);
    // The allocator's Error is returned unchanged.
    if (!made) return made.error();
    Buffer b{std::move(made.value().buffer), std::move(made.value().allocation), descriptor};
    // Only pgl4_f64 buffers carry a shadow, and it starts with no transform known.
    if (descriptor.format == p3_rhi::Format::pgl4_f64) b.shadow = std::make_unique<TransformShadow>();
    return b;
}

// Copies the part of [offset, offset + size) that falls inside the first 64 slots, one 128-byte
// slot at a time; bytes past 64·128 are dropped. Example: offset 100 with 200 bytes gives end 300.
// Slot 0 gets bytes 100 to 128 (partial), slot 1 gets 128 to 256 (whole, so it is marked known),
// and slot 2 gets 256 to 300 (partial). The loop stops at slot 3 because 384 ≥ 300.
void TransformShadow::write(std::uint64_t offset, std::span<const std::byte> data) noexcept {
    const std::uint64_t end = offset + data.size();  // within the buffer, so no wrap
    for (std::uint64_t t = offset / 128; t < count && t * 128 < end; ++t) {
        const std::uint64_t from = std::max(offset, t * 128);
        const std::uint64_t to = std::min(end, t * 128 + 128);
        std::memcpy(bytes.data() + from, data.data() + (from - offset), to - from);
        // A transform partly written stays unknown unless it was known before.
        if (from == t * 128 && to == t * 128 + 128) known |= std::uint64_t{1} << t;
    }
}

// Each point is compared with the first one, c, including c itself. The first point passes
// whenever cc is positive and finite, since its cosine to itself is 1.
bool compactPoints(std::span<const p3_kernel::HomVec4> points) noexcept {
    if (points.empty()) return false;
    const auto dot = [](const p3_kernel::HomVec4& a, const p3_kernel::HomVec4& b) {
        return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w;
    };
    const p3_kernel::HomVec4& c = points.front();
    const double cc = dot(c, c);
    // A zero first point, or one whose squared length is infinite, has no direction to compare
    // against. Writing !(cc > 0.0) also rejects NaN.
    if (!(cc > 0.0) || !std::isfinite(cc)) return false;
    // One pass without roots or divisions, stopping at the first point too far: uploads of scattered points pay
    // next to nothing. cos² > 0.50013 is an angle below 44.996°, so every pair is within 89.992° and its dot
    // product positive with room to spare for rounding.
    for (const p3_kernel::HomVec4& p : points) {
        const double d = dot(p, c);
        // The test uses !(x > y) rather than x <= y, so a NaN, or an overflow to infinity that
        // makes both sides infinite, fails it. Example: p = (1,0,0,0) and c = (1,1,0,0) give d = 1
        // and d² = 1, against 0.50013·1·2 = 1.00026, so p sits exactly 45° away and is rejected.
        if (!(d > 0.0) || !(d * d > 0.50013 * (dot(p, p) * cc))) return false;
    }
    return true;
}

std::optional<p3_kernel::PGL4> TransformShadow::at(std::uint64_t offset) const noexcept {
    // A transform comes back only for a 128-aligned offset inside the first 64 slots whose bit is
    // set. For example, offset 256 reads slot 2 only if bit 2 of known is set; offset 300 is never
    // a transform.
    if (offset % 128 != 0 || offset / 128 >= count || ((known >> (offset / 128)) & 1u) == 0) return std::nullopt;
    p3_kernel::PGL4 m{};
    // The copy goes into a value-initialized PGL4 rather than through a cast, because the byte
    // array is only byte-aligned.
    std::memcpy(&m, bytes.data() + offset, sizeof m);
    return m;
}

namespace {

// What the descriptor asks that Vulkan cannot make, or nothing.
std::optional<Error> checkImage(const Context& context, const p3_rhi::ImageDescriptor& i, vk::ImageType& type,
                                vk::ImageCreateFlags& flags) {
    // A zero in any of the five counts is refused first, before the checks for each dimension
    // compare them.
    if (i.width == 0 || i.height == 0 || i.depth == 0 || i.mip_levels == 0 || i.array_layers == 0) {
        return fail(ErrorCode::invalid_descriptor, "an image with a zero extent, mip count or layer count");
    }
    // max_image_dimension is indexed by the dimension, with [1] as the 2D default. For 2D and cube
    // images, type keeps the value the caller set (e2D in makeImage).
    std::uint32_t max_extent = context.limits.max_image_dimension[1];
    switch (i.dimension) {
        case p3_rhi::ImageDimension::dim_1d:
            type = vk::ImageType::e1D;
            max_extent = context.limits.max_image_dimension[0];
            if (i.height != 1 || i.depth != 1) {
                return fail(ErrorCode::invalid_descriptor, "a one-dimensional image with a height or depth above 1");
            }
            break;
        case p3_rhi::ImageDimension::dim_2d:
            if (i.depth != 1) return fail(ErrorCode::invalid_descriptor, "a two-dimensional image with depth above 1");
            break;
        case p3_rhi::ImageDimension::dim_3d:
            type = vk::ImageType::e3D;
            max_extent = context.limits.max_image_dimension[2];
            if (i.array_layers != 1) {
                return fail(ErrorCode::invalid_descriptor, "a three-dimensional image with more than one layer");
            }
            break;
        case p3_rhi::ImageDimension::cube:
            // A cube image is a 2D image flagged cube-compatible, taking 6 layers per cube. For
            // example, 12 layers make two cubes, while 8 layers are refused below.
            flags = vk::ImageCreateFlagBits::eCubeCompatible;
            max_extent = context.limits.max_image_dimension[3];
            if (i.width != i.height || i.depth != 1) {
                return fail(ErrorCode::invalid_descriptor, "a cube image whose faces are not square (" +
                                                               std::to_string(i.width) + "x" +
                                                               std::to_string(i.height) + ")");
            }
            if (i.array_layers % 6 != 0) {
                return fail(ErrorCode::invalid_descriptor,
                            "a cube image needs a multiple of 6 layers, not " + std::to_string(i.array_layers));
            }
            break;
        default:
            return fail(ErrorCode::invalid_descriptor,
                        "an unknown dimension (" + std::to_string(static_cast<int>(i.dimension)) + ")");
    }
    // The largest of the three extents is compared with the single limit for the chosen dimension.
    // For example, a 1D image 8192 wide fails with limit_exceeded when the limit is 4096.
    if (std::max({i.width, i.height, i.depth}) > max_extent) {
        return fail(ErrorCode::limit_exceeded, "an extent of " +
                                                   std::to_string(std::max({i.width, i.height, i.depth})) +
                                                   " texels; this device allows " + std::to_string(max_extent));
    }
    return std::nullopt;
}

}  // namespace

Result<Image> makeImage(const Context& context, MemoryAllocator& memory, const p3_rhi::ImageDescriptor& i,
                        vk::SampleCountFlagBits samples) {
    // These defaults stand unless checkImage changes them; only 1D, 3D and cube images change the
    // type or the flags.
    vk::ImageType type = vk::ImageType::e2D;
    vk::ImageCreateFlags flags{};
    if (auto refused = checkImage(context, i, type, flags)) return *refused;
    // imageFormat gives no value for formats that have no Vulkan image format, and such a
    // descriptor is refused before any device query.
    const std::optional<vk::Format> format = imageFormat(i.format);
    if (!format) return fail(ErrorCode::invalid_descriptor, "the format is not an image format");
    const vk::ImageUsageFlags usage = imageUsage(i.usage);
    try {
        // Vulkan-Hpp throws FormatNotSupportedError when the device reports that the format is not
        // supported; any other error propagates out of makeImage.
        const vk::ImageFormatProperties supported =
            context.physical.getImageFormatProperties(*format, type, vk::ImageTiling::eOptimal, usage, flags);
        // The maxima for a given format can be below the device-wide limits that checkImage
        // tested. The requested sample count must also be one of the bits this format allows with
        // this usage and these flags.
        if (i.mip_levels > supported.maxMipLevels || i.array_layers > supported.maxArrayLayers ||
            i.width > supported.maxExtent.width || i.height > supported.maxExtent.height ||
            i.depth > supported.maxExtent.depth || !(supported.sampleCounts & samples)) {
            return fail(ErrorCode::limit_exceeded,
                        "this device cannot make an image of this extent, mip count or layer count in this format");
        }
    } catch (const vk::FormatNotSupportedError&) {
        return fail(ErrorCode::invalid_descriptor,
                    "this device cannot make images of " + vk::to_string(*format) + " with this usage");
    }
    Result<AllocatedImage> made = memory.createImage(
        vk::ImageCreateInfo(flags, type, *format, vk::Extent3D(i.width, i.height, i.depth), i.mip_levels,
                            i.array_layers, samples, vk::ImageTiling::eOptimal, usage));
    if (!made) return made.error();
    // From here the Image owns memory, so any later failure has to release it.
    Image image{std::move(made.value().image), std::nullopt, std::move(made.value().allocation), i, *format};
    // The view type follows the dimension. 1D and 2D images with more than one layer get array
    // views, so that every layer is visible.
    const vk::ImageViewType view_type =
        i.dimension == p3_rhi::ImageDimension::dim_1d
            ? (i.array_layers > 1 ? vk::ImageViewType::e1DArray : vk::ImageViewType::e1D)
        : i.dimension == p3_rhi::ImageDimension::dim_3d ? vk::ImageViewType::e3D
        : i.dimension == p3_rhi::ImageDimension::cube   ? vk::ImageViewType::eCube
        : i.array_layers > 1                            ? vk::ImageViewType::e2DArray
                                                        : vk::ImageViewType::e2D;
    try {
        // The view covers mip level 0 only, and for cube images the first 6 layers only. For
        // example, a cube image with 12 layers gets a view of its first cube.
        image.view.emplace(context.device,
                           vk::ImageViewCreateInfo(
                               {}, *image.image, view_type, *format, {},
                               vk::ImageSubresourceRange(aspects(i.format), 0, 1, 0,
                                                         view_type == vk::ImageViewType::eCube ? 6 : i.array_layers)));
    } catch (...) {
        // Any throw while creating the view releases the image and its memory before rethrowing,
        // so no half-made Image is returned.
        release(image, memory);
        throw;
    }
    return image;
}

}  // namespace p3_vulkan
