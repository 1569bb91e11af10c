/*
 * Turns a checked command list into a Plan of steps that recording can replay without lookups, or
 * into a Refusal naming the first command that breaks a rule. Planner walks the commands in order
 * and holds the state they build up between commands: the open pass, the uniform ranges bound per
 * binding, the bound projective pipeline, the last vertex-buffer binding, and pending updates to
 * what the host knows of transform and positions buffers. Every buffer range goes through the same
 * binding rule and every dispatch through the same group-count rule. Each step that needs a
 * descriptor set is counted into the plan's totals. The pending updates join the plan only when
 * the whole list is accepted.
 */
#include "planner.hpp"

#include <algorithm>
#include <optional>

#include "errors.hpp"
#include "formats.hpp"
#include "p3_kernel/camera.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_vulkan/lighting.hpp"
#include "units.hpp"

namespace p3_vulkan {

// Splits the packed id into the Handle fields: the bits above tag_shift, the bits under slot_mask,
// and the generation unchanged.
Handle decode(p3_rhi::BufferId id) noexcept { return {id.id >> tag_shift, id.id & slot_mask, id.generation}; }
Handle decode(p3_rhi::ImageId id) noexcept { return {id.id >> tag_shift, id.id & slot_mask, id.generation}; }

namespace {

using K = p3_rhi::GpuCommandKind;
// Size of one point and one transform; every position range and transform range below is measured
// in these units.
constexpr std::uint64_t point_bytes = sizeof(p3_kernel::HomVec4);
constexpr std::uint64_t transform_bytes = sizeof(p3_kernel::PGL4);

// A reason to refuse, before the command's index and kind are attached.
struct Why {
    // The code goes straight into the Refusal; run adds the command's index and kind.
    ErrorCode code;
    std::string reason;
};

// The last range bound at one binding. It stays bound through later dispatches, draws and passes
// until the binding is bound again; `consumed` only says whether a dispatch or draw has used it
// since.
struct BoundUniform {
    BufferRange range;
    std::size_t command;  // where it was bound
    bool consumed;        // some dispatch or draw with this binding has run since
};

// Used for a single list: planCommands builds a fresh one each call, so nothing carries over
// between lists.
class Planner {
public:
    // The plan and the two pending-update vectors allocate from the caller's resource.
    Planner(const DeviceView& view, std::span<const PassScope> scopes, std::pmr::memory_resource* resource)
        : view_(view), scopes_(scopes), plan_(resource), shadows_(resource), compact_(resource) {}

    std::variant<Plan, Refusal> run(std::span<const p3_rhi::GpuCommand> commands) {
        // An empty list is refused as a whole, reported against index 0.
        if (commands.empty()) return Refusal{0, K::clear, ErrorCode::invalid_command, "an empty command list", true};
        // index_ is a member so that bindUniform and the frame-graph scope check in image can read
        // the current command's position.
        for (index_ = 0; index_ < commands.size(); ++index_) {
            const p3_rhi::GpuCommand& c = commands[index_];
            // The first refusal ends planning; commands after it are not looked at.
            if (std::optional<Why> why = step(c)) {
                return Refusal{index_, c.kind(), why->code, std::move(why->reason)};
            }
        }
        // A list must close every pass it opens; the refusal points at the begin_pass, not at the
        // end of the list.
        if (pass_) {
            return Refusal{pass_->begun, K::begin_pass, ErrorCode::invalid_command,
                           "the list ends inside the pass begun at command " + std::to_string(pass_->begun), true};
        }
        // The pending updates are handed over only here, so a refused list yields no shadow or
        // compact changes at all.
        plan_.shadows = std::move(shadows_);
        plan_.compact = std::move(compact_);
        return std::move(plan_);
    }

private:
    // The pass currently open. `step` is a copy of what was appended to the plan; passSamples
    // writes the sample count into the plan's copy only, through step_index.
    struct OpenPass {
        std::size_t begun;
        BeginPassStep step;
        std::size_t step_index = 0;  // of its BeginPassStep in the plan
        std::uint32_t samples = 0;   // of its draws' pipelines; 0 before the first draw
        bool cleared = false;
    };

    // The host copy of a transform buffer's first transforms as the list has left it so far.
    const TransformShadow* shadowOf(Buffer* b) const {
        // Pending updates made earlier in this list override the buffer's own shadow; a null
        // result means the buffer keeps no host copy.
        for (const ShadowUpdate& u : shadows_) {
            if (u.buffer == b) return &u.shadow;
        }
        return b->shadow.get();
    }
    // Copy on first write: the buffer's shadow is duplicated into shadows_ and only the copy is
    // changed while planning. Use the pointer at once, since a later push_back may move the
    // vector.
    TransformShadow* pendingShadow(Buffer* b) {
        if (!b->shadow) return nullptr;
        for (ShadowUpdate& u : shadows_) {
            if (u.buffer == b) return &u.shadow;
        }
        shadows_.push_back(ShadowUpdate{b, *b->shadow});
        return &shadows_.back().shadow;
    }
    // A shader may write these bindings: what the host knew of them is void.
    void forgetWritten(const Bindings& b) {
        // Only bindings with their bit set in `written` are touched. A transform buffer that may
        // be written keeps no known transforms, and any written buffer stops being compact.
        for (std::uint32_t k = 0; k < b.count; ++k) {
            if (((b.written >> k) & 1u) == 0) continue;
            if (TransformShadow* s = pendingShadow(b.ranges[k].buffer)) s->known = 0;
            setCompact(b.ranges[k].buffer, false);
        }
    }
    // The value this list has left so far, else the buffer's own.
    bool compactOf(Buffer* b) const {
        for (const CompactUpdate& u : compact_) {
            if (u.buffer == b) return u.compact;
        }
        return b->compact;
    }
    // An existing entry is overwritten; a new entry is recorded only when it changes the buffer's
    // value, e.g. setting false on a buffer already not compact records nothing.
    void setCompact(Buffer* b, bool compact) {
        for (CompactUpdate& u : compact_) {
            if (u.buffer == b) {
                u.compact = compact;
                return;
            }
        }
        if (b->compact != compact) compact_.push_back({b, compact});
    }
    // The eye point of the transform at byte `offset` of `b`, computed here by the kernel, when the host knows it.
    std::optional<std::array<float, 4>> eyeOf(Buffer* b, std::uint64_t offset) const {
        // Both a missing shadow and a shadow that does not cover `offset` give no eye, which
        // leaves eye_known unset in the push constants.
        const TransformShadow* s = shadowOf(b);
        if (s == nullptr) return std::nullopt;
        const std::optional<p3_kernel::PGL4> m = s->at(offset);
        if (!m) return std::nullopt;
        return unitFloats(p3_kernel::eyePoint(*m));
    }

    // Every draw of a pass renders with the same number of samples; a multisampled pass renders into the
    // device's own images, which hold nothing until the pass clears them.
    std::optional<Why> passSamples(const Pipeline& p) {
        // The first draw fixes the pass's count. Example: a pass whose first draw uses a 4-sample
        // pipeline is refused unless a clear came earlier in the pass; once 4 is fixed, a later
        // 1-sample pipeline in the same pass is refused.
        const std::uint32_t samples = p.descriptor.sample_count;
        if (pass_->samples == 0) {
            if (samples != 1 && !pass_->cleared) {
                return Why{ErrorCode::invalid_command,
                           "a pass drawn with " + std::to_string(samples) +
                               " samples starts undefined: clear it inside the pass before its first draw"};
            }
            pass_->samples = samples;
            // BeginPassStep was appended before any draw, so its count is patched in place through
            // the index saved by beginPass.
            std::get<BeginPassStep>(plan_.steps[pass_->step_index]).samples = samples;
            return std::nullopt;
        }
        if (samples != pass_->samples) {
            return Why{ErrorCode::invalid_command, "a pipeline of " + std::to_string(samples) +
                                                       " samples in a pass drawn with " +
                                                       std::to_string(pass_->samples)};
        }
        return std::nullopt;
    }

    // Uploads, the distance computation and dispatches must come outside a pass; every other kind
    // is routed to its own checker or handled inline.
    std::optional<Why> step(const p3_rhi::GpuCommand& command) {
        const K kind = command.kind();
        const bool outside_only = kind == K::p3_upload_pgl4 || kind == K::p3_upload_positions ||
                                  kind == K::p3_compute_fs_distance || kind == K::dispatch;
        if (pass_ && outside_only) {
            return Why{ErrorCode::invalid_command,
                       "not allowed inside a pass (begin_pass at command " + std::to_string(pass_->begun) + ")"};
        }
        switch (kind) {
            case K::p3_upload_pgl4: {
                const auto& c = command.get<K::p3_upload_pgl4>();
                return upload(c.buffer, std::as_bytes(c.transforms), p3_rhi::Format::pgl4_f64, " transformations");
            }
            case K::p3_upload_positions: {
                const auto& c = command.get<K::p3_upload_positions>();
                // Position uploads are also uploads: same format, size and staging rules as
                // transforms.
                if (auto why = upload(c.buffer, std::as_bytes(c.positions), p3_rhi::Format::homvec4_f64, " points")) {
                    return why;
                }
                // Every point of the buffer known to the host and close together: triangle lists over it may let
                // the device read their indices.
                Buffer* b = view_.buffers.find(decode(c.buffer)).value();
                // Compact only when the upload covers the buffer's full size and compactPoints
                // accepts the points; a partial upload marks it not compact.
                setCompact(b, c.positions.size_bytes() == b->descriptor.size && compactPoints(c.positions));
                return std::nullopt;
            }
            case K::p3_compute_fs_distance: return fsDistance(command.get<K::p3_compute_fs_distance>());
            case K::bind_uniform: return bindUniform(command.get<K::bind_uniform>());
            case K::dispatch: return dispatch(command.get<K::dispatch>());
            case K::clear: return clear(command.get<K::clear>());
            case K::begin_pass: return beginPass(command.get<K::begin_pass>());
            // Closing a pass keeps the bound uniforms, the projective pipeline and the vertex
            // binding for later passes.
            case K::end_pass:
                if (!pass_) return Why{ErrorCode::invalid_command, "no pass is open"};
                pass_.reset();
                plan_.steps.emplace_back(EndPassStep{});
                return std::nullopt;
            // Only the projective role can be bound this way; the binding outlives passes and is
            // what geodesics draws with.
            case K::bind_pipeline: {
                const p3_rhi::PipelineId id = command.get<K::bind_pipeline>();
                Result<const Pipeline*> p = view_.pipelines.find(id);
                if (!p) return Why{p.error().code, p.error().message};
                if (p.value()->role != PipelineRole::projective) {
                    return Why{ErrorCode::invalid_command,
                               "not a p3_projective pipeline: bind_pipeline binds the projective pipeline"};
                }
                projective_ = p.value();
                return std::nullopt;
            }
            case K::p3_render_geodesics: return geodesics(command.get<K::p3_render_geodesics>());
            case K::draw_indexed: return draw(command.get<K::draw_indexed>());
            // Only the offset is checked here; a later draw applies it only when its vertex buffer
            // is this same buffer, and otherwise uses offset 0.
            case K::bind_vertex_buffer: {
                const auto& c = command.get<K::bind_vertex_buffer>();
                Buffer* b = nullptr;
                if (auto why = buffer(c.buffer, "the buffer", b)) return why;
                if (c.offset >= b->descriptor.size) {
                    return Why{ErrorCode::invalid_command, "the offset is past the buffer's end"};
                }
                vertex_binding_ = {b, c.offset, 0};
                return std::nullopt;
            }
        }
        // Reached by any kind value outside the switch's cases.
        return Why{ErrorCode::invalid_command,
                   "an unknown command kind (" + std::to_string(static_cast<int>(kind)) + ")"};
    }

    // Looks the id up and prefixes the caller's role to the pool's message, so a refusal says
    // which operand was wrong.
    std::optional<Why> buffer(p3_rhi::BufferId id, const char* role, Buffer*& out) {
        Result<Buffer*> found = view_.buffers.find(decode(id));
        if (!found) return Why{found.error().code, std::string(role) + ": " + found.error().message};
        out = found.value();
        return std::nullopt;
    }

    // Besides the lookup, swapchain images are usable only while presenting. Inside a frame-graph
    // pass, the image must appear in that pass's declared reads or writes.
    std::optional<Why> image(p3_rhi::ImageId id, const char* role, Image*& out) {
        Result<Image*> found = view_.images.find(decode(id));
        if (!found) return Why{found.error().code, std::string(role) + ": " + found.error().message};
        out = found.value();
        if (out->swapchain && !out->presenting) {
            return Why{ErrorCode::invalid_command,
                       std::string(role) +
                           ": a swapchain image is drawn into only by Swapchain::present, in the "
                           "frame it was acquired for"};
        }
        // In a frame graph, a pass touches only the images it declared.
        for (const PassScope& scope : scopes_) {
            // A scope covers commands from `first` up to but not including `end`; commands outside
            // every scope skip the check.
            if (index_ < scope.first || index_ >= scope.end) continue;
            const auto declared = [&](std::span<const p3_rhi::ImageId> list) {
                // Compared by id, generation included, not by the resolved Image.
                return std::find(list.begin(), list.end(), id) != list.end();
            };
            if (!declared(scope.reads) && !declared(scope.writes)) {
                return Why{ErrorCode::invalid_command, std::string(role) + " is not among the pass's reads or writes"};
            }
        }
        return std::nullopt;
    }

    // The one rule for every buffer binding, the built-in commands' implicit ones included: the offset aligned
    // for the binding's kind, the range within the kind's limit and within the buffer.
    std::optional<Why> bindingRule(BindingKind kind, const BufferRange& r, const std::string& what) const {
        // Binding kind decides both the alignment and the size limit. A device alignment of 0
        // skips the alignment test.
        const bool uniform = kind == BindingKind::uniform_buffer;
        const std::uint64_t alignment =
            uniform ? view_.limits.min_uniform_offset_alignment : view_.limits.min_storage_offset_alignment;
        const std::uint64_t limit = uniform ? view_.limits.max_uniform_range : view_.limits.max_storage_range;
        if (alignment != 0 && r.offset % alignment != 0) {
            return Why{ErrorCode::invalid_command, what + ": offset " + std::to_string(r.offset) +
                                                       " is not a multiple of this device's " +
                                                       std::to_string(alignment)};
        }
        if (r.size > limit) {
            return Why{ErrorCode::limit_exceeded,
                       what + ": " + std::to_string(r.size) + " bytes exceed this device's " +
                           (uniform ? "uniform" : "storage") + " binding range of " + std::to_string(limit)};
        }
        // Written as size against size minus offset so the test cannot overflow. Example: a
        // 1000-byte buffer with offset 900 and size 200 is refused because 200 > 100.
        if (r.offset > r.buffer->descriptor.size || r.size > r.buffer->descriptor.size - r.offset) {
            return Why{ErrorCode::invalid_command, what + ": the range runs past the buffer's " +
                                                       std::to_string(r.buffer->descriptor.size) + " bytes"};
        }
        return std::nullopt;
    }

    // The one rule for every dispatch: group counts within the device's limits.
    std::optional<Why> dispatchRule(const std::array<std::uint32_t, 3>& groups) const {
        // Each axis is compared to its own limit; "xyz"[k] names the axis in the message.
        for (int k = 0; k < 3; ++k) {
            if (groups[static_cast<std::size_t>(k)] > view_.limits.max_groups[k]) {
                return Why{ErrorCode::limit_exceeded, std::to_string(groups[static_cast<std::size_t>(k)]) +
                                                          " work groups in " + "xyz"[k] + "; this device allows " +
                                                          std::to_string(view_.limits.max_groups[k])};
            }
        }
        return std::nullopt;
    }

    // One descriptor set per call, and one descriptor per binding sorted by the pipeline's binding
    // kind; b.count must not exceed the pipeline's bindings.
    void count(const Bindings& b, const Pipeline& p) {
        ++plan_.descriptor_sets;
        for (std::uint32_t k = 0; k < b.count; ++k) {
            (p.bindings[k] == BindingKind::uniform_buffer ? plan_.uniform_descriptors : plan_.storage_descriptors)++;
        }
    }

    // Checks the buffer and size, copies the bytes into the pending transform shadow when the
    // buffer has one, and records a step that refers to the command's bytes.
    std::optional<Why> upload(p3_rhi::BufferId id, std::span<const std::byte> bytes, p3_rhi::Format want,
                              const char* unit) {
        Buffer* b = nullptr;
        if (auto why = buffer(id, "the buffer", b)) return why;
        if (b->descriptor.format != want) {
            return Why{ErrorCode::invalid_command, std::string("the buffer's format is not ") +
                                                       (want == p3_rhi::Format::pgl4_f64 ? "pgl4_f64" : "homvec4_f64")};
        }
        // The data may be shorter than the buffer; only the leading bytes are replaced.
        if (bytes.size() > b->descriptor.size) {
            return Why{ErrorCode::invalid_command, std::to_string(bytes.size() / p3_rhi::size(want)) + unit + " (" +
                                                       std::to_string(bytes.size()) + " bytes) exceed the buffer of " +
                                                       std::to_string(b->descriptor.size) + " bytes"};
        }
        // An empty upload is accepted and leaves no step and no staging.
        if (bytes.empty()) return std::nullopt;
        if (TransformShadow* shadow = pendingShadow(b)) shadow->write(0, bytes);
        plan_.steps.emplace_back(UploadStep{b, bytes});
        // Staging is rounded up to 16 bytes per upload: 20 bytes reserve 32, 32 reserve 32.
        plan_.upload_bytes += (bytes.size() + 15) & ~std::uint64_t{15};
        return std::nullopt;
    }

    // Checks the three buffers, then splits the pairs into dispatches that each fit both the group
    // limit and the storage range limit.
    std::optional<Why> fsDistance(const p3_rhi::P3ComputeFsDistanceCommand& c) {
        Buffer *a = nullptr, *b = nullptr, *r = nullptr;
        if (auto why = buffer(c.positions_a, "positions_a", a)) return why;
        if (auto why = buffer(c.positions_b, "positions_b", b)) return why;
        if (auto why = buffer(c.results, "results", r)) return why;
        for (const Buffer* s : {a, b}) {
            if (s->descriptor.format != p3_rhi::Format::homvec4_f64) {
                return Why{ErrorCode::invalid_command, "positions must be homvec4_f64 buffers"};
            }
            if (std::uint64_t{c.count} * point_bytes > s->descriptor.size) {
                return Why{ErrorCode::invalid_command, std::to_string(c.count) + " points (" +
                                                           std::to_string(std::uint64_t{c.count} * point_bytes) +
                                                           " bytes) exceed a positions buffer of " +
                                                           std::to_string(s->descriptor.size) + " bytes"};
            }
        }
        // Each result takes 8 bytes.
        if (std::uint64_t{c.count} * 8 > r->descriptor.size) {
            return Why{ErrorCode::invalid_command,
                       std::to_string(c.count) + " distances (" + std::to_string(std::uint64_t{c.count} * 8) +
                           " bytes) exceed results of " + std::to_string(r->descriptor.size) + " bytes"};
        }
        if (r == a || r == b)
            return Why{ErrorCode::invalid_command, "results must not be one of the positions buffers"};
        // More pairs than one dispatch or binding holds run as several dispatches, each a whole number of
        // 256 pairs past the last, so that every range starts at an offset any device accepts.
        const std::uint64_t by_groups = std::uint64_t{view_.limits.max_groups[0]} * builtin_workgroup_size;
        const std::uint64_t by_range = view_.limits.max_storage_range / point_bytes;
        // Example: with max_groups[0] of 65535 and a larger range limit, by_groups is 4194240 and
        // chunk is 16383 × 256 = 4194048. A count of 0 makes no dispatch. Even the 256-pair floor
        // still passes through bindingRule and dispatchRule below.
        const std::uint64_t chunk = std::max<std::uint64_t>(256, std::min(by_groups, by_range) / 256 * 256);
        const Pipeline& pipeline = view_.pipelines.fsDistance();
        for (std::uint64_t first = 0; first < c.count; first += chunk) {
            // For 5000000 pairs and that chunk, the second dispatch gets n = 805952 starting at
            // byte first × point_bytes.
            const std::uint64_t n = std::min<std::uint64_t>(chunk, c.count - first);
            DispatchStep d{&pipeline,
                           {},
                           {static_cast<std::uint32_t>((n + 63) / 64), 1, 1},
                           PushConstants{0.0, static_cast<std::uint32_t>(n), 0}};
            d.bindings.ranges[0] = {a, first * point_bytes, n * point_bytes};
            d.bindings.ranges[1] = {b, first * point_bytes, n * point_bytes};
            d.bindings.ranges[2] = {r, first * 8, n * 8};
            d.bindings.count = 3;
            // Only the results binding is written, so only its host knowledge is cleared.
            d.bindings.written = 0b100;
            for (std::uint32_t k = 0; k < 3; ++k) {
                if (auto why = bindingRule(BindingKind::storage_buffer, d.bindings.ranges[k],
                                           "implicit binding " + std::to_string(k))) {
                    return why;
                }
            }
            if (auto why = dispatchRule(d.groups)) return why;
            count(d.bindings, pipeline);
            forgetWritten(d.bindings);
            plan_.steps.emplace_back(d);
        }
        return std::nullopt;
    }

    // Only the index, a nonzero size and the buffer's extent are checked now. Alignment and device
    // limits wait for a dispatch or draw, since only the pipeline says whether the binding is
    // uniform or storage.
    std::optional<Why> bindUniform(const p3_rhi::BindUniformCommand& c) {
        Buffer* b = nullptr;
        if (auto why = buffer(c.buffer, "the buffer", b)) return why;
        if (c.binding >= max_bindings) {
            return Why{ErrorCode::invalid_command, "binding " + std::to_string(c.binding) +
                                                       " is beyond the last binding, " +
                                                       std::to_string(max_bindings - 1)};
        }
        if (c.size == 0) return Why{ErrorCode::invalid_command, "a range of 0 bytes"};
        if (c.offset > b->descriptor.size || c.size > b->descriptor.size - c.offset) {
            return Why{ErrorCode::invalid_command,
                       "the range runs past the buffer's " + std::to_string(b->descriptor.size) + " bytes"};
        }
        // Binding again replaces the range and makes it unconsumed.
        bound_[c.binding] = BoundUniform{{b, c.offset, c.size}, index_, false};
        return std::nullopt;
    }

    // The set-0 bindings of a dispatch or draw from what was bound, each under the binding rule. A binding bound
    // since the last dispatch or draw that this pipeline does not have would be ignored silently: refused.
    std::optional<Why> userBindings(const Pipeline& p, Bindings& out) {
        // Example: ranges bound at 0 and 3 then a dispatch of a 2-binding pipeline: binding 3 is
        // refused. Had an earlier dispatch consumed it, the binding would be left alone.
        for (std::uint32_t k = 0; k < max_bindings; ++k) {
            if (k >= p.bindings.size() && bound_[k] && !bound_[k]->consumed) {
                return Why{ErrorCode::invalid_command, "binding " + std::to_string(k) + " (bound at command " +
                                                           std::to_string(bound_[k]->command) +
                                                           ") is not a binding of this pipeline"};
            }
        }
        out.count = static_cast<std::uint32_t>(p.bindings.size());
        for (std::uint32_t k = 0; k < out.count; ++k) {
            // A binding may have been bound many commands earlier; it only has to be bound by now.
            if (!bound_[k]) return Why{ErrorCode::invalid_command, "binding " + std::to_string(k) + " is not bound"};
            out.ranges[k] = bound_[k]->range;
            if (auto why = bindingRule(p.bindings[k], out.ranges[k], "binding " + std::to_string(k))) return why;
            // User pipelines: the storage buffers a stage may write (those not read-only in its shader).
            if (p.bindings[k] == BindingKind::storage_buffer && ((p.writable >> k) & 1u) != 0) out.written |= 1u << k;
        }
        // Marked consumed only after every binding passed, since a refusal ends the list anyway.
        for (std::uint32_t k = 0; k < out.count; ++k) bound_[k]->consumed = true;
        return std::nullopt;
    }

    // User compute and transform pipelines only. The transform pipeline gets its sizes checked,
    // its transform range cut to one PGL4, and its point count pushed.
    std::optional<Why> dispatch(const p3_rhi::DispatchCommand& c) {
        Result<const Pipeline*> found = view_.pipelines.find(c.pipeline);
        if (!found) return Why{found.error().code, found.error().message};
        const Pipeline& p = *found.value();
        if (p.role != PipelineRole::user_compute && p.role != PipelineRole::transform) {
            return Why{ErrorCode::invalid_command, "a graphics pipeline cannot be dispatched"};
        }
        DispatchStep d{&p, {}, {c.group_count_x, c.group_count_y, c.group_count_z}, std::nullopt};
        if (auto why = userBindings(p, d.bindings)) return why;
        if (auto why = dispatchRule(d.groups)) return why;
        if (p.role == PipelineRole::transform) {
            BufferRange* r = d.bindings.ranges.data();
            // Binding 0 holds the transform, 1 the input points, 2 the output points.
            if (r[0].size < transform_bytes) {
                return Why{ErrorCode::invalid_command, "binding 0 holds less than one PGL4 (128 bytes)"};
            }
            if (r[2].size % point_bytes != 0) {
                return Why{ErrorCode::invalid_command, "binding 2 is not a whole number of points"};
            }
            // Compared in bytes: the input must hold at least as many points as the output.
            if (r[1].size < r[2].size) {
                return Why{ErrorCode::invalid_command, "binding 1 holds fewer points than binding 2"};
            }
            if (r[2].buffer == r[1].buffer || r[2].buffer == r[0].buffer) {
                return Why{ErrorCode::invalid_command, "the output must be a buffer of its own"};
            }
            r[0].size = transform_bytes;
            d.bindings.written = 0b100;
            // The shader's count is the output's point count.
            d.push = PushConstants{0.0, static_cast<std::uint32_t>(r[2].size / point_bytes), 0};
        }
        // A zero group count still validates and consumes the bindings, but adds no step and
        // clears no host knowledge.
        if (c.group_count_x == 0 || c.group_count_y == 0 || c.group_count_z == 0) return std::nullopt;
        count(d.bindings, p);
        forgetWritten(d.bindings);
        plan_.steps.emplace_back(d);
        return std::nullopt;
    }

    // Inside a pass only one of its colour attachments can be cleared, which also clears the
    // pass's depth image and allows a multisampled first draw. Outside a pass any reachable image
    // is cleared directly.
    std::optional<Why> clear(const p3_rhi::ClearCommand& c) {
        Image* img = nullptr;
        if (auto why = image(c.color_attachment, "the image", img)) return why;
        if (pass_) {
            const BeginPassStep& s = pass_->step;
            const auto at = std::find(s.colors.begin(), s.colors.begin() + s.color_count, img);
            if (at == s.colors.begin() + s.color_count) {
                return Why{ErrorCode::invalid_command,
                           "inside a pass, only one of its colour attachments can be cleared"};
            }
            // The attachment's position among the pass's colours identifies it; the colour is
            // converted by the image's format.
            plan_.steps.emplace_back(ClearAttachmentStep{static_cast<std::uint32_t>(at - s.colors.begin()),
                                                         clearColor(img->descriptor.format, c), s.depth, c.depth});
            pass_->cleared = true;
            return std::nullopt;
        }
        plan_.steps.emplace_back(ClearImageStep{img, clearColor(img->descriptor.format, c), c.depth});
        return std::nullopt;
    }

    // Checks one attachment's format kind, usage, shape and view. The first one checked sets the
    // extent; every later one must match it, e.g. 800×600 colour then 1024×768 depth is refused.
    std::optional<Why> attach(const Image& slot, bool depth, std::optional<vk::Extent2D>& extent) const {
        const p3_rhi::ImageDescriptor& d = slot.descriptor;
        if (isDepthFormat(d.format) != depth) {
            return Why{ErrorCode::invalid_command, depth ? "the depth attachment's format is not a depth format"
                                                         : "a colour attachment has a depth format"};
        }
        const p3_rhi::ImageUsage needed =
            depth ? p3_rhi::ImageUsage::depth_stencil_attachment : p3_rhi::ImageUsage::color_attachment;
        if ((d.usage.bits & needed.bits) == 0) {
            return Why{ErrorCode::invalid_command,
                       depth ? "the depth attachment was not made with depth_stencil_attachment usage"
                             : "a colour attachment was not made with color_attachment usage"};
        }
        if (d.dimension != p3_rhi::ImageDimension::dim_2d || d.array_layers != 1 || !slot.view) {
            return Why{ErrorCode::invalid_command, "attachments must be two-dimensional, one layer"};
        }
        if (extent && (extent->width != d.width || extent->height != d.height)) {
            return Why{ErrorCode::invalid_command, "the attachments differ in size"};
        }
        extent = vk::Extent2D(d.width, d.height);
        return std::nullopt;
    }

    // Starts a pass after checking its attachments. The sample count stays 1 in the step until the
    // first draw sets it.
    std::optional<Why> beginPass(const p3_rhi::BeginPassCommand& c) {
        if (pass_) {
            return Why{ErrorCode::invalid_command,
                       "a pass is already open (begin_pass at command " + std::to_string(pass_->begun) + ")"};
        }
        if (c.color_attachments.empty() && !c.depth_attachment) {
            return Why{ErrorCode::invalid_command, "a pass without attachments"};
        }
        // Capped at max_pass_colors because BeginPassStep holds a fixed array.
        const std::uint32_t allowed = std::min(view_.limits.rhi.max_color_attachments, max_pass_colors);
        if (c.color_attachments.size() > allowed) {
            return Why{ErrorCode::limit_exceeded, std::to_string(c.color_attachments.size()) +
                                                      " colour attachments; this device allows " +
                                                      std::to_string(allowed)};
        }
        OpenPass next{index_, {}};
        std::optional<vk::Extent2D> extent;
        for (const p3_rhi::ImageId id : c.color_attachments) {
            Image* img = nullptr;
            if (auto why = image(id, "a colour attachment", img)) return why;
            const auto end = next.step.colors.begin() + next.step.color_count;
            // The same Image appearing twice among the colours is refused.
            if (std::find(next.step.colors.begin(), end, img) != end) {
                return Why{ErrorCode::invalid_command, "an image attached twice"};
            }
            if (auto why = attach(*img, false, extent)) return why;
            next.step.colors[next.step.color_count++] = img;
        }
        if (c.depth_attachment) {
            Image* img = nullptr;
            if (auto why = image(*c.depth_attachment, "the depth attachment", img)) return why;
            if (auto why = attach(*img, true, extent)) return why;
            next.step.depth = img;
        }
        // At least one attachment was checked above, so extent is set.
        next.step.extent = *extent;
        // Taken before appending, so it indexes the new step.
        next.step_index = plan_.steps.size();
        pass_ = next;
        plan_.steps.emplace_back(next.step);
        return std::nullopt;
    }

    // A draw's pipeline renders into the open pass: one colour attachment of its colour format, and a depth
    // attachment of its depth format (none when that is undefined).
    std::optional<Why> attachmentsFit(const p3_rhi::GraphicsPipelineDescriptor& g) const {
        // A pipeline fits only a pass with exactly one colour attachment. A pass without depth
        // fits only pipelines whose depth format is undefined.
        const BeginPassStep& s = pass_->step;
        const bool depth_matches = s.depth == nullptr ? g.depth_format == p3_rhi::Format::undefined
                                                      : s.depth->descriptor.format == g.depth_format;
        if (s.color_count != 1 || s.colors[0]->descriptor.format != g.color_format || !depth_matches) {
            return Why{ErrorCode::invalid_command,
                       "the pass's attachments do not match the pipeline's formats (one colour attachment of its "
                       "colour format, and a depth attachment of its depth format)"};
        }
        return std::nullopt;
    }

    // Draws count points as pairs, each pair one geodesic, with the bound projective pipeline and
    // the transform at uniform binding 0. The transform must be a pgl4_f64 range of at least one
    // PGL4.
    std::optional<Why> geodesics(const p3_rhi::P3RenderGeodesicsCommand& c) {
        if (!pass_) return Why{ErrorCode::invalid_command, "geodesics are drawn inside a pass"};
        if (projective_ == nullptr) return Why{ErrorCode::invalid_command, "no p3_projective pipeline is bound"};
        if (projective_->descriptor.topology != p3_rhi::PrimitiveTopology::geodesic_list) {
            return Why{ErrorCode::invalid_command,
                       "the bound projective pipeline draws triangles: geodesics need a geodesic_list pipeline"};
        }
        if (auto why = attachmentsFit(projective_->descriptor)) return why;
        if (auto why = passSamples(*projective_)) return why;
        Buffer* points = nullptr;
        if (auto why = buffer(c.positions, "positions", points)) return why;
        if (points->descriptor.format != p3_rhi::Format::homvec4_f64) {
            return Why{ErrorCode::invalid_command, "positions must be a homvec4_f64 buffer"};
        }
        if (std::uint64_t{c.count} * point_bytes > points->descriptor.size) {
            return Why{ErrorCode::invalid_command,
                       std::to_string(c.count) + " points (" + std::to_string(std::uint64_t{c.count} * point_bytes) +
                           " bytes) exceed positions of " + std::to_string(points->descriptor.size) + " bytes"};
        }
        if (!bound_[0] || bound_[0]->range.buffer->descriptor.format != p3_rhi::Format::pgl4_f64 ||
            bound_[0]->range.size < transform_bytes) {
            return Why{ErrorCode::invalid_command,
                       "no transform: bind a pgl4_f64 buffer at binding 0 (bind_uniform) first"};
        }
        // Consumed before the count test, so even a draw of no vertices uses up binding 0.
        bound_[0]->consumed = true;
        // An odd count drops its last point: 7 points draw 6 vertices, three geodesics.
        const std::uint32_t vertices = c.count & ~1u;
        if (vertices == 0) return std::nullopt;
        const BufferRange all_points{points, 0, std::uint64_t{c.count} * point_bytes};
        ProjectiveStep g{projective_, {}, vertices, {}};
        g.bindings.ranges[0] = all_points;
        // Only the first transform of the bound range is bound.
        g.bindings.ranges[1] = {bound_[0]->range.buffer, bound_[0]->range.offset, transform_bytes};
        g.bindings.ranges[2] = all_points;  // never read without indices
        g.bindings.ranges[3] = all_points;  // never read without attributes
        g.bindings.count = 4;
        g.push =
            push({c.color_r, c.color_g, c.color_b, 1.0f}, 0, eyeOf(bound_[0]->range.buffer, bound_[0]->range.offset));
        return projectiveBindings(g);
    }

    // Packs colour and flags with a zero of 0.0. When the eye is known it is copied in and
    // eye_known is added to the flags.
    static ProjectivePushConstants push(std::array<float, 4> color, std::uint32_t flags,
                                        std::optional<std::array<float, 4>> eye) {
        ProjectivePushConstants p{{color[0], color[1], color[2], color[3]}, {0.0f, 0.0f, 0.0f, 0.0f}, 0.0, flags, 0};
        if (eye) {
            for (std::size_t k = 0; k < 4; ++k) p.eye[k] = (*eye)[k];
            p.flags |= ProjectivePushConstants::eye_known;
        }
        return p;
    }

    // Each range is checked against the pipeline's own binding kinds, with the roles naming the
    // five possible bindings in order. written stays 0, so these draws leave host knowledge of
    // their buffers as it was.
    std::optional<Why> projectiveBindings(ProjectiveStep& g) {
        static const char* const roles[] = {"the positions", "the transform", "the indices", "the attributes",
                                            "the lighting"};
        for (std::uint32_t k = 0; k < g.bindings.count; ++k) {
            if (auto why = bindingRule(g.pipeline->bindings[k], g.bindings.ranges[k], roles[k])) return why;
        }
        count(g.bindings, *g.pipeline);
        plan_.steps.emplace_back(g);
        return std::nullopt;
    }

    // The vertices a projective draw of `indices` indices runs: pairs, triples, or a strip's triangles as triples.
    std::variant<std::uint32_t, Why> projectiveVertices(p3_rhi::PrimitiveTopology topology,
                                                        std::uint32_t indices) const {
        // Any topology other than geodesic_list and triangle_list is treated as a strip. Lists
        // round down, e.g. 8 triangle indices run 6 vertices.
        if (topology == p3_rhi::PrimitiveTopology::geodesic_list) return indices & ~1u;
        if (topology == p3_rhi::PrimitiveTopology::triangle_list) return indices / 3 * 3;
        // A strip of 5 indices makes 3 triangles, 9 vertices; fewer than 3 indices make none.
        const std::uint64_t n = indices >= 3 ? (std::uint64_t{indices} - 2) * 3 : 0;
        // The largest strip allowed is 1431655767 indices, which makes (1431655767 − 2) × 3 =
        // 4294967295 vertices.
        if (n > 0xffffffffu) {
            return Why{ErrorCode::limit_exceeded, "a strip of " + std::to_string(indices) +
                                                      " indices makes more than 2^32 - 1 vertices; split it"};
        }
        return static_cast<std::uint32_t>(n);
    }

    // Indexed projective draws read points, one transform and indices, plus attributes (the
    // positions themselves by default). Surface topologies also need the lighting uniform. The
    // indexed flag is always set unless the device reads the indices itself.
    std::optional<Why> projectiveDraw(const p3_rhi::DrawCommand& c, const Pipeline& p, Buffer* indices) {
        Buffer *points = nullptr, *transform = nullptr;
        if (auto why = buffer(c.p3_position_buffer, "p3_position_buffer", points)) return why;
        if (points->descriptor.format != p3_rhi::Format::homvec4_f64) {
            return Why{ErrorCode::invalid_command, "p3_position_buffer must be a homvec4_f64 buffer"};
        }
        if (auto why = buffer(c.p3_transform_buffer, "p3_transform_buffer", transform)) return why;
        if (transform->descriptor.format != p3_rhi::Format::pgl4_f64) {
            return Why{ErrorCode::invalid_command, "p3_transform_buffer must be a pgl4_f64 buffer"};
        }
        if (transform->descriptor.size < transform_bytes) {
            return Why{ErrorCode::invalid_command, "p3_transform_buffer holds less than one PGL4 (128 bytes)"};
        }
        std::uint32_t flags = ProjectivePushConstants::indexed;
        // With no vertex buffer the attribute binding points at the whole positions buffer and the
        // attributes flag stays off.
        BufferRange attributes{points, 0, points->descriptor.size};
        if (c.vertex_buffer != p3_rhi::BufferId::invalid()) {
            if (auto why = buffer(c.vertex_buffer, "vertex_buffer", attributes.buffer)) return why;
            if (attributes.buffer->descriptor.stride != sizeof(SurfaceVertex)) {
                return Why{ErrorCode::invalid_command,
                           "vertex_buffer: the projective pipeline reads SurfaceVertex attributes (stride " +
                               std::to_string(sizeof(SurfaceVertex)) + "); this buffer's stride is " +
                               std::to_string(attributes.buffer->descriptor.stride)};
            }
            // The bind_vertex_buffer offset applies only when it named this buffer; the range then
            // runs to the buffer's end.
            attributes.offset = vertex_binding_.buffer == attributes.buffer ? vertex_binding_.offset : 0;
            attributes.size = attributes.buffer->descriptor.size - attributes.offset;
            flags |= ProjectivePushConstants::attributes;
        }
        const bool surfaces = p.descriptor.topology != p3_rhi::PrimitiveTopology::geodesic_list;
        BufferRange lighting{};
        // Lighting is required and consumed even when the draw later turns out empty.
        if (surfaces) {
            const std::optional<BoundUniform>& bound = bound_[projective_lighting_binding];
            if (!bound || bound->range.size < sizeof(SurfaceLighting)) {
                return Why{ErrorCode::invalid_command,
                           "no lighting: bind a uniform range of " + std::to_string(sizeof(SurfaceLighting)) +
                               " bytes (SurfaceLighting) at binding 4 (bind_uniform) first"};
            }
            lighting = {bound->range.buffer, bound->range.offset, sizeof(SurfaceLighting)};
            bound_[projective_lighting_binding]->consumed = true;
        }
        std::variant<std::uint32_t, Why> vertices = projectiveVertices(p.descriptor.topology, c.index_count);
        if (auto* why = std::get_if<Why>(&vertices)) return std::move(*why);
        // No instances or no whole primitives: nothing is recorded.
        if (c.instance_count == 0 || std::get<std::uint32_t>(vertices) == 0) return std::nullopt;
        // A list over compact positions draws the same triangles with the device reading the indices, which
        // lets it reuse vertices.
        const bool device_indexed = p.descriptor.topology == p3_rhi::PrimitiveTopology::triangle_list &&
                                    compactOf(points) && static_cast<bool>(*p.device_indexed);
        if (device_indexed) flags &= ~ProjectivePushConstants::indexed;
        // White where no colours are bound.
        ProjectiveStep g{&p,
                         {},
                         std::get<std::uint32_t>(vertices),
                         push({1.0f, 1.0f, 1.0f, 1.0f}, flags, eyeOf(transform, 0)),
                         device_indexed ? indices : nullptr};
        // Whole positions and index buffers are bound, but only the first transform.
        g.bindings.ranges[0] = {points, 0, points->descriptor.size};
        g.bindings.ranges[1] = {transform, 0, transform_bytes};
        g.bindings.ranges[2] = {indices, 0, indices->descriptor.size};
        g.bindings.ranges[3] = attributes;
        g.bindings.ranges[4] = lighting;
        // Geodesic pipelines take four bindings, surface pipelines five.
        g.bindings.count = surfaces ? 5 : 4;
        return projectiveBindings(g);
    }

    // Checks pass, pipeline role, attachments and samples, then the index buffer, before sending
    // projective pipelines to projectiveDraw. User graphics draws are checked here.
    std::optional<Why> draw(const p3_rhi::DrawCommand& c) {
        if (!pass_) return Why{ErrorCode::invalid_command, "draws happen inside a pass"};
        Result<const Pipeline*> found = view_.pipelines.find(c.pipeline);
        if (!found) return Why{found.error().code, found.error().message};
        const Pipeline& p = *found.value();
        if (p.role != PipelineRole::user_graphics && p.role != PipelineRole::projective) {
            return Why{ErrorCode::invalid_command, "a compute pipeline cannot draw"};
        }
        if (auto why = attachmentsFit(p.descriptor)) return why;
        if (auto why = passSamples(p)) return why;
        Buffer* indices = nullptr;
        if (auto why = buffer(c.index_buffer, "index_buffer", indices)) return why;
        const p3_rhi::Format index_format = indices->descriptor.format;
        // Index buffers made without a format are accepted as 32-bit indices too.
        if (index_format != p3_rhi::Format::r32_uint && index_format != p3_rhi::Format::undefined) {
            return Why{ErrorCode::invalid_command, "indices are 32-bit unsigned integers"};
        }
        // Four bytes per index; the count is widened first so the product cannot overflow.
        if (std::uint64_t{c.index_count} * 4 > indices->descriptor.size) {
            return Why{ErrorCode::invalid_command,
                       std::to_string(c.index_count) + " indices (" + std::to_string(std::uint64_t{c.index_count} * 4) +
                           " bytes) exceed index_buffer of " + std::to_string(indices->descriptor.size) + " bytes"};
        }
        if (p.role == PipelineRole::projective) return projectiveDraw(c, p, indices);
        DrawStep d{&p, {}, nullptr, 0, 0, indices, c.index_count, c.instance_count};
        // Pipelines without vertex input bind no vertex buffer, and `vertices` stays null.
        if (p.vertex_format) {
            if (auto why = buffer(c.vertex_buffer, "vertex_buffer", d.vertices)) return why;
            // The stride comes from the buffer's descriptor, not from the pipeline; the pipeline's
            // vertex size is only its lower bound.
            d.vertex_stride = d.vertices->descriptor.stride;
            if (d.vertex_stride == 0) return Why{ErrorCode::invalid_command, "the vertex buffer has no stride"};
            if (d.vertex_stride < p.vertex_stride) {
                return Why{ErrorCode::invalid_command, "vertex_buffer: a stride of " + std::to_string(d.vertex_stride) +
                                                           " bytes is smaller than the pipeline's vertex attribute "
                                                           "of " +
                                                           std::to_string(p.vertex_stride) + " bytes"};
            }
            if (d.vertex_stride > view_.limits.max_vertex_stride) {
                return Why{ErrorCode::limit_exceeded, "a vertex stride of " + std::to_string(d.vertex_stride) +
                                                          " bytes; this device allows " +
                                                          std::to_string(view_.limits.max_vertex_stride)};
            }
            // The bound offset applies only when bind_vertex_buffer named this same buffer.
            d.vertex_offset = vertex_binding_.buffer == d.vertices ? vertex_binding_.offset : 0;
        }
        if (auto why = userBindings(p, d.bindings)) return why;
        // An empty draw is checked and consumes its bindings but adds no step.
        if (c.instance_count == 0 || c.index_count == 0) return std::nullopt;
        // A pipeline without bindings needs no descriptor set.
        if (d.bindings.count != 0) count(d.bindings, p);
        plan_.steps.emplace_back(d);
        return std::nullopt;
    }

    // The view gives every buffer, image and pipeline lookup and the device limits every rule
    // checks against.
    const DeviceView& view_;
    std::span<const PassScope> scopes_;
    Plan plan_;
    std::size_t index_ = 0;
    // Indexed by binding number; entries persist for the whole list once set.
    std::array<std::optional<BoundUniform>, max_bindings> bound_{};
    std::optional<OpenPass> pass_;
    // Set by bind_pipeline and kept across passes until replaced.
    const Pipeline* projective_ = nullptr;
    // Its size stays 0; only buffer and offset are read.
    BufferRange vertex_binding_{};
    std::pmr::vector<ShadowUpdate> shadows_;
    std::pmr::vector<CompactUpdate> compact_;
};

}  // namespace

// One planner per list; the plan's vectors use `resource`, so it must outlive the returned plan.
std::variant<Plan, Refusal> planCommands(std::span<const p3_rhi::GpuCommand> commands, const DeviceView& view,
                                         std::span<const PassScope> scopes, std::pmr::memory_resource* resource) {
    Planner planner(view, scopes, resource);
    return planner.run(commands);
}

}  // namespace p3_vulkan
