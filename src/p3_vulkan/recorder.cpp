/*
 * Records a plan's steps into a frame slot's command buffer. Uploads copy from the slot's staging
 * ring, dispatches and draws bind newly written descriptor sets, and clears and passes move images
 * between layouts. Each step first tells the barrier tracker how it touches buffers and images,
 * and tracker.flush emits the barriers before the command. Barriers cannot go inside a rendering,
 * so a pass is split into pieces at the first hazard between its draws, and each piece declares
 * all its draws before it begins. Each pipeline used is stamped with the ticket the next
 * submission will take.
 */
#include "recorder.hpp"

#include <cstring>
#include <vector>

#include "formats.hpp"

namespace p3_vulkan {

namespace {

// Copies from staging write the target in the copy stage; the true marks the use as a write.
constexpr Use transfer_write{vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite, true};
// Image clears count as transfer writes in the clear stage.
constexpr Use clear_write{vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite, true};

// How the stages of a dispatch or draw touch its bindings.
void useBindings(BarrierTracker& tracker, const Bindings& b, const Pipeline& p, vk::PipelineStageFlags2 stages) {
    // Binding k is written when bit k of b.written is set. For example, written = 0b101 makes
    // bindings 0 and 2 read-write storage and binding 1 storage read. A binding the pipeline
    // declares as a uniform buffer gets uniform-read access.
    for (std::uint32_t k = 0; k < b.count; ++k) {
        const bool written = (b.written >> k) & 1u;
        const vk::AccessFlags2 access =
            p.bindings[k] == BindingKind::uniform_buffer ? vk::AccessFlagBits2::eUniformRead
            : written ? vk::AccessFlagBits2::eShaderStorageRead | vk::AccessFlagBits2::eShaderStorageWrite
                      : vk::AccessFlags2(vk::AccessFlagBits2::eShaderStorageRead);
        tracker.use(*b.ranges[k].buffer, Use{stages, access, written});
    }
}

// Writes one buffer descriptor per binding, at binding index k, with that binding's offset and
// size. The set comes from the slot's newest pool, so it must be counted in the plan's descriptor
// totals.
vk::DescriptorSet writeSet(const vk::raii::Device& device, Queue& queue, FrameSlot& slot, const Pipeline& p,
                           const Bindings& b) {
    const vk::DescriptorSet set = queue.allocateSet(slot, *p.set_layout);
    // writes points into infos, so infos must live until updateDescriptorSets returns; only the
    // first b.count entries are filled and used.
    std::array<vk::DescriptorBufferInfo, max_bindings> infos;
    std::array<vk::WriteDescriptorSet, max_bindings> writes;
    for (std::uint32_t k = 0; k < b.count; ++k) {
        infos[k] = vk::DescriptorBufferInfo(*b.ranges[k].buffer->buffer, b.ranges[k].offset, b.ranges[k].size);
        writes[k] =
            vk::WriteDescriptorSet(set, k, 0, 1,
                                   p.bindings[k] == BindingKind::uniform_buffer ? vk::DescriptorType::eUniformBuffer
                                                                                : vk::DescriptorType::eStorageBuffer,
                                   nullptr, &infos[k]);
    }
    device.updateDescriptorSets(std::span(writes.data(), b.count), {});
    return set;
}

// The image's y axis points up: the viewport is flipped, so clip y = +1 is the top row.
void setViewport(const vk::raii::CommandBuffer& cmd, vk::Extent2D extent) {
    const auto w = static_cast<float>(extent.width);
    const auto h = static_cast<float>(extent.height);
    // The viewport starts at y = h with height -h: for a 600-pixel-high image it runs from row 600
    // back to row 0.
    cmd.setViewport(0, vk::Viewport(0.0f, h, w, -h, 0.0f, 1.0f));
    cmd.setScissor(0, vk::Rect2D({0, 0}, extent));
}

// The stages at which a draw's bindings are declared as read or written.
constexpr vk::PipelineStageFlags2 draw_stages =
    vk::PipelineStageFlagBits2::eVertexShader | vk::PipelineStageFlagBits2::eFragmentShader;

// Colour attachments are loaded and stored, so both a read and a write are declared, in the layout
// the rendering info names.
void useColor(BarrierTracker& tracker, Image& image) {
    tracker.use(image,
                Use{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                    vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite, true},
                vk::ImageLayout::eColorAttachmentOptimal);
}

// A depth image the pass tests against, or (resolved) the one its multisampled depth resolves into: resolves
// run in the colour attachment output stage.
void useDepth(BarrierTracker& tracker, Image& image, bool resolved = false) {
    vk::PipelineStageFlags2 stages =
        vk::PipelineStageFlagBits2::eEarlyFragmentTests | vk::PipelineStageFlagBits2::eLateFragmentTests;
    vk::AccessFlags2 access =
        vk::AccessFlagBits2::eDepthStencilAttachmentRead | vk::AccessFlagBits2::eDepthStencilAttachmentWrite;
    if (resolved) {
        stages |= vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        access |= vk::AccessFlagBits2::eColorAttachmentWrite;
    }
    tracker.use(image, Use{stages, access, true}, vk::ImageLayout::eDepthStencilAttachmentOptimal);
}

// How a draw of a pass touches a buffer: its bindings, indices and vertices.
struct BufferAccess {
    // Compared by address to tell whether two draws touch the same buffer.
    const Buffer* buffer;
    // In pieceEnd's list, true once any access to the buffer wrote it.
    bool write;
};

// Only projective and draw steps report accesses. Steps such as attachment clears report none, so
// they never split a piece.
template <class F>
void forEachAccess(const Step& step, F&& f) {
    const auto bindings = [&](const Bindings& b) {
        for (std::uint32_t k = 0; k < b.count; ++k) f(BufferAccess{b.ranges[k].buffer, ((b.written >> k) & 1u) != 0});
    };
    if (const auto* g = std::get_if<ProjectiveStep>(&step)) {
        bindings(g->bindings);
        if (g->device_indices != nullptr) f(BufferAccess{g->device_indices, false});
    } else if (const auto* d = std::get_if<DrawStep>(&step)) {
        bindings(d->bindings);
        f(BufferAccess{d->indices, false});
        if (d->vertices != nullptr) f(BufferAccess{d->vertices, false});
    }
}

// No barrier can go inside a rendering, so a pass renders in pieces: each runs from `from` to the first step that
// reads what an earlier step of the piece wrote, or writes what one read or wrote (or to the end of the pass).
std::size_t pieceEnd(std::span<const Step> steps, std::size_t from) {
    // touched holds one entry per buffer, marked written if any earlier step of the piece wrote
    // it. A step is checked only against earlier steps, so the step at from never conflicts, and
    // reading and writing one buffer within a single step does not split. Example: A writes X, B
    // reads Y, C reads X; C conflicts, so the piece is A and B, and C starts the next one.
    std::vector<BufferAccess> touched;
    for (std::size_t i = from; i < steps.size(); ++i) {
        if (std::holds_alternative<EndPassStep>(steps[i])) return i;
        bool conflict = false;
        forEachAccess(steps[i], [&](const BufferAccess& a) {
            for (const BufferAccess& t : touched) conflict = conflict || (t.buffer == a.buffer && (t.write || a.write));
        });
        if (conflict) return i;
        forEachAccess(steps[i], [&](const BufferAccess& a) {
            for (BufferAccess& t : touched) {
                if (t.buffer == a.buffer) {
                    t.write = t.write || a.write;
                    return;
                }
            }
            touched.push_back(a);
        });
    }
    return steps.size();
}

// What the draws of a piece read and write, declared before it begins.
void usePiece(BarrierTracker& tracker, std::span<const Step> steps) {
    // Everything the piece's draws touch is declared here, because the tracker cannot flush
    // barriers once rendering has begun. Index and vertex buffers are declared as reads in their
    // input stages.
    for (const Step& step : steps) {
        if (const auto* g = std::get_if<ProjectiveStep>(&step)) {
            useBindings(tracker, g->bindings, *g->pipeline, draw_stages);
            if (g->device_indices != nullptr) {
                tracker.use(*g->device_indices,
                            Use{vk::PipelineStageFlagBits2::eIndexInput, vk::AccessFlagBits2::eIndexRead, false});
            }
        } else if (const auto* d = std::get_if<DrawStep>(&step)) {
            useBindings(tracker, d->bindings, *d->pipeline, draw_stages);
            tracker.use(*d->indices,
                        Use{vk::PipelineStageFlagBits2::eIndexInput, vk::AccessFlagBits2::eIndexRead, false});
            if (d->vertices != nullptr) {
                tracker.use(*d->vertices, Use{vk::PipelineStageFlagBits2::eVertexAttributeInput,
                                              vk::AccessFlagBits2::eVertexAttributeRead, false});
            }
        }
    }
}

// Begins the rendering of the piece of pass `b` that starts at step `from`, with the barriers its draws need, and
// returns where the piece ends. Pieces after the first load what the one before stored; a multisampled pass keeps
// its samples between pieces and resolves them at the end of its last.
std::size_t beginPiece(const vk::raii::CommandBuffer& cmd, BarrierTracker& tracker, std::span<const Step> steps,
                       std::size_t from, const BeginPassStep& b, bool first) {
    const std::size_t end = pieceEnd(steps, from);
    // The piece is last when it reaches the EndPassStep or runs to the end of the steps.
    const bool last = end >= steps.size() || std::holds_alternative<EndPassStep>(steps[end]);
    usePiece(tracker, steps.subspan(from, end - from));
    std::array<vk::RenderingAttachmentInfo, max_pass_colors> colors;
    const bool multisampled = b.samples != 1;
    for (std::uint32_t k = 0; k < b.color_count; ++k) {
        useColor(tracker, *b.colors[k]);
        // Single-sample colours load and store in every piece, so one piece's results carry into
        // the next.
        colors[k] = vk::RenderingAttachmentInfo(**b.colors[k]->view, vk::ImageLayout::eColorAttachmentOptimal,
                                                vk::ResolveModeFlagBits::eNone, nullptr, vk::ImageLayout::eUndefined,
                                                vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore);
    }
    // The multisampled images hold nothing before the pass (it clears them inside, before any draw).
    const vk::AttachmentLoadOp sample_load = first ? vk::AttachmentLoadOp::eDontCare : vk::AttachmentLoadOp::eLoad;
    // Samples are stored between pieces and dropped after the last one, whose resolve has already
    // written them to the single-sample image.
    const vk::AttachmentStoreOp sample_store = last ? vk::AttachmentStoreOp::eDontCare : vk::AttachmentStoreOp::eStore;
    if (multisampled) {
        useColor(tracker, *b.multisampled_color);
        // The multisampled image takes the place of colour 0 and resolves into it by averaging,
        // but only in the last piece.
        colors[0] =
            vk::RenderingAttachmentInfo(**b.multisampled_color->view, vk::ImageLayout::eColorAttachmentOptimal,
                                        last ? vk::ResolveModeFlagBits::eAverage : vk::ResolveModeFlagBits::eNone,
                                        last ? **b.colors[0]->view : vk::ImageView{},
                                        vk::ImageLayout::eColorAttachmentOptimal, sample_load, sample_store);
    }
    vk::RenderingAttachmentInfo depth;
    if (b.depth != nullptr) {
        // With multisampling the single-sample depth is the resolve target, so its use includes
        // the resolve stage.
        useDepth(tracker, *b.depth, multisampled);
        depth = vk::RenderingAttachmentInfo(**b.depth->view, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                                            vk::ResolveModeFlagBits::eNone, nullptr, vk::ImageLayout::eUndefined,
                                            vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore);
        if (multisampled) {
            useDepth(tracker, *b.multisampled_depth);
            // Depth resolves copy sample zero instead of averaging.
            depth = vk::RenderingAttachmentInfo(
                **b.multisampled_depth->view, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                last ? vk::ResolveModeFlagBits::eSampleZero : vk::ResolveModeFlagBits::eNone,
                last ? **b.depth->view : vk::ImageView{}, vk::ImageLayout::eDepthStencilAttachmentOptimal, sample_load,
                sample_store);
        }
    }
    // The piece's attachments and draws get their barriers here, the last point before the
    // rendering begins.
    tracker.flush(cmd);
    vk::RenderingInfo info({}, vk::Rect2D({0, 0}, b.extent), 1, 0, b.color_count, colors.data());
    if (b.depth != nullptr) {
        info.setPDepthAttachment(&depth);
        // A format with stencil passes the same attachment info for stencil, so both aspects load
        // and store together.
        if (hasStencil(b.depth->descriptor.format)) info.setPStencilAttachment(&depth);
    }
    cmd.beginRendering(info);
    return end;
}

}  // namespace

// Descriptors for the whole plan are reserved once, before any set is written, so each writeSet
// draws from pools sized by the plan's counts. pass and piece_end track the open rendering, and
// extent is the size of the last pass begun, used by viewports and attachment clears. A failed
// staging reserve returns its error at once.
Status record(const Plan& plan, FrameSlot& slot, Queue& queue, BarrierTracker& tracker,
              const vk::raii::Device& device) {
    const vk::raii::CommandBuffer& cmd = slot.command_buffer;
    queue.reserveDescriptors(slot, plan.descriptor_sets, plan.storage_descriptors, plan.uniform_descriptors);
    vk::Extent2D extent;
    const BeginPassStep* pass = nullptr;
    std::size_t piece_end = 0;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps[i];
        if (pass != nullptr && i == piece_end && !std::holds_alternative<EndPassStep>(step)) {
            // This draw reads or writes what an earlier draw of the pass wrote: the barrier goes between pieces.
            cmd.endRendering();
            // false marks a later piece, so samples are loaded rather than left undefined.
            piece_end = beginPiece(cmd, tracker, plan.steps, i, *pass, false);
        }
        if (const auto* u = std::get_if<UploadStep>(&step)) {
            // Offsets come from the slot's ring in step order, inside the room prepareUploads made
            // for them.
            Result<std::uint64_t> at = queue.reserve(slot.upload, u->bytes.size(), MemoryUse::upload);
            if (!at) return at.error();
            // The bytes go into the mapped ring now; submit flushes the ring before the device
            // reads it.
            std::memcpy(slot.upload.mapped + at.value(), u->bytes.data(), u->bytes.size());
            tracker.use(*u->target, transfer_write);
            tracker.flush(cmd);
            cmd.copyBuffer(*slot.upload.buffer->buffer, *u->target->buffer,
                           vk::BufferCopy(at.value(), 0, u->bytes.size()));
        } else if (const auto* d = std::get_if<DispatchStep>(&step)) {
            useBindings(tracker, d->bindings, *d->pipeline, vk::PipelineStageFlagBits2::eComputeShader);
            tracker.flush(cmd);
            // Writing descriptors is a host call and not a command, so its place after the flush
            // does not matter. Each dispatch gets a set of its own.
            const vk::DescriptorSet set = writeSet(device, queue, slot, *d->pipeline, d->bindings);
            cmd.bindPipeline(vk::PipelineBindPoint::eCompute, *d->pipeline->pipeline);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eCompute, *d->pipeline->layout, 0, set, {});
            if (d->push) {
                cmd.pushConstants<PushConstants>(*d->pipeline->layout, vk::ShaderStageFlagBits::eCompute, 0, *d->push);
            }
            cmd.dispatch(d->groups[0], d->groups[1], d->groups[2]);
            // submitted() + 1 is the ticket the next submission takes; last_use keeps that ticket
            // for the pipeline.
            d->pipeline->last_use = queue.submitted() + 1;
        } else if (const auto* c = std::get_if<ClearImageStep>(&step)) {
            tracker.use(*c->image, clear_write, vk::ImageLayout::eTransferDstOptimal);
            tracker.flush(cmd);
            // The clear covers every mip level and array layer.
            const vk::ImageSubresourceRange all(aspects(c->image->descriptor.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                                VK_REMAINING_ARRAY_LAYERS);
            // Depth formats get a depth clear with stencil 0; other formats get the step's colour.
            if (isDepthFormat(c->image->descriptor.format)) {
                cmd.clearDepthStencilImage(*c->image->image, vk::ImageLayout::eTransferDstOptimal,
                                           vk::ClearDepthStencilValue(c->depth, 0), all);
            } else {
                cmd.clearColorImage(*c->image->image, vk::ImageLayout::eTransferDstOptimal, c->color, all);
            }
        } else if (const auto* b = std::get_if<BeginPassStep>(&step)) {
            pass = b;
            extent = b->extent;
            // The first piece starts after the BeginPassStep itself, and true leaves its samples
            // undefined before the pass clears them.
            piece_end = beginPiece(cmd, tracker, plan.steps, i + 1, *b, true);
        } else if (std::holds_alternative<EndPassStep>(step)) {
            // Ends the last piece's rendering, where its resolve runs.
            cmd.endRendering();
            pass = nullptr;
        } else if (const auto* a = std::get_if<ClearAttachmentStep>(&step)) {
            // Clears the colour attachment the step names and, when it has a depth image, that
            // image's depth aspects with stencil 0, over the whole extent of the pass.
            std::array<vk::ClearAttachment, 2> clears = {
                vk::ClearAttachment(vk::ImageAspectFlagBits::eColor, a->attachment, vk::ClearValue(a->color))};
            std::uint32_t n = 1;
            if (a->depth_image != nullptr) {
                clears[n++] = vk::ClearAttachment(aspects(a->depth_image->descriptor.format), 0,
                                                  vk::ClearValue(vk::ClearDepthStencilValue(a->depth, 0)));
            }
            cmd.clearAttachments(std::span(clears.data(), n), vk::ClearRect(vk::Rect2D({0, 0}, extent), 0, 1));
        } else if (const auto* g = std::get_if<ProjectiveStep>(&step)) {
            const Pipeline& p = *g->pipeline;
            // Unlike a DrawStep, a projective draw binds a set even when it has no bindings.
            const vk::DescriptorSet set = writeSet(device, queue, slot, p, g->bindings);
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics,
                             g->device_indices != nullptr ? *p.device_indexed : *p.pipeline);
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *p.layout, 0, set, {});
            setViewport(cmd, extent);
            cmd.pushConstants<ProjectivePushConstants>(
                *p.layout, vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0, g->push);
            if (g->device_indices != nullptr) {
                // Instance 1 draws the negated representatives.
                cmd.bindIndexBuffer(*g->device_indices->buffer, 0, vk::IndexType::eUint32);
                // Here g->vertices is the index count, as it is the vertex count in cmd.draw
                // below; each draws two instances.
                cmd.drawIndexed(g->vertices, 2, 0, 0, 0);
                p.last_use = queue.submitted() + 1;
                // The pipeline is already stamped, so the rest of the branch is skipped.
                continue;
            }
            cmd.draw(g->vertices, 2, 0, 0);  // instance 1 draws the negated representatives
            p.last_use = queue.submitted() + 1;
        } else if (const auto* dr = std::get_if<DrawStep>(&step)) {
            const Pipeline& p = *dr->pipeline;
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, *p.pipeline);
            // A draw with no bindings binds no set.
            if (dr->bindings.count != 0) {
                const vk::DescriptorSet set = writeSet(device, queue, slot, p, dr->bindings);
                cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *p.layout, 0, set, {});
            }
            if (dr->vertices != nullptr) {
                const vk::Buffer raw = *dr->vertices->buffer;
                const vk::DeviceSize offset = dr->vertex_offset;
                const vk::DeviceSize stride = dr->vertex_stride;
                // The vertex offset and stride come from the step and are set when the buffer is
                // bound.
                cmd.bindVertexBuffers2(0, raw, offset, nullptr, stride);
            }
            // Indices are 32-bit and read from offset 0 of the index buffer.
            cmd.bindIndexBuffer(*dr->indices->buffer, 0, vk::IndexType::eUint32);
            setViewport(cmd, extent);
            cmd.drawIndexed(dr->index_count, dr->instance_count, 0, 0, 0);
            p.last_use = queue.submitted() + 1;
        }
    }
    return Done{};
}

}  // namespace p3_vulkan
