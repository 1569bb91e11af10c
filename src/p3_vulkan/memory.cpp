#include "memory.hpp"

#include "errors.hpp"

namespace p3_vulkan {

Result<std::unique_ptr<MemoryAllocator>> MemoryAllocator::create(const vk::raii::PhysicalDevice& physical,
                                                                 const vk::raii::Device& device) {
    auto a = std::make_unique<MemoryAllocator>();
    a->device_ = &device;
    a->properties_ = physical.getMemoryProperties();
    return a;
}

std::optional<std::uint32_t> MemoryAllocator::type(std::uint32_t allowed, vk::MemoryPropertyFlags required,
                                                   vk::MemoryPropertyFlags preferred) const {
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) == 0) continue;
        const vk::MemoryPropertyFlags flags = properties_.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        if ((flags & preferred) == preferred) return i;
        if (!fallback) fallback = i;
    }
    return fallback;
}

Result<Allocation> MemoryAllocator::allocate(const vk::MemoryRequirements& req, MemoryUse use) {
    if (fail_after_) {
        if (*fail_after_ == 0) return fail(ErrorCode::out_of_memory, "injected allocation failure");
        --*fail_after_;
    }
    const vk::MemoryPropertyFlags required =
        use == MemoryUse::device_local ? vk::MemoryPropertyFlags{} : vk::MemoryPropertyFlagBits::eHostVisible;
    const vk::MemoryPropertyFlags preferred =
        use == MemoryUse::device_local ? vk::MemoryPropertyFlags(vk::MemoryPropertyFlagBits::eDeviceLocal)
        : use == MemoryUse::upload     ? vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent
                                       : vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent |
                                       vk::MemoryPropertyFlagBits::eHostCached;
    auto t = type(req.memoryTypeBits, required, preferred);
    if (!t) return fail(ErrorCode::out_of_memory, "no memory type fits");
    Allocation a;
    a.memory = std::make_shared<vk::raii::DeviceMemory>(*device_, vk::MemoryAllocateInfo(req.size, *t));
    ++stats_.allocate_calls;
    ++stats_.live_allocations;
    if (properties_.memoryTypes[*t].propertyFlags & vk::MemoryPropertyFlagBits::eHostVisible) {
        a.mapped = static_cast<std::byte*>(a.memory->mapMemory(0, VK_WHOLE_SIZE));
    }
    return a;
}

Result<AllocatedBuffer> MemoryAllocator::createBuffer(const vk::BufferCreateInfo& info, MemoryUse use) {
    vk::raii::Buffer buffer(*device_, info);
    Result<Allocation> a = allocate(buffer.getMemoryRequirements(), use);
    if (!a) return a.error();
    buffer.bindMemory(**a.value().memory, 0);
    return AllocatedBuffer{std::move(buffer), std::move(a.value())};
}

Result<AllocatedImage> MemoryAllocator::createImage(const vk::ImageCreateInfo& info) {
    vk::raii::Image image(*device_, info);
    Result<Allocation> a = allocate(image.getMemoryRequirements(), MemoryUse::device_local);
    if (!a) return a.error();
    image.bindMemory(**a.value().memory, 0);
    return AllocatedImage{std::move(image), std::move(a.value())};
}

void MemoryAllocator::free(Allocation& a) noexcept {
    if (a.memory) --stats_.live_allocations;
    a.memory.reset();
    a.mapped = nullptr;
}

}  // namespace p3_vulkan
