#pragma once
// The multisampled colour and depth images that passes drawn with 4 samples render into before resolving into
// their own attachments. Kept between frames, one set per extent and formats; a set no pass has used for a while
// is handed back for freeing once the device is past it.

#include <cstdint>
#include <functional>
#include <list>
#include <optional>

#include "plan.hpp"
#include "resources.hpp"

namespace p3_vulkan {

class MultisampleImages {
public:
    /// Fills in the multisampled images of every pass of `plan` that draws with more than one sample.
    Status attach(Plan& plan, const Context& context, MemoryAllocator& memory,
                  const std::function<void(Image&&)>& retire);
    /// Frees everything (the device is idle).
    void clear(MemoryAllocator& memory) noexcept;

private:
    struct Set {
        p3_rhi::Format color_format;
        p3_rhi::Format depth_format;  // undefined: no depth
        vk::Extent2D extent;
        Image color;
        std::optional<Image> depth;
        std::uint64_t used = 0;  // the attach() call that last used it
    };
    static constexpr std::size_t kept = 4;
    std::list<Set> sets_;
    std::uint64_t calls_ = 0;
};

}  // namespace p3_vulkan
