#pragma once
// Buffers and images as the device holds them: the Vulkan objects, their memory, the descriptor they were made
// from, the tracked access state barriers are derived from, and the ticket of their last use (they are freed
// only once the device has passed it).

#include <cstdint>
#include <optional>
#include <vulkan/vulkan_raii.hpp>

#include "barriers.hpp"
#include "context.hpp"
#include "memory.hpp"
#include "p3_rhi/resources.hpp"

namespace p3_vulkan {

struct Buffer {
    vk::raii::Buffer buffer;
    Allocation memory;
    p3_rhi::BufferDescriptor descriptor;
    AccessState state{};
    std::uint64_t last_use = 0;
};

struct Image {
    vk::raii::Image image;
    std::optional<vk::raii::ImageView> view;  // the whole image, for passes; none for cube images without 6 layers
    Allocation memory;
    p3_rhi::ImageDescriptor descriptor;
    vk::Format format;
    AccessState state{};
    std::uint64_t last_use = 0;
};

/// Destroys the Vulkan objects, then gives the memory back.
void release(Buffer& buffer, MemoryAllocator& memory) noexcept;
void release(Image& image, MemoryAllocator& memory) noexcept;

/// A buffer for `descriptor`, or why not (nothing is left behind on failure).
[[nodiscard]] Result<Buffer> makeBuffer(const Context& context, MemoryAllocator& memory,
                                        const p3_rhi::BufferDescriptor& descriptor);
/// An image for `descriptor` with its view, or why not (nothing is left behind on failure).
[[nodiscard]] Result<Image> makeImage(const Context& context, MemoryAllocator& memory,
                                      const p3_rhi::ImageDescriptor& descriptor);

}  // namespace p3_vulkan
