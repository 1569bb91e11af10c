/*
 * A std::pmr::memory_resource that records each live allocation with the stack captured when it
 * was made. This lets it log leaks, frees with the wrong size or alignment, double frees and frees
 * of unknown pointers at err level under the scope "gpa". do_allocate and do_deallocate move
 * records between the live and freed maps under one mutex. reportLeaks logs what is still live,
 * and the destructor returns it to the heap silently, so reportLeaks must come first. failAfter
 * makes allocations throw bad_alloc after a set number of successes. Each misuse increments a
 * counter and, through log, the logged-error count.
 */
#include "p3_selfcheck/leak_checking_resource.hpp"

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "p3_selfcheck/report.hpp"
#include "stack_trace.hpp"

namespace selfcheck {

struct LeakCheckingResource::State {
    struct Record {
        std::size_t bytes;
        std::size_t alignment;
        CapturedStack allocated_at;
    };

    // Mutable so the const counters can lock it.
    mutable std::mutex mutex;
    std::unordered_map<void*, Record> live;
    // Freed addresses are kept (until reused) to tell a double free from a
    // pointer this resource never handed out.
    std::unordered_map<void*, Record> freed;
    // Empty means no limit; otherwise it holds how many more allocations may succeed before each
    // further one throws.
    std::optional<std::size_t> successes_left;
    std::uint64_t allocations = 0;
    std::uint64_t misuses = 0;
};

namespace {

// Bounds the double-free memory of a long-lived resource; beyond it a double
// free is still reported, only as an unknown pointer.
constexpr std::size_t max_freed_records = 1 << 16;

// Unsized on purpose: clang 14 does not declare the sized aligned form by default.
void release(void* p, const std::size_t alignment) noexcept { ::operator delete(p, std::align_val_t(alignment)); }

// appendHex writes lowercase digits without leading zeros: 4096 gives "memory address 0x1000".
std::string addressText(std::uintptr_t address) {
    std::string text = "memory address 0x";
    appendHex(text, address);
    return text;
}

std::string sizeText(std::size_t bytes, std::size_t alignment) {
    std::string text = "size ";
    appendDecimal(text, bytes);
    text += " and alignment ";
    appendDecimal(text, alignment);
    return text;
}

}  // namespace

LeakCheckingResource::LeakCheckingResource() : state_(std::make_unique<State>()) {}

LeakCheckingResource::~LeakCheckingResource() {
    for (const auto& [p, record] : state_->live) release(p, record.alignment);
}

// std::nullopt removes the limit; 0 makes the next allocation fail.
void LeakCheckingResource::failAfter(std::optional<std::size_t> successes) noexcept {
    const std::lock_guard lock(state_->mutex);
    state_->successes_left = successes;
}

std::size_t LeakCheckingResource::reportLeaks() {
    // The leaks are copied out under the lock and logged after it, so this mutex is not held while
    // messages are formatted and the report mutex is taken.
    std::vector<std::pair<void*, CapturedStack>> leaks;
    {
        const std::lock_guard lock(state_->mutex);
        leaks.reserve(state_->live.size());
        for (const auto& [p, record] : state_->live) leaks.emplace_back(p, record.allocated_at);
    }
    for (const auto& [p, stack] : leaks) {
        log(LogLevel::err, "gpa",
            addressText(reinterpret_cast<std::uintptr_t>(p)) + " leaked: " + describeAllocationSite(stack));
    }
    return leaks.size();
}

std::size_t LeakCheckingResource::liveAllocations() const {
    const std::lock_guard lock(state_->mutex);
    return state_->live.size();
}

std::uint64_t LeakCheckingResource::allocationCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->allocations;
}

std::uint64_t LeakCheckingResource::misuseCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->misuses;
}

void* LeakCheckingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    // alignment & (alignment - 1) clears the lowest set bit, so the result is 0 only for a power
    // of two: 8 & 7 is 0, but 12 & 11 is 8. Zero is tested on its own because 0 & (0 - 1) is also
    // 0.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        std::string message = "allocation of ";
        message += sizeText(bytes, alignment);
        message += " refused: the alignment is not a power of two";
        reportMisuse(message);
        throw std::bad_alloc();
    }
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->successes_left) {
            // Only requests with a valid alignment use up the budget. With failAfter(2), the third
            // call throws, and it is neither logged, counted as a misuse nor counted in
            // allocations.
            if (*state_->successes_left == 0) throw std::bad_alloc();
            --*state_->successes_left;
        }
    }
    // Captured before the lock, so other threads can allocate while the stack is walked.
    const CapturedStack stack = captureStack();
    void* const p = ::operator new(bytes, std::align_val_t(alignment));
    try {
        const std::lock_guard lock(state_->mutex);
        // The heap may return an address freed earlier. Its old freed record must go, because
        // freed.emplace at the next free would not replace it, and a later double free would then
        // name the old allocation site.
        state_->freed.erase(p);
        state_->live.emplace(p, State::Record{bytes, alignment, stack});
        ++state_->allocations;
    } catch (...) {
        release(p, alignment);
        throw;
    }
    return p;
}

void LeakCheckingResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    // Only the address is needed once the memory is gone.
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    enum class Misuse { none, mismatch, double_free, unknown } misuse = Misuse::none;
    State::Record record{};
    {
        const std::lock_guard lock(state_->mutex);
        if (const auto it = state_->live.find(p); it != state_->live.end()) {
            record = it->second;
            state_->live.erase(it);
            try {
                // At 65,536 records the map is emptied at once rather than trimmed, so a later
                // double free of a forgotten address is reported as unknown.
                if (state_->freed.size() >= max_freed_records) state_->freed.clear();
                state_->freed.emplace(p, record);
            } catch (...) {
                // Forgetting the freed address only weakens a later double-free message.
            }
            // The memory goes back with the size and alignment it was made with,
            // whatever the caller claims, so a mismatch loses nothing.
            release(p, record.alignment);
            // A size or alignment mismatch is only recorded here; it is reported after the lock is
            // released.
            if (record.bytes != bytes || record.alignment != alignment) misuse = Misuse::mismatch;
        } else if (const auto freed = state_->freed.find(p); freed != state_->freed.end()) {
            record = freed->second;
            misuse = Misuse::double_free;
        } else {
            misuse = Misuse::unknown;
        }
    }
    // The common case returns without formatting anything.
    if (misuse == Misuse::none) return;
    try {
        std::string message;
        switch (misuse) {
            case Misuse::mismatch:
                message = addressText(address) + " allocated with " + sizeText(record.bytes, record.alignment) +
                          " was freed with " + sizeText(bytes, alignment) + "; allocated at " +
                          describeAllocationSite(record.allocated_at);
                break;
            case Misuse::double_free:
                message = "double free of " + addressText(address) + "; allocated at " +
                          describeAllocationSite(record.allocated_at);
                break;
            case Misuse::unknown:
            // none cannot arrive here after the early return; it shares the unknown text so that
            // the switch covers every enumerator.
            case Misuse::none:
                message = "free of " + addressText(address) + ", which this allocator did not allocate";
                break;
        }
        reportMisuse(message);
    } catch (...) {
        // The fixed text needs no allocation, so a misuse is still counted and logged when memory
        // is exhausted.
        reportMisuse("misuse of the allocator (no memory left to describe it)");
    }
}

// Only this same object compares equal, so memory from one resource is never freed through
// another, even another LeakCheckingResource.
bool LeakCheckingResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept { return this == &other; }

void LeakCheckingResource::reportMisuse(std::string_view message) noexcept {
    {
        const std::lock_guard lock(state_->mutex);
        // The counter rises before the message is logged, so the count holds even if the log line
        // is lost.
        ++state_->misuses;
    }
    log(LogLevel::err, "gpa", message);
}

}  // namespace selfcheck
