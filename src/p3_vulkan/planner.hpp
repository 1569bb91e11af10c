#pragma once
// The planner: checks a command list and lowers it into a Plan, as a pure pass: the commands and read-only views of the
// device's resources, pipelines and limits in; a resolved plan, or the first refusal, out. Nothing Vulkan is called or
// changed, so a refused list changes nothing by construction.

#include <cstddef>
#include <memory_resource>
#include <span>
#include <string>
#include <variant>

#include "handle_pool.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_rhi/gpu_command.hpp"
#include "plan.hpp"

namespace p3_vulkan {

/// Why a list cannot run: the command (its index in the list and its kind), the class and the reason. A list
/// that is empty, or ends inside a pass, is refused as a whole (`whole_list`; `index` is then the begin_pass).
struct Refusal {
    std::size_t index;
    p3_rhi::GpuCommandKind kind;
    ErrorCode code;
    std::string reason;
    bool whole_list = false;
};

/// Images a frame graph's pass declared: what its commands may touch.
struct PassScope {
    std::size_t first;  // the pass's commands in the flattened list: [first, end)
    std::size_t end;
    std::span<const p3_rhi::ImageId> reads;
    std::span<const p3_rhi::ImageId> writes;
};

struct DeviceView {
    HandlePool<Buffer>& buffers;
    HandlePool<Image>& images;
    const PipelineStore& pipelines;
    const ExecutorLimits& limits;
};

[[nodiscard]] Handle decode(p3_rhi::BufferId id) noexcept;
[[nodiscard]] Handle decode(p3_rhi::ImageId id) noexcept;

/// Checks `commands` against `view` and resolves them; `scopes`, when given, confines each pass's commands to
/// the images it declared. The plan's storage comes from `resource`.
[[nodiscard]] std::variant<Plan, Refusal> planCommands(std::span<const p3_rhi::GpuCommand> commands,
                                                       const DeviceView& view, std::span<const PassScope> scopes,
                                                       std::pmr::memory_resource* resource);

}  // namespace p3_vulkan
