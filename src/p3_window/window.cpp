/*
 * Wraps a GLFW window as a source of Vulkan surfaces and drawable sizes for p3_vulkan, and reports
 * the instance extensions GLFW needs. GLFW itself is reference-counted through retainGlfw and
 * releaseGlfw: create and instanceExtensions each retain it, and every failing path releases what
 * it took. A created window keeps its reference until Impl's destructor drops it together with the
 * window. Failures come back as no_vulkan errors carrying GLFW's last error text.
 */
#include "p3_window/window.hpp"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>

namespace p3_window {

namespace {

// glfwGetError leaves text null when no error is pending, hence the fallback wording.
std::string lastGlfwError() {
    const char* text = nullptr;
    glfwGetError(&text);
    return text != nullptr ? text : "unknown reason";
}

// GLFW is initialised while a window lives (and for instanceExtensions); counted so that windows may overlap.
int glfw_users = 0;

// GLFW is initialised only for the first user; on failure the count stays unchanged, so the caller
// must not call releaseGlfw for it.
bool retainGlfw(std::string& why) {
    if (glfw_users == 0 && glfwInit() != GLFW_TRUE) {
        why = "no window system: " + lastGlfwError();
        return false;
    }
    ++glfw_users;
    return true;
}

// Must pair with exactly one successful retainGlfw; the last release terminates GLFW.
void releaseGlfw() {
    if (--glfw_users == 0) glfwTerminate();
}

}  // namespace

// While window is non-null, Impl owns both the GLFW window and one GLFW reference; an Impl with no
// window releases nothing.
struct Window::Impl {
    GLFWwindow* window = nullptr;
    ~Impl() {
        if (window != nullptr) {
            glfwDestroyWindow(window);
            releaseGlfw();
        }
    }
};

// Each early return releases the reference retainGlfw took, so a failed creation leaves the user
// count where it was.
p3_vulkan::Result<Window> Window::create(const WindowOptions& options) {
    std::string why;
    if (!retainGlfw(why)) return p3_vulkan::Error{p3_vulkan::ErrorCode::no_vulkan, why};
    if (glfwVulkanSupported() != GLFW_TRUE) {
        releaseGlfw();
        return p3_vulkan::Error{p3_vulkan::ErrorCode::no_vulkan, "the window system offers no Vulkan surfaces"};
    }
    // The window gets no client-API context, as GLFW requires for a window that gets a Vulkan
    // surface.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(options.width), static_cast<int>(options.height),
                                          options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        why = "no window: " + lastGlfwError();
        releaseGlfw();
        return p3_vulkan::Error{p3_vulkan::ErrorCode::no_vulkan, why};
    }
    auto impl = std::make_unique<Impl>();
    impl->window = window;
    return Window(std::move(impl));
}

// Retains GLFW only for the query, so it works with no window open; an init failure yields an
// empty list rather than an error.
std::vector<std::string> Window::instanceExtensions() {
    std::string why;
    if (!retainGlfw(why)) return {};
    std::vector<std::string> names;
    std::uint32_t count = 0;
    // A null list leaves names empty; the names are copied before releaseGlfw because the array
    // belongs to GLFW.
    if (const char** list = glfwGetRequiredInstanceExtensions(&count)) names.assign(list, list + count);
    releaseGlfw();
    return names;
}

Window::Window(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

p3_vulkan::SurfaceSource Window::surfaceSource() const {
    GLFWwindow* window = impl_->window;
    p3_vulkan::SurfaceSource source;
    // The lambdas capture the raw GLFWwindow pointer, so they must not run after the owning Window
    // is destroyed; the surface comes back as an integer, 0 on failure with the reason in why.
    source.create_surface = [window](void* instance, std::string& why) -> std::uint64_t {
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        const VkResult r = glfwCreateWindowSurface(static_cast<VkInstance>(instance), window, nullptr, &surface);
        if (r != VK_SUCCESS) {
            why = lastGlfwError();
            return 0;
        }
        return reinterpret_cast<std::uint64_t>(surface);
    };
    source.drawable_size = [window]() -> std::pair<std::uint32_t, std::uint32_t> {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        // Non-positive sizes are clamped to 0, so callers never see a negative value cast to a
        // huge unsigned one.
        return {static_cast<std::uint32_t>(w > 0 ? w : 0), static_cast<std::uint32_t>(h > 0 ? h : 0)};
    };
    return source;
}

std::pair<std::uint32_t, std::uint32_t> Window::drawableSize() const { return surfaceSource().drawable_size(); }

void Window::resize(std::uint32_t width, std::uint32_t height) {
    glfwSetWindowSize(impl_->window, static_cast<int>(width), static_cast<int>(height));
}

void Window::setTitle(const std::string& title) { glfwSetWindowTitle(impl_->window, title.c_str()); }
bool Window::shouldClose() const { return glfwWindowShouldClose(impl_->window) == GLFW_TRUE; }
void Window::requestClose() { glfwSetWindowShouldClose(impl_->window, GLFW_TRUE); }
void Window::pollEvents() { glfwPollEvents(); }
// Waits at most 0.1 s, so a caller's loop keeps turning about ten times a second without events.
void Window::waitEvents() { glfwWaitEventsTimeout(0.1); }
GLFWwindow* Window::native() const noexcept { return impl_->window; }

}  // namespace p3_window
