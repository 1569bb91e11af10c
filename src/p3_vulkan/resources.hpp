#pragma once
// Buffers and images as the device holds them: the Vulkan objects, their memory, the descriptor they were made
// from, the tracked access state barriers are derived from, and the ticket of their last use (they are freed
// only once the device has passed it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vulkan/vulkan_raii.hpp>

#include "barriers.hpp"
#include "context.hpp"
#include "memory.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_vulkan {

// A host copy of the first transforms of a pgl4_f64 buffer, from which the projective pipeline's eye points are
// computed once per draw on the host, by the kernel. Only what the host wrote is known: a transform written by a
// shader is not, and the vertex stage then computes the eye point itself.
struct TransformShadow {
    static constexpr std::uint64_t count = 64;
    std::array<std::byte, count * 128> bytes{};
    std::uint64_t known = 0;  // bit t: transform t (bytes [128·t, 128·t + 128)) is known

    void write(std::uint64_t offset, std::span<const std::byte> data) noexcept;
    /// The transform at byte `offset`, if known.
    [[nodiscard]] std::optional<p3_kernel::PGL4> at(std::uint64_t offset) const noexcept;
};

struct Buffer {
    vk::raii::Buffer buffer;
    Allocation memory;
    p3_rhi::BufferDescriptor descriptor;
    AccessState state{};
    std::uint64_t last_use = 0;
    std::unique_ptr<TransformShadow> shadow{};  // pgl4_f64 buffers only
    // homvec4_f64 buffers: the host wrote every point, and all lie within π/4 of one point (see compactPoints).
    bool compact = false;
};

/// Whether every point lies within π/4 of the first (on S³, with the representatives as given): then no two are
/// more than π/2 apart, and every pair's dot product is positive. False for an empty span, and for zero,
/// infinite or NaN points, and whenever the arithmetic overflows.
[[nodiscard]] bool compactPoints(std::span<const p3_kernel::HomVec4> points) noexcept;

struct Image {
    vk::raii::Image image;
    std::optional<vk::raii::ImageView> view;  // the whole image, for passes; none for cube images without 6 layers
    Allocation memory;
    p3_rhi::ImageDescriptor descriptor;
    vk::Format format;
    AccessState state{};
    std::uint64_t last_use = 0;
    /// A swapchain's image: the swapchain owns it (and its memory), and commands may draw into it only in the
    /// frame Swapchain::present runs while it is acquired.
    bool swapchain = false;
    bool acquired = false;
    bool presenting = false;  // inside Swapchain::present, while its frame is checked and recorded
};

/// Destroys the Vulkan objects, then gives the memory back.
void release(Buffer& buffer, MemoryAllocator& memory) noexcept;
void release(Image& image, MemoryAllocator& memory) noexcept;

/// A buffer for `descriptor`, or why not (nothing is left behind on failure).
[[nodiscard]] Result<Buffer> makeBuffer(const Context& context, MemoryAllocator& memory,
                                        const p3_rhi::BufferDescriptor& descriptor);
/// An image for `descriptor` with its view, or why not (nothing is left behind on failure).
[[nodiscard]] Result<Image> makeImage(const Context& context, MemoryAllocator& memory,
                                      const p3_rhi::ImageDescriptor& descriptor,
                                      vk::SampleCountFlagBits samples = vk::SampleCountFlagBits::e1);

}  // namespace p3_vulkan
