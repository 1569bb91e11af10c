#pragma once
// Barriers from tracked accesses. Each buffer and image remembers how it was last written and read (stage,
// access, layout); a command states how it will touch its resources, and only what that needs is emitted:
// read after write, write after read or write, and layout changes, batched into one barrier per command.
// The tracked states change only when the submission that recorded them succeeds (commit).

#include <cstdint>
#include <vector>
#include <vulkan/vulkan_raii.hpp>

namespace p3_vulkan {

struct AccessState {
    vk::PipelineStageFlags2 write_stages{};
    vk::AccessFlags2 write_access{};
    vk::PipelineStageFlags2 read_stages{};     // since the last write
    vk::PipelineStageFlags2 visible_stages{};  // stages the last write was made visible to
    vk::AccessFlags2 visible_access{};
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
};

/// How a command touches a resource.
struct Use {
    vk::PipelineStageFlags2 stages;
    vk::AccessFlags2 access;
    bool write;
};

struct Buffer;
struct Image;

class BarrierTracker {
public:
    void use(Buffer& buffer, const Use& use);
    void use(Image& image, const Use& use, vk::ImageLayout layout);
    /// The image's layout as the commands recorded so far leave it.
    [[nodiscard]] vk::ImageLayout layout(const Image& image) const;
    /// Emits what the uses since the last flush need, as one barrier; nothing when they need none.
    void flush(const vk::raii::CommandBuffer& cmd);
    /// The recorded submission succeeded: its accesses become the resources' states and `ticket` their last use.
    void commit(std::uint64_t ticket);
    /// Barriers emitted so far, for measurements.
    [[nodiscard]] std::uint64_t barrierCount() const noexcept { return barriers_; }

private:
    template <class R>
    AccessState& pending(R& resource, std::vector<std::pair<R*, AccessState>>& list);
    void transition(AccessState& state, const Use& use, vk::ImageLayout layout, bool image, void* resource);

    std::vector<std::pair<Buffer*, AccessState>> buffers_;
    std::vector<std::pair<Image*, AccessState>> images_;
    std::vector<vk::BufferMemoryBarrier2> buffer_barriers_;
    std::vector<vk::ImageMemoryBarrier2> image_barriers_;
    std::uint64_t barriers_ = 0;
};

}  // namespace p3_vulkan
