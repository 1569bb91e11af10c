#pragma once
// PLACEHOLDER until the block allocator lands: one vkAllocateMemory per resource.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vulkan/vulkan_raii.hpp>

#include "p3_vulkan/device.hpp"

namespace p3_vulkan {

enum class MemoryUse { device_local, upload, readback };

struct Allocation {
    std::shared_ptr<vk::raii::DeviceMemory> memory;
    std::byte* mapped = nullptr;
};
struct AllocatedBuffer {
    vk::raii::Buffer buffer;
    Allocation allocation;
};
struct AllocatedImage {
    vk::raii::Image image;
    Allocation allocation;
};
struct MemoryStats {
    std::uint64_t live_allocations = 0;
    std::uint64_t allocate_calls = 0;
};

class MemoryAllocator {
public:
    static Result<std::unique_ptr<MemoryAllocator>> create(const vk::raii::PhysicalDevice& physical,
                                                           const vk::raii::Device& device);
    Result<AllocatedBuffer> createBuffer(const vk::BufferCreateInfo& info, MemoryUse use);
    Result<AllocatedImage> createImage(const vk::ImageCreateInfo& info);
    void free(Allocation& a) noexcept;
    std::byte* mapped(const Allocation& a) const noexcept { return a.mapped; }
    Status flush(const Allocation&, vk::DeviceSize, vk::DeviceSize) { return Done{}; }
    Status invalidate(const Allocation&, vk::DeviceSize, vk::DeviceSize) { return Done{}; }
    MemoryStats stats() const noexcept { return stats_; }
    void failAfter(std::uint64_t n) noexcept { fail_after_ = n; }

private:
    std::optional<std::uint32_t> type(std::uint32_t allowed, vk::MemoryPropertyFlags required,
                                      vk::MemoryPropertyFlags preferred) const;
    Result<Allocation> allocate(const vk::MemoryRequirements& req, MemoryUse use);
    const vk::raii::Device* device_ = nullptr;
    vk::PhysicalDeviceMemoryProperties properties_{};
    MemoryStats stats_;
    std::optional<std::uint64_t> fail_after_;
};

}  // namespace p3_vulkan
