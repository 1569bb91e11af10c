// Presentation. The swapchain's images live in the device's image pool like any other image, flagged so that
// only the frame present runs may draw into them; their tracked state is reset at each acquire (the contents of
// an acquired image are undefined, and its first barrier waits for the acquire's semaphore at colour output).
//
// Semaphores: an acquire semaphore is reused once the frame that waited for it is done (its ticket); a render
// semaphore belongs to a swapchain image, whose previous present has consumed it by the time the image is
// acquired again. Re-creation waits only for the frames that drew into the old images (later work of the queue
// runs on), so nothing of the old swapchain is in use when it goes.
//
// Failures: an out-of-date swapchain gives no frame and is made again at the next acquire, however often that
// happens; a re-creation that fails leaves no swapchain (the old one is retired by the attempt) and the next
// acquire tries again. Every failure is an error value.
#include "p3_vulkan/swapchain.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "device_impl.hpp"
#include "formats.hpp"
#include "swapchain_testing.hpp"

namespace p3_vulkan {

std::string_view presentModeName(PresentMode mode) noexcept {
    switch (mode) {
        case PresentMode::fifo: return "fifo";
        case PresentMode::fifo_relaxed: return "fifo_relaxed";
        case PresentMode::mailbox: return "mailbox";
        case PresentMode::immediate: return "immediate";
    }
    return "unknown";
}

namespace {

std::optional<PresentMode> fromVulkan(vk::PresentModeKHR mode) noexcept {
    switch (mode) {
        case vk::PresentModeKHR::eFifo: return PresentMode::fifo;
        case vk::PresentModeKHR::eFifoRelaxed: return PresentMode::fifo_relaxed;
        case vk::PresentModeKHR::eMailbox: return PresentMode::mailbox;
        case vk::PresentModeKHR::eImmediate: return PresentMode::immediate;
        default: return std::nullopt;
    }
}

vk::PresentModeKHR toVulkan(PresentMode mode) noexcept {
    switch (mode) {
        case PresentMode::fifo: return vk::PresentModeKHR::eFifo;
        case PresentMode::fifo_relaxed: return vk::PresentModeKHR::eFifoRelaxed;
        case PresentMode::mailbox: return vk::PresentModeKHR::eMailbox;
        case PresentMode::immediate: return vk::PresentModeKHR::eImmediate;
    }
    return vk::PresentModeKHR::eFifo;
}

struct AcquireSemaphore {
    vk::raii::Semaphore semaphore;
    std::uint64_t free_after = 0;  // the ticket of the frame that waited for it
};

}  // namespace

struct Swapchain::Impl {
    Device::Impl* d = nullptr;
    SurfaceSource source;
    SwapchainOptions options;
    vk::raii::SurfaceKHR surface{nullptr};
    vk::raii::SwapchainKHR swapchain{nullptr};
    std::vector<PresentMode> modes;
    PresentMode mode = PresentMode::fifo;
    vk::Format vk_format = vk::Format::eUndefined;
    vk::ImageUsageFlags usage{};
    std::vector<p3_rhi::ImageId> images;
    std::vector<vk::raii::Semaphore> rendered;
    std::vector<AcquireSemaphore> acquires;
    std::uint32_t width = 0, height = 0;
    std::uint32_t requested_width = 0, requested_height = 0;  // the window's size the swapchain was made for
    std::uint64_t generations = 0;
    bool stale = false;  // out of date or suboptimal: re-create at the next acquire
    // The acquired frame, if any.
    std::optional<std::uint32_t> acquired_index;
    std::size_t acquired_semaphore = 0;
    // Fault injection (SwapchainTesting).
    std::uint32_t inject_out_of_date = 0;
    bool inject_creation_failure = false;
    bool clipped = false;  // as the current swapchain was made

    ~Impl() {
        if (d == nullptr) return;
        try {
            if (*d->context->device) d->context->queue.waitIdle();
        } catch (const vk::SystemError&) {}
        dropImages();
    }

    const vk::raii::Device& device() const { return d->context->device; }

    // Takes the images out of the pool: their ids become stale. The frames that drew into them are done.
    void dropImages() noexcept {
        for (const p3_rhi::ImageId id : images) {
            const Handle h = decode(id);
            if (!d->images->find(h)) continue;
            Image image = d->images->remove(h);
            release(image, *d->memory);
        }
        images.clear();
    }

    // Waits for the frames that drew into the current images, and only those.
    void waitForImages() {
        std::uint64_t last = 0;
        for (const p3_rhi::ImageId id : images) {
            if (auto found = d->images->find(decode(id))) last = std::max(last, found.value()->last_use);
        }
        if (last != 0) (void)d->queue->wait(last, std::numeric_limits<std::uint64_t>::max());
        d->queue->collect();
    }

    // No swapchain and no images; the next acquire makes one. The old images' frames are waited for first.
    void clear() {
        waitForImages();
        dropImages();
        swapchain.clear();
        width = height = 0;
        requested_width = requested_height = 0;
    }

    Image& imageAt(std::uint32_t index) { return *d->images->find(decode(images[index])).value(); }

    // A swapchain of the window's present size; no swapchain while it has no area. On failure nothing of the
    // old swapchain is left (creating a new one retires it, even when that fails).
    Status make(std::uint32_t want_width, std::uint32_t want_height) {
        const vk::raii::PhysicalDevice& physical = d->context->physical;
        const vk::SurfaceCapabilitiesKHR caps = physical.getSurfaceCapabilitiesKHR(*surface);
        vk::Extent2D extent = caps.currentExtent;
        if (extent.width == std::numeric_limits<std::uint32_t>::max()) {
            // The window system lets the swapchain decide: the window's drawable size.
            extent = vk::Extent2D(std::clamp(want_width, caps.minImageExtent.width, caps.maxImageExtent.width),
                                  std::clamp(want_height, caps.minImageExtent.height, caps.maxImageExtent.height));
        }
        if (extent.width == 0 || extent.height == 0) {
            clear();
            requested_width = want_width;
            requested_height = want_height;
            return Done{};
        }
        std::uint32_t count = std::max(options.image_count, caps.minImageCount);
        if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
        vk::CompositeAlphaFlagBitsKHR alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
        if (!(caps.supportedCompositeAlpha & alpha)) {
            for (const auto bit :
                 {vk::CompositeAlphaFlagBitsKHR::eInherit, vk::CompositeAlphaFlagBitsKHR::ePreMultiplied,
                  vk::CompositeAlphaFlagBitsKHR::ePostMultiplied}) {
                if (caps.supportedCompositeAlpha & bit) {
                    alpha = bit;
                    break;
                }
            }
        }
        const vk::ImageUsageFlags new_usage =
            caps.supportedUsageFlags & (vk::ImageUsageFlagBits::eColorAttachment |
                                        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst);
        // Not clipped: present may copy the image back (capture), and an obscured part of a clipped image is
        // undefined.
        const bool new_clipped = false;
        vk::SwapchainCreateInfoKHR info({}, *surface, count, vk_format, vk::ColorSpaceKHR::eSrgbNonlinear, extent, 1,
                                        new_usage, vk::SharingMode::eExclusive, {}, caps.currentTransform, alpha,
                                        toVulkan(mode), new_clipped ? VK_TRUE : VK_FALSE, *swapchain);
        waitForImages();
        std::optional<vk::raii::SwapchainKHR> made;
        std::vector<vk::Image> handles;
        try {
            if (inject_creation_failure) {
                inject_creation_failure = false;
                throw vk::OutOfHostMemoryError("vkCreateSwapchainKHR (injected failure)");
            }
            made.emplace(device(), info);
            handles = made->getImages();
        } catch (...) {
            made.reset();
            clear();
            stale = true;
            throw;
        }
        dropImages();
        swapchain = std::move(*made);
        usage = new_usage;
        clipped = new_clipped;
        requested_width = want_width;
        requested_height = want_height;
        const p3_rhi::ImageUsage rhi_usage = p3_rhi::ImageUsage::color_attachment;
        const p3_rhi::ImageDescriptor descriptor =
            p3_rhi::ImageDescriptor::init2D(options.format, extent.width, extent.height, rhi_usage);
        try {
            for (const vk::Image handle : handles) {
                Image image{vk::raii::Image(device(), handle), std::nullopt, Allocation{}, descriptor, vk_format};
                image.swapchain = true;
                image.view.emplace(device(), vk::ImageViewCreateInfo({}, handle, vk::ImageViewType::e2D, vk_format, {},
                                                                     vk::ImageSubresourceRange(
                                                                         vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1)));
                Result<Handle> h = d->images->insert(std::move(image));
                if (!h) {
                    release(image, *d->memory);
                    clear();
                    return h.error();
                }
                images.push_back(p3_rhi::ImageId{(h.value().tag << tag_shift) | h.value().slot,
                                                 static_cast<std::uint32_t>(h.value().generation)});
            }
            while (rendered.size() < images.size()) rendered.emplace_back(device(), vk::SemaphoreCreateInfo());
        } catch (...) {
            clear();
            throw;
        }
        width = extent.width;
        height = extent.height;
        ++generations;
        stale = false;
        return Done{};
    }

    std::size_t freeAcquireSemaphore() {
        const std::uint64_t done = d->queue->completed();
        for (std::size_t k = 0; k < acquires.size(); ++k) {
            if (acquires[k].free_after <= done) return k;
        }
        acquires.push_back(AcquireSemaphore{vk::raii::Semaphore(device(), vk::SemaphoreCreateInfo()), 0});
        return acquires.size() - 1;
    }

    SwapchainFrame frame() const { return SwapchainFrame{images[*acquired_index], width, height, options.format}; }

    Result<std::optional<SwapchainFrame>> acquire() {
        if (acquired_index) return std::optional<SwapchainFrame>(frame());
        const auto [want_width, want_height] = source.drawable_size();
        if (want_width == 0 || want_height == 0) return std::optional<SwapchainFrame>();
        if (!*swapchain || stale || want_width != requested_width || want_height != requested_height) {
            if (Status s = make(want_width, want_height); !s) return s.error();
            if (!*swapchain) return std::optional<SwapchainFrame>();
        }
        const std::size_t k = freeAcquireSemaphore();
        std::uint32_t index = 0;
        VkResult r = VK_ERROR_OUT_OF_DATE_KHR;
        if (inject_out_of_date != 0) {
            --inject_out_of_date;
        } else {
            r = device().getDispatcher()->vkAcquireNextImageKHR(*device(), *swapchain,
                                                                std::numeric_limits<std::uint64_t>::max(),
                                                                *acquires[k].semaphore, VK_NULL_HANDLE, &index);
        }
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            // Common while a window is resized, and as often as the window system likes: no frame now, a new
            // swapchain at the next acquire. The semaphore was not signalled.
            stale = true;
            return std::optional<SwapchainFrame>();
        }
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
            vk::resultCheck(static_cast<vk::Result>(r), "vkAcquireNextImageKHR");
            return fail(ErrorCode::device_failure, "vkAcquireNextImageKHR: " + vk::to_string(vk::Result(r)));
        }
        if (index >= images.size()) {
            return fail(ErrorCode::device_failure, "vkAcquireNextImageKHR gave image " + std::to_string(index) +
                                                       " of " + std::to_string(images.size()));
        }
        stale = r == VK_SUBOPTIMAL_KHR;
        // Semaphore k is signalled now; it may not be taken again before a frame waits for it.
        acquires[k].free_after = std::numeric_limits<std::uint64_t>::max();
        acquired_index = index;
        acquired_semaphore = k;
        Image& image = imageAt(index);
        image.state = AccessState{};
        image.state.write_stages = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        image.acquired = true;
        return std::optional<SwapchainFrame>(frame());
    }

    Result<Presented> present(p3_rhi::FrameGraph& graph, bool capture) {
        if (!acquired_index) return fail(ErrorCode::invalid_command, "present without an acquired frame");
        const std::uint32_t index = *acquired_index;
        Image& image = imageAt(index);
        if (capture && !(usage & vk::ImageUsageFlagBits::eTransferSrc)) {
            return fail(ErrorCode::invalid_command, "this surface's images cannot be copied, so not captured");
        }
        PresentStep step{&image, *acquires[acquired_semaphore].semaphore, *rendered[index], capture};
        Result<Ticket> ticket = [&] {
            // Only this frame may draw into the image, whatever the recording throws.
            struct Presenting {
                Image& image;
                explicit Presenting(Image& i) : image(i) { image.presenting = true; }
                ~Presenting() { image.presenting = false; }
                Presenting(const Presenting&) = delete;
                Presenting& operator=(const Presenting&) = delete;
            } presenting(image);
            return d->executeAsync(graph, &step);
        }();
        if (!ticket) return ticket.error();
        acquires[acquired_semaphore].free_after = ticket.value().value;
        image.acquired = false;
        acquired_index.reset();

        const vk::Semaphore wait = *rendered[index];
        const vk::SwapchainKHR chain = *swapchain;
        const VkSemaphore wait_c = wait;
        const VkSwapchainKHR chain_c = chain;
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &wait_c;
        info.swapchainCount = 1;
        info.pSwapchains = &chain_c;
        info.pImageIndices = &index;
        const auto present_start = std::chrono::steady_clock::now();
        const VkResult r = d->context->device.getDispatcher()->vkQueuePresentKHR(*d->context->queue, &info);
        const auto present_call = std::chrono::steady_clock::now() - present_start;
        if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
            stale = true;
        } else if (r != VK_SUCCESS) {
            vk::resultCheck(static_cast<vk::Result>(r), "vkQueuePresentKHR");
        }
        Presented presented{ticket.value(), std::nullopt,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(present_call)};
        presented.capture = step.capture_read;
        return presented;
    }
};

Result<Swapchain> Swapchain::create(Device& device, SurfaceSource source, const SwapchainOptions& options) {
    Device::Impl& d = *device.impl_;
    return d.guard("creating a swapchain", [&]() -> Result<Swapchain> {
        if (!d.context->presentation) {
            return fail(ErrorCode::invalid_descriptor,
                        "the device was created without presentation (DeviceOptions::presentation)");
        }
        if (options.format != p3_rhi::Format::bgra8_srgb && options.format != p3_rhi::Format::bgra8_unorm) {
            return fail(ErrorCode::invalid_descriptor, "a swapchain's format is bgra8_srgb or bgra8_unorm");
        }
        if (!source.create_surface || !source.drawable_size) {
            return fail(ErrorCode::invalid_descriptor, "a surface source without its functions");
        }
        auto impl = std::make_unique<Impl>();
        impl->source = std::move(source);
        impl->options = options;
        impl->vk_format = *imageFormat(options.format);
        std::string why;
        const VkInstance instance = *d.context->instance;
        const std::uint64_t handle = impl->source.create_surface(static_cast<void*>(instance), why);
        if (handle == 0) {
            return fail(ErrorCode::no_vulkan, "no surface for the window: " + (why.empty() ? "no reason given" : why));
        }
        impl->surface = vk::raii::SurfaceKHR(d.context->instance, reinterpret_cast<VkSurfaceKHR>(handle));
        const vk::raii::PhysicalDevice& physical = d.context->physical;
        if (!physical.getSurfaceSupportKHR(d.context->queue_family, *impl->surface)) {
            return fail(ErrorCode::no_suitable_device, "the device's queue cannot present to this window");
        }
        const std::vector<vk::SurfaceFormatKHR> formats = physical.getSurfaceFormatsKHR(*impl->surface);
        const bool offered = std::any_of(formats.begin(), formats.end(), [&](const vk::SurfaceFormatKHR& f) {
            return f.format == impl->vk_format && f.colorSpace == vk::ColorSpaceKHR::eSrgbNonlinear;
        });
        if (!offered) {
            return fail(ErrorCode::no_suitable_device,
                        "the window's surface does not offer " + vk::to_string(impl->vk_format));
        }
        for (const vk::PresentModeKHR m : physical.getSurfacePresentModesKHR(*impl->surface)) {
            if (auto mode = fromVulkan(m)) impl->modes.push_back(*mode);
        }
        const bool has_mode =
            std::find(impl->modes.begin(), impl->modes.end(), options.present_mode) != impl->modes.end();
        impl->mode = has_mode ? options.present_mode : PresentMode::fifo;
        impl->d = &d;
        return Swapchain(std::move(impl));
    });
}

void SwapchainTesting::outOfDate(Swapchain& swapchain, std::uint32_t n) { swapchain.impl_->inject_out_of_date = n; }
void SwapchainTesting::failNextCreation(Swapchain& swapchain) { swapchain.impl_->inject_creation_failure = true; }
bool SwapchainTesting::clipped(const Swapchain& swapchain) { return swapchain.impl_->clipped; }

Swapchain::Swapchain(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Swapchain::Swapchain(Swapchain&&) noexcept = default;
Swapchain& Swapchain::operator=(Swapchain&&) noexcept = default;
Swapchain::~Swapchain() = default;

Result<std::optional<SwapchainFrame>> Swapchain::acquire() {
    return impl_->d->guard("acquiring a swapchain image", [&] { return impl_->acquire(); });
}

Result<Presented> Swapchain::present(p3_rhi::FrameGraph& graph, bool capture) {
    return impl_->d->guard("presenting", [&] { return impl_->present(graph, capture); });
}

PresentMode Swapchain::presentMode() const noexcept { return impl_->mode; }
std::vector<PresentMode> Swapchain::availablePresentModes() const { return impl_->modes; }
p3_rhi::Format Swapchain::format() const noexcept { return impl_->options.format; }
std::uint32_t Swapchain::imageCount() const noexcept { return static_cast<std::uint32_t>(impl_->images.size()); }
std::pair<std::uint32_t, std::uint32_t> Swapchain::extent() const noexcept { return {impl_->width, impl_->height}; }
std::uint64_t Swapchain::generations() const noexcept { return impl_->generations; }

}  // namespace p3_vulkan
