#pragma once
// A scene on the device: its buffers, filled once, the pipelines it is drawn with, and the passes of a frame that
// draws it into given colour and depth images. Only the camera changes from frame to frame, so a picture drawn
// into a window and one drawn into an image of the same format come from the same commands.

#include <array>
#include <cstdint>
#include <vector>

#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/format.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "p3_vulkan/device.hpp"
#include "scenes.hpp"

namespace p3_render {

class SceneOnDevice {
public:
    /// Uploads `scene` and makes the projective pipelines it needs for colour images of `color_format` (depth
    /// images of depth32_float) and `samples` samples (1 or 4).
    [[nodiscard]] static p3_vulkan::Result<SceneOnDevice> create(p3_vulkan::Device& device, const Scene& scene,
                                                                 p3_rhi::Format color_format, std::uint32_t samples);

    /// Appends the frame's passes (the camera's upload, then the scene cleared and drawn into `color` and `depth`)
    /// to `graph`. The passes view lists held here: valid until the next call, and while this object stays put.
    [[nodiscard]] p3_rhi::AllocError addPasses(p3_rhi::FrameGraph& graph, const p3_kernel::PGL4& transform,
                                               p3_rhi::ImageId color, p3_rhi::ImageId depth);

private:
    SceneOnDevice() = default;

    struct Segment {
        p3_rhi::BufferId buffer;
        std::uint32_t count;
        std::array<float, 3> color;
    };
    p3_rhi::BufferId positions_{}, vertices_{}, indices_{}, lighting_{}, camera_{};
    std::uint32_t index_count_ = 0;
    std::vector<Segment> segments_;
    p3_rhi::PipelineId surfaces_{}, lines_{};
    std::array<float, 4> background_{};
    // What the passes view.
    p3_kernel::PGL4 transform_ = p3_kernel::PGL4::identity();
    std::array<p3_rhi::ImageId, 1> targets_{};
    std::array<p3_rhi::ImageId, 2> writes_{};
    std::vector<p3_rhi::GpuCommand> setup_, draw_;
};

}  // namespace p3_render
