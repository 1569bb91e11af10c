// Fubini–Study distances computed on a Vulkan device (lavapipe where there is no GPU)
// and checked against the kernel's.
#include <p3_kernel/fs_distance.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_vulkan/device.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

int main() {
    using p3_kernel::HomVec4;
    p3_vulkan::Result<p3_vulkan::Device> made = p3_vulkan::Device::create({.validation = false, .device_name = {}});
    if (!made) {
        std::printf("no Vulkan device: %s\n", made.error().message.c_str());
        // Only a test run that requires a device treats this as a failure.
        return std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr ? 1 : 0;
    }
    p3_vulkan::Device& device = made.value();
    std::printf("device: %.*s\n", static_cast<int>(device.name().size()), device.name().data());

    // Points on a great circle of S³, each a quarter turn further from the first: distances 0, π/8, π/4, 3π/8, π/2.
    std::vector<HomVec4> from, to;
    for (int k = 0; k <= 4; ++k) {
        const double angle = k * std::acos(-1.0) / 8;
        from.push_back(HomVec4::init(1, 0, 0, 0));
        to.push_back(HomVec4::init(std::cos(angle), std::sin(angle), 0, 0));
    }
    const auto count = static_cast<std::uint32_t>(from.size());
    const p3_rhi::BufferId a = device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(count)).value();
    const p3_rhi::BufferId b = device.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(count)).value();
    const p3_rhi::BufferId results = device
                                         .createBuffer({std::uint64_t{count} * 8, 8, p3_rhi::BufferType::storage,
                                                        p3_rhi::Format::undefined, p3_rhi::HeapType::readback, false})
                                         .value();

    const p3_rhi::GpuCommand frame[] = {{p3_rhi::P3UploadPositionsCommand{a, from}},
                                        {p3_rhi::P3UploadPositionsCommand{b, to}},
                                        {p3_rhi::P3ComputeFsDistanceCommand{a, b, results, count}}};
    if (const p3_vulkan::Status s = device.submit(frame); !s) {
        std::printf("refused: %s\n", s.error().message.c_str());
        return 1;
    }
    std::vector<double> distances(count);
    if (const p3_vulkan::Status s = device.readBuffer(results, 0, std::as_writable_bytes(std::span(distances))); !s) {
        std::printf("readback failed: %s\n", s.error().message.c_str());
        return 1;
    }

    bool ok = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double kernel = p3_kernel::fsDistance(from[i], to[i]);
        // The device's arc cosine is within one unit in the last place of the C library's.
        const bool close = std::fabs(distances[i] - kernel) <= std::ldexp(std::fabs(kernel), -52);
        std::printf("pair %u: device %.17g, kernel %.17g%s\n", i, distances[i], kernel, close ? "" : "  DIFFERENT");
        ok = ok && close;
    }
    return ok ? 0 : 1;
}
