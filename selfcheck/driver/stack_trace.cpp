#include "stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "p3_selfcheck/report.hpp"

#if P3_HAVE_LIBBACKTRACE
#include P3_BACKTRACE_HEADER
#endif

namespace selfcheck {
namespace {

constexpr std::size_t frames_shown = 3;

struct Frame {
    std::string function;  // demangled; empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
    std::uintptr_t pc = 0;
};

std::string demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                                &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

#if P3_HAVE_LIBBACKTRACE
backtrace_state* backtraceState() noexcept {
    // Created once and kept: libbacktrace has no way to free its state, and
    // reading the debug information again for every report would be slow.
    static backtrace_state* const state = backtrace_create_state(
        nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
    return state;
}

struct Collector {
    std::vector<Frame>* frames;
    std::uintptr_t pc;
};

void symbolise(std::uintptr_t pc, std::vector<Frame>& out) {
    backtrace_state* const state = backtraceState();
    const std::size_t before = out.size();
    if (state != nullptr) {
        Collector collector{&out, pc};
        // Called once per frame, inlined frames first; returning 0 asks for more.
        backtrace_pcinfo(
            state, pc,
            [](void* data, std::uintptr_t, const char* file, int line, const char* function) -> int {
                auto* c = static_cast<Collector*>(data);
                if (function != nullptr || file != nullptr) {
                    c->frames->push_back(
                        {demangle(function), file != nullptr ? std::string(file) : std::string(), line, c->pc});
                }
                return 0;
            },
            [](void*, const char*, int) {}, &collector);
        if (out.size() == before) {
            backtrace_syminfo(
                state, pc,
                [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
                    auto* c = static_cast<Collector*>(data);
                    c->frames->push_back({demangle(symbol), {}, 0, c->pc});
                },
                [](void*, const char*, int) {}, &collector);
        }
    }
    if (out.size() == before) out.push_back({{}, {}, 0, pc});
}
#else
// Without debug information readers, the dynamic symbol table is the best there is.
void symbolise(std::uintptr_t pc, std::vector<Frame>& out) {
    Dl_info info{};
    const bool named = ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr;
    out.push_back({named ? demangle(info.dli_sname) : std::string(), {}, 0, pc});
}
#endif

bool startsWith(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

// Frames that say nothing about who allocated: the allocator itself, the
// capture, and the standard library between the caller and the resource.
bool isMachinery(const Frame& frame) noexcept {
    const std::string_view f = frame.function;
    return startsWith(f, "selfcheck::captureStack") || startsWith(f, "selfcheck::LeakCheckingResource") ||
           startsWith(f, "std::") || startsWith(f, "__gnu_cxx::") || startsWith(f, "operator new") ||
           startsWith(f, "void* std::") || startsWith(f, "void std::");
}

void appendFrame(std::string& out, const Frame& frame) {
    if (!frame.function.empty()) {
        out += frame.function;
    } else {
        out += "0x";
        appendHex(out, frame.pc);
    }
    if (!frame.file.empty()) {
        out += " (";
        out += frame.file;
        out += ':';
        appendDecimal(out, static_cast<std::uint64_t>(frame.line < 0 ? 0 : frame.line));
        out += ')';
    }
}

}  // namespace

CapturedStack captureStack() noexcept {
    CapturedStack stack{};
    const int n = ::backtrace(stack.frames.data(), static_cast<int>(stack.frames.size()));
    stack.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    return stack;
}

std::string describeAllocationSite(const CapturedStack& stack) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < stack.size; ++i) {
        // A return address points after the call; one byte back lies inside it.
        const auto pc = reinterpret_cast<std::uintptr_t>(stack.frames[i]);
        symbolise(i == 0 ? pc : pc - 1, frames);
    }
    // Skip the machinery at the top of the stack; what follows is the allocating code.
    std::size_t first = 0;
    while (first < frames.size() && (isMachinery(frames[first]) || frames[first].function.empty())) ++first;
    if (first == frames.size()) first = 0;

    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = first; i < frames.size() && shown < frames_shown; ++i) {
        // The driver's own frames below a check say nothing about the leak.
        if (startsWith(frames[i].function, "selfcheck::callCheck")) break;
        if (shown > 0 && isMachinery(frames[i])) continue;
        if (shown > 0) out += " <- ";
        appendFrame(out, frames[i]);
        ++shown;
    }
    return out.empty() ? std::string("unknown location") : out;
}

}  // namespace selfcheck
