// The installed Vulkan executor: distances of three pairs on whatever device there is.
#include <p3_kernel/fs_distance.hpp>
#include <p3_vulkan/device.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

int main() {
    // Device creation yields either a device or an error whose message is printed below; the {}
    // argument passes default-constructed options.
    auto device = p3_vulkan::Device::create({});
    if (!device) {
        // Linking is what this consumer proves; a machine without a device still passes, unless one is required.
        std::printf("no device: %s\n", device.error().message.c_str());
        return std::getenv("P3_VULKAN_REQUIRE_DEVICE") != nullptr ? 1 : 0;
    }
    // Three pairs: a point with itself, two orthogonal axes, and a point against itself times -2;
    // the middle pair also has a fixed expected value, checked below.
    const std::vector<p3_kernel::HomVec4> a = {{1, 0, 0, 1}, {0, 1, 0, 0}, {1, 2, 3, 4}};
    const std::vector<p3_kernel::HomVec4> b = {{1, 0, 0, 1}, {1, 0, 0, 0}, {-2, -4, -6, -8}};
    auto& d = device.value();
    const auto pa = d.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(3)).value();
    const auto pb = d.createBuffer(p3_rhi::BufferDescriptor::initP3Positions(3)).value();
    // The readback buffer is 24 bytes, exactly the three doubles that are read into out.
    const auto r = d.createBuffer({24, 8, p3_rhi::BufferType::storage, p3_rhi::Format::undefined,
                                   p3_rhi::HeapType::readback, false})
                       .value();
    const p3_rhi::GpuCommand commands[] = {{p3_rhi::P3UploadPositionsCommand{pa, a}},
                                           {p3_rhi::P3UploadPositionsCommand{pb, b}},
                                           {p3_rhi::P3ComputeFsDistanceCommand{pa, pb, r, 3}}};
    double out[3] = {};
    // The && short-circuits: readBuffer runs only if submit succeeded, and a false ok also skips
    // every comparison that follows.
    bool ok = d.submit(commands) && d.readBuffer(r, 0, std::as_writable_bytes(std::span(out)));
    for (int i = 0; i < 3; ++i) ok = ok && std::fabs(out[i] - p3_kernel::fsDistance(a[i], b[i])) < 1e-15;
    // Agreement with the CPU kernel alone would pass if both were wrong in the same way; pi/2 for
    // the orthogonal pair is an independent anchor.
    ok = ok && std::fabs(out[1] - std::numbers::pi / 2) < 1e-15;
    std::printf("%s on %.*s\n", ok ? "vulkan consumer ok" : "vulkan consumer: unexpected result",
                static_cast<int>(d.name().size()), d.name().data());
    return ok ? 0 : 1;
}
