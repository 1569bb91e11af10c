/*
 * Gives each multisampled pass in a plan a colour image, plus a depth image when the pass has
 * depth, reusing them across attach() calls from a list keyed by colour format, depth format and
 * extent. attach() numbers its calls with calls_ and stamps each set it hands out with that
 * number. Afterwards it retires the least recently stamped sets beyond kept through the caller's
 * retire callback, so the caller decides when their memory is freed. clear() releases everything
 * at once.
 */
#include "multisample.hpp"

#include <algorithm>

#include "formats.hpp"

namespace p3_vulkan {

Status MultisampleImages::attach(Plan& plan, const Context& context, MemoryAllocator& memory,
                                 const std::function<void(Image&&)>& retire) {
    // Incrementing first gives every set touched in this call a stamp greater than any earlier
    // one, which the trimming loop below relies on.
    ++calls_;
    for (Step& step : plan.steps) {
        auto* pass = std::get_if<BeginPassStep>(&step);
        // Single-sample passes render straight into their own attachments. Only colors[0] picks
        // the colour format, so every multisampled pass needs at least one colour attachment.
        if (pass == nullptr || pass->samples == 1) continue;
        const p3_rhi::Format color = pass->colors[0]->descriptor.format;
        const p3_rhi::Format depth =
            pass->depth != nullptr ? pass->depth->descriptor.format : p3_rhi::Format::undefined;
        // The search is linear. The list stays near kept because trimming cuts it back unless this
        // plan needs more sets.
        auto found = std::find_if(sets_.begin(), sets_.end(), [&](const Set& s) {
            return s.color_format == color && s.depth_format == depth && s.extent == pass->extent;
        });
        if (found == sets_.end()) {
            // The sample count is cast straight to the flag, which works because Vulkan's
            // sample-count bits have the value of their count, e.g. 4 becomes e4.
            const auto samples = static_cast<vk::SampleCountFlagBits>(pass->samples);
            Result<Image> c = makeImage(context, memory,
                                        p3_rhi::ImageDescriptor::init2D(color, pass->extent.width, pass->extent.height,
                                                                        p3_rhi::ImageUsage::color_attachment),
                                        samples);
            if (!c) return fail(c.error().code, "the multisampled colour image: " + c.error().message);
            std::optional<Image> d;
            if (depth != p3_rhi::Format::undefined) {
                Result<Image> made =
                    makeImage(context, memory,
                              p3_rhi::ImageDescriptor::init2D(depth, pass->extent.width, pass->extent.height,
                                                              p3_rhi::ImageUsage::depth_stencil_attachment),
                              samples);
                if (!made) {
                    // The colour image is not yet in any set and no pass has used it, so it is
                    // released at once instead of retired.
                    release(c.value(), memory);
                    return fail(made.error().code, "the multisampled depth image: " + made.error().message);
                }
                d.emplace(std::move(made).value());
            }
            // std::list keeps each element's address fixed, which matters because passes hold raw
            // pointers into the set's images.
            sets_.push_front(Set{color, depth, pass->extent, std::move(c).value(), std::move(d), calls_});
            found = sets_.begin();
        }
        found->used = calls_;
        // These pointers stay valid until a later attach() erases the set.
        pass->multisampled_color = &found->color;
        pass->multisampled_depth = found->depth ? &*found->depth : nullptr;
    }
    // Beyond the few kept, the least recently used sets not needed by this plan go.
    while (sets_.size() > kept) {
        auto oldest =
            std::min_element(sets_.begin(), sets_.end(), [](const Set& a, const Set& b) { return a.used < b.used; });
        // When even the oldest set carries this call's stamp, this plan uses every remaining set,
        // so none may go. Example: five sets all stamped 9 at call 9 give a minimum of 9 and the
        // loop stops, leaving five.
        if (oldest->used == calls_) break;
        retire(std::move(oldest->color));
        if (oldest->depth) retire(std::move(*oldest->depth));
        sets_.erase(oldest);
    }
    return Done{};
}

void MultisampleImages::clear(MemoryAllocator& memory) noexcept {
    // Releases directly instead of retiring. calls_ is left as it is, so stamps keep rising after
    // a clear.
    for (Set& s : sets_) {
        release(s.color, memory);
        if (s.depth) release(*s.depth, memory);
    }
    sets_.clear();
}

}  // namespace p3_vulkan
