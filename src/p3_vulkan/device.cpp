// The Device façade: each call checks that the device is usable, hands the work to its room (context, memory,
// resources, pipelines, validation, recorder, queue) and turns whatever was thrown into an Error.
#include "p3_vulkan/device.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "barriers.hpp"
#include "context.hpp"
#include "device_impl.hpp"
#include "errors.hpp"
#include "formats.hpp"
#include "handle_pool.hpp"
#include "memory.hpp"
#include "multisample.hpp"
#include "pipelines.hpp"
#include "planner.hpp"
#include "queue.hpp"
#include "recorder.hpp"
#include "resources.hpp"
#include "testing_hooks.hpp"

namespace p3_vulkan {

Result<Device> Device::create(const DeviceOptions& options) {
    // The check runs before anything is allocated. For example, 0 or 17 is refused with
    // invalid_descriptor, and the message quotes the number given.
    if (options.frames_in_flight == 0 || options.frames_in_flight > 16) {
        return fail(ErrorCode::invalid_descriptor,
                    "frames_in_flight must be 1 to 16, not " + std::to_string(options.frames_in_flight));
    }
    // The Impl is built outside the guarded body. If any step below returns an error or throws,
    // the Impl and every room already moved into it are destroyed when create returns.
    auto impl = std::make_unique<Impl>();
    // The loss callback is empty because no Device exists yet to mark as lost. A Vulkan or
    // allocation throw still becomes an Error prefixed with "creating a device".
    return guarded(
        "creating a device",
        [&]() -> Result<Device> {
            // The order is required. The allocator and the pipeline store take the context's
            // physical and logical device, and the queue takes both the context and the allocator,
            // so it is built last.
            Result<std::unique_ptr<Context>> context = createContext(options);
            if (!context) return context.error();
            impl->context = std::move(context.value());
            Context& c = *impl->context;
            Result<std::unique_ptr<MemoryAllocator>> memory = MemoryAllocator::create(c.physical, c.device);
            if (!memory) return memory.error();
            impl->memory = std::move(memory.value());
            Result<std::unique_ptr<PipelineStore>> pipelines = PipelineStore::create(c, options.pipeline_cache);
            if (!pipelines) return pipelines.error();
            impl->pipelines = std::move(pipelines.value());
            // Both pools take the context's tag. createBuffer and createImage later shift that tag
            // above the slot to form each id.
            impl->buffers.emplace(c.tag, "buffer", std::numeric_limits<std::uint32_t>::max(), slot_mask - 1);
            impl->images.emplace(c.tag, "image", std::numeric_limits<std::uint32_t>::max(), slot_mask - 1);
            impl->queue = std::make_unique<Queue>(c, *impl->memory, options.frames_in_flight);
            // The Device takes the whole Impl. Only this success path moves it out of the local
            // unique_ptr.
            return Device(std::move(impl));
        },
        [](const std::string&) {});
}

Device::Device(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

std::string_view Device::name() const noexcept { return impl_->context->name; }
const p3_rhi::DeviceLimits& Device::limits() const noexcept { return impl_->context->limits.rhi; }
const Numerics& Device::numerics() const noexcept { return impl_->context->numerics; }

std::uint64_t Device::validationMessageCount() const noexcept {
    // This is a relaxed load of a counter only. It gives no ordering against the message strings,
    // which are read under the mutex instead.
    return impl_->context->validation.count.load(std::memory_order_relaxed);
}
std::string Device::lastValidationMessage() const {
    // The string is copied while the lock is held, so the caller gets a whole message and never
    // one being replaced.
    const std::lock_guard lock(impl_->context->validation.mutex);
    return impl_->context->validation.last;
}
std::string Device::firstValidationMessage() const {
    const std::lock_guard lock(impl_->context->validation.mutex);
    return impl_->context->validation.first;
}
void Device::markValidation() noexcept { impl_->validation_mark = validationMessageCount(); }
// This counts from the last markValidation. For example, a count of 5 at the mark and 8 now gives
// 3. Before any mark, the mark is 0 and the result is the full count.
std::uint64_t Device::validationMessagesSinceMark() const noexcept {
    return validationMessageCount() - impl_->validation_mark;
}

DeviceStats Device::stats() const noexcept {
    const MemoryStats m = impl_->memory->stats();
    // Memory figures come from the allocator and the compiled count from the pipeline store.
    // Barriers and indexed draws are the Impl's own running totals.
    return DeviceStats{m.memory_objects, m.allocate_calls, impl_->pipelines->compiled(), impl_->barriers,
                       impl_->device_indexed_draws};
}

p3_rhi::PipelineId Device::transformPipeline() const noexcept { return impl_->pipelines->transformId(); }

Result<p3_rhi::BufferId> Device::createBuffer(const p3_rhi::BufferDescriptor& descriptor) {
    Impl& d = *impl_;
    return d.guard("createBuffer", [&]() -> Result<p3_rhi::BufferId> {
        Result<Buffer> made = makeBuffer(*d.context, *d.memory, descriptor);
        if (!made) return made.error();
        // The pool takes the Buffer by move only when the insert succeeds, so `made` still owns
        // its memory on failure.
        Result<Handle> h = d.buffers->insert(std::move(made.value()));
        if (!h) {
            // The memory goes back to the allocator here, so a full pool leaks nothing.
            release(made.value(), *d.memory);  // a refused insert moves nothing
            return h.error();
        }
        // The id packs the pool tag above tag_shift and ORs in the slot. The generation is cut to
        // 32 bits. For example, tag 2 and slot 5 give (2 << tag_shift) | 5.
        return p3_rhi::BufferId{(h.value().tag << tag_shift) | h.value().slot,
                                static_cast<std::uint32_t>(h.value().generation)};
    });
}

Status Device::destroyBuffer(p3_rhi::BufferId buffer) {
    Impl& d = *impl_;
    return d.guard("destroyBuffer", [&]() -> Status {
        // The lookup comes first so that an unknown or stale id returns its error, and remove is
        // only reached with a live handle.
        Result<Buffer*> found = d.buffers->find(decode(buffer));
        if (!found) return found.error();
        // retire keeps the buffer until the queue passes its last_use and then runs collect. A
        // buffer the device has already finished with is therefore freed during this call.
        d.retire(d.buffers->remove(decode(buffer)));
        return Done{};
    });
}

Result<p3_rhi::BufferDescriptor> Device::describe(p3_rhi::BufferId buffer) const {
    Result<Buffer*> found = impl_->buffers->find(decode(buffer));
    if (!found) return found.error();
    return found.value()->descriptor;
}

Result<p3_rhi::ImageId> Device::createImage(const p3_rhi::ImageDescriptor& descriptor) {
    Impl& d = *impl_;
    return d.guard("createImage", [&]() -> Result<p3_rhi::ImageId> {
        Result<Image> made = makeImage(*d.context, *d.memory, descriptor);
        if (!made) return made.error();
        Result<Handle> h = d.images->insert(std::move(made.value()));
        if (!h) {
            release(made.value(), *d.memory);  // a refused insert moves nothing
            return h.error();
        }
        return p3_rhi::ImageId{(h.value().tag << tag_shift) | h.value().slot,
                               static_cast<std::uint32_t>(h.value().generation)};
    });
}

Status Device::destroyImage(p3_rhi::ImageId image) {
    Impl& d = *impl_;
    return d.guard("destroyImage", [&]() -> Status {
        Result<Image*> found = d.images->find(decode(image));
        if (!found) return found.error();
        // Swapchain images are refused even when they are found. Their lifetime belongs to the
        // swapchain.
        if (found.value()->swapchain) {
            return fail(ErrorCode::invalid_id, "a swapchain's image goes with its swapchain, not by destroyImage");
        }
        d.retire(d.images->remove(decode(image)));
        return Done{};
    });
}

Result<p3_rhi::ImageDescriptor> Device::describe(p3_rhi::ImageId image) const {
    Result<Image*> found = impl_->images->find(decode(image));
    if (!found) return found.error();
    return found.value()->descriptor;
}

Result<p3_rhi::PipelineId> Device::createComputePipeline(std::span<const std::uint32_t> spirv,
                                                         std::span<const BindingKind> bindings) {
    Impl& d = *impl_;
    return d.guard("createComputePipeline", [&] { return d.pipelines->createCompute(spirv, bindings); });
}

Result<p3_rhi::PipelineId> Device::createGraphicsPipeline(const p3_rhi::GraphicsPipelineDescriptor& descriptor,
                                                          const GraphicsShaders& shaders) {
    Impl& d = *impl_;
    return d.guard("createGraphicsPipeline", [&] { return d.pipelines->createGraphics(descriptor, shaders); });
}

Result<p3_rhi::PipelineId> Device::createProjectivePipeline(const p3_rhi::GraphicsPipelineDescriptor& descriptor) {
    Impl& d = *impl_;
    return d.guard("createProjectivePipeline", [&] { return d.pipelines->createProjective(descriptor); });
}

Status Device::destroyPipeline(p3_rhi::PipelineId pipeline) {
    Impl& d = *impl_;
    return d.guard("destroyPipeline", [&]() -> Status {
        // The pipeline leaves the store at once, so its id stops resolving. The shared_ptr keeps
        // the object alive until the device passes its last_use.
        Result<std::shared_ptr<Pipeline>> removed = d.pipelines->remove(pipeline);
        if (!removed) return removed.error();
        const std::uint64_t last = removed.value()->last_use;
        d.retireAt(last, std::move(removed.value()));
        // collect releases whatever the timeline has already passed, including this pipeline when
        // its last use is done.
        d.queue->collect();
        d.queue->collect();
        return Done{};
    });
}

Result<std::vector<std::byte>> Device::pipelineCacheData() const {
    Impl& d = *impl_;
    return d.guard("pipelineCacheData", [&] { return d.pipelines->cacheData(); });
}

Result<Ticket> Device::submitAsync(std::span<const p3_rhi::GpuCommand> commands) {
    Impl& d = *impl_;
    return d.guard("submit", [&] { return d.submitAsync(commands); });
}

Status Device::submit(std::span<const p3_rhi::GpuCommand> commands) {
    // submit is submitAsync followed by a blocking wait on the returned ticket. A refused
    // submission returns before any wait.
    Result<Ticket> ticket = submitAsync(commands);
    if (!ticket) return ticket.error();
    return wait(ticket.value());
}

Result<Ticket> Device::executeAsync(p3_rhi::FrameGraph& graph) {
    Impl& d = *impl_;
    return d.guard("execute", [&] { return d.executeAsync(graph); });
}

Status Device::execute(p3_rhi::FrameGraph& graph) {
    // This is the same pattern as submit: the graph executes asynchronously and is then waited on.
    Result<Ticket> ticket = executeAsync(graph);
    if (!ticket) return ticket.error();
    return wait(ticket.value());
}

Status Device::wait(Ticket ticket, std::chrono::nanoseconds timeout) {
    Impl& d = *impl_;
    // A negative timeout is clamped to 0, which makes the wait a poll. For example, -5ns becomes 0
    // and a positive value passes through unchanged.
    const auto ns = timeout.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(timeout.count());
    return d.guard("wait", [&] { return d.waitFor(ticket, ns); });
}

Result<bool> Device::isDone(Ticket ticket) const {
    Impl& d = *impl_;
    return d.guard("isDone", [&] { return d.isDone(ticket); });
}

Status Device::writeBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<const std::byte> bytes) {
    Impl& d = *impl_;
    return d.guard("writeBuffer", [&]() -> Status {
        Result<Buffer*> found = d.buffers->find(decode(buffer));
        if (!found) return found.error();
        Buffer& b = *found.value();
        // The range is checked before the empty case, so a zero-byte write at a bad offset still
        // fails.
        if (auto e = d.checkRange(b, offset, bytes.size(), "writing")) return *e;
        if (bytes.empty()) return Done{};
        std::byte* mapped = d.memory->mapped(b.memory);
        // The in-place path needs two things: memory the host can map, and a queue that has
        // completed the buffer's last use. Otherwise stagedWrite queues the bytes after the work
        // already submitted, so earlier commands still see the old contents.
        if (mapped != nullptr && d.queue->completed() >= b.last_use) {
            // Host-visible and idle: written in place.
            std::memcpy(mapped + offset, bytes.data(), bytes.size());
            // The flush makes the host's bytes visible to the device when the memory is not
            // coherent.
            if (Status flushed = d.memory->flush(b.memory, offset, bytes.size()); !flushed) return flushed;
        } else if (Status staged = d.stagedWrite(b, offset, bytes); !staged) {
            return staged;
        }
        b.compact = false;  // the host no longer vouches for its points
        // The shadow copy is updated only after the device-side write succeeded, so the two stay
        // in step.
        if (b.shadow) b.shadow->write(offset, bytes);
        return Done{};
    });
}

Status Device::readBuffer(p3_rhi::BufferId buffer, std::uint64_t offset, std::span<std::byte> out) {
    Impl& d = *impl_;
    return d.guard("readBuffer", [&]() -> Status {
        Result<Buffer*> found = d.buffers->find(decode(buffer));
        if (!found) return found.error();
        Buffer& b = *found.value();
        if (auto e = d.checkRange(b, offset, out.size(), "reading")) return *e;
        if (out.empty()) return Done{};
        // For mapped memory, the read waits without limit for the buffer's last use. It then
        // invalidates the range so the host sees what the device wrote, and copies.
        if (std::byte* mapped = d.memory->mapped(b.memory)) {
            if (!d.queue->wait(b.last_use, std::numeric_limits<std::uint64_t>::max())) {
                return fail(ErrorCode::device_failure, "the device did not finish");
            }
            if (Status s = d.memory->invalidate(b.memory, offset, out.size()); !s) return s;
            std::memcpy(out.data(), mapped + offset, out.size());
            return Done{};
        }
        // Device-local memory is read through a copy into host staging. takeRead then waits for
        // that copy and moves the bytes into `out`.
        Result<PendingRead> pending = d.startRead(b, offset, out.size());
        if (!pending) return pending.error();
        return d.takeRead(pending.value(), out);
    });
}

Result<PendingRead> Device::readBufferAsync(p3_rhi::BufferId buffer, std::uint64_t offset, std::uint64_t size) {
    Impl& d = *impl_;
    return d.guard("readBufferAsync", [&]() -> Result<PendingRead> {
        Result<Buffer*> found = d.buffers->find(decode(buffer));
        if (!found) return found.error();
        Buffer& b = *found.value();
        if (auto e = d.checkRange(b, offset, size, "reading")) return *e;
        // Unlike readBuffer, which accepts an empty span as done, an asynchronous read of 0 bytes
        // is an error.
        if (size == 0) return fail(ErrorCode::invalid_command, "reading 0 bytes");
        return d.startRead(b, offset, size);
    });
}

Status Device::takeRead(const PendingRead& read, std::span<std::byte> out) {
    Impl& d = *impl_;
    return d.guard("takeRead", [&] { return d.takeRead(read, out); });
}

Status Device::readImage(p3_rhi::ImageId image, std::span<std::byte> out) {
    Impl& d = *impl_;
    return d.guard("readImage", [&]() -> Status {
        Result<Image*> found = d.images->find(decode(image));
        if (!found) return found.error();
        Image& img = *found.value();
        const p3_rhi::ImageDescriptor& i = img.descriptor;
        if (img.swapchain) {
            return fail(ErrorCode::invalid_command,
                        "a swapchain image is read back by Swapchain::present's capture, while it is drawn into");
        }
        // Stencil images are refused because the copy below uses aspects(format), and a stencil
        // aspect is not read back here.
        if (hasStencil(i.format)) {
            return fail(ErrorCode::invalid_command, "images with a stencil aspect are not read back");
        }
        // The size is computed in 64 bits from width, height, depth and the format's size, and
        // `out` must match it exactly. For example, a 4x2x1 image whose format size is 4 needs 32
        // bytes.
        const std::uint64_t bytes = std::uint64_t{i.width} * i.height * i.depth * p3_rhi::size(i.format);
        if (out.size() != bytes) {
            return fail(ErrorCode::invalid_command,
                        "the image holds " + std::to_string(bytes) + " bytes, not " + std::to_string(out.size()));
        }
        // The readback staging buffer is sized to the whole image, so one copy fills it.
        Result<StagingBuffer> staging = StagingBuffer::create(*d.memory, bytes, MemoryUse::readback);
        if (!staging) return staging.error();
        Result<std::uint64_t> sent = d.transfer([&](const vk::raii::CommandBuffer& cmd,
                                                    BarrierTracker& tracker) -> std::optional<Error> {
            // The tracker moves the image to the transfer-source layout. The flush records that
            // barrier before the copy that depends on it.
            tracker.use(img, Use{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead, false},
                        vk::ImageLayout::eTransferSrcOptimal);
            tracker.flush(cmd);
            // Zero row length and image height mean tightly packed rows. The copy covers mip 0,
            // layer 0 and the full extent at offset zero.
            const vk::BufferImageCopy region(0, 0, 0, vk::ImageSubresourceLayers(aspects(i.format), 0, 0, 1), {0, 0, 0},
                                             vk::Extent3D(i.width, i.height, i.depth));
            cmd.copyImageToBuffer(*img.image, vk::ImageLayout::eTransferSrcOptimal, staging.value().buffer(), region);
            return std::nullopt;
        });
        if (!sent) return sent.error();
        // The wait on this transfer's own ticket has no limit, so the staging memory is complete
        // before it is read.
        Status waited = d.waitFor(d.ticket(sent.value()), std::numeric_limits<std::uint64_t>::max());
        if (!waited) {
            // The wait failed, so the copy may still be writing into the staging buffer. It is
            // kept until its ticket instead of being destroyed at the end of this scope.
            d.retireAt(sent.value(), std::move(staging.value()));
            return waited;
        }
        // Invalidation makes the device's writes visible to the host before the memcpy.
        if (Status s = staging.value().invalidate(0, bytes); !s) return s;
        std::memcpy(out.data(), staging.value().mapped(), out.size());
        return Done{};
    });
}

void DeviceTesting::failAllocationsAfter(Device& device, std::uint64_t n) { device.impl_->memory->failAfter(n); }
void DeviceTesting::failNextSubmit(Device& device) { device.impl_->fail_next_submit = true; }
// This sets `lost` directly, so the next guarded call fails in usable() before doing any work.
void DeviceTesting::loseDevice(Device& device) { device.impl_->lost = "VK_ERROR_DEVICE_LOST (injected)"; }
// Unlike loseDevice, this goes through the queue, so the loss has to surface through the guarded
// Vulkan error path.
void DeviceTesting::loseDeviceInDriver(Device& device) { device.impl_->queue->injectLoss(); }
std::uint32_t DeviceTesting::float64Modes(const Device& device) { return device.impl_->context->float64_modes; }

}  // namespace p3_vulkan
