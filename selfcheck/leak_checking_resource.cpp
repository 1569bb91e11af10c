/*
 * Provides a polymorphic memory resource that takes memory from the global aligned operator new
 * and keeps, under one mutex, a map of live blocks with their size, alignment and allocation
 * stack, plus a bounded map of freed ones. do_allocate records each block; do_deallocate compares
 * the caller's size and alignment with the record and tells a mismatch from a double free or a
 * foreign pointer, each misuse being counted and logged. failAfter makes allocation throw
 * bad_alloc once a set number of successes is used up, reportLeaks logs every block still live,
 * and the destructor returns those blocks.
 */
#include "leak_checking_resource.hpp"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "report.hpp"

namespace selfcheck {
namespace {

// Bounds the double-free memory of a long-lived resource; beyond it a double
// free is still reported, only as an unknown pointer.
constexpr std::size_t max_freed_records = 1 << 16;

// Unsized on purpose: clang 14 does not declare the sized aligned form by default.
void release(void* p, const std::size_t alignment) noexcept { ::operator delete(p, std::align_val_t(alignment)); }

std::string addressText(std::uintptr_t address) {
    std::string text = "memory address 0x";
    appendHex(text, address);
    return text;
}

// Builds text such as "size 24 and alignment 8" for misuse messages.
std::string sizeText(std::size_t bytes, std::size_t alignment) {
    std::string text = "size ";
    appendDecimal(text, bytes);
    text += " and alignment ";
    appendDecimal(text, alignment);
    return text;
}

}  // namespace

LeakCheckingResource::~LeakCheckingResource() {
    for (const auto& [p, record] : live_) release(p, record.alignment);
}

// nullopt turns failure injection off; 0 makes the very next allocation fail.
void LeakCheckingResource::failAfter(std::optional<std::size_t> successes) noexcept {
    const std::lock_guard lock(mutex_);
    successes_left_ = successes;
}

// Copies the live entries under the lock and symbolises them only after releasing it, since
// describeAllocationSite is slow and allocates; returns the number of leaks logged.
std::size_t LeakCheckingResource::reportLeaks() {
    std::vector<std::pair<void*, CapturedStack>> leaks;
    {
        const std::lock_guard lock(mutex_);
        leaks.reserve(live_.size());
        for (const auto& [p, record] : live_) leaks.emplace_back(p, record.allocated_at);
    }
    for (const auto& [p, stack] : leaks) {
        log(LogLevel::err, "gpa",
            addressText(reinterpret_cast<std::uintptr_t>(p)) + " leaked: " + describeAllocationSite(stack));
    }
    return leaks.size();
}

std::size_t LeakCheckingResource::liveAllocations() const {
    const std::lock_guard lock(mutex_);
    return live_.size();
}

std::uint64_t LeakCheckingResource::allocationCount() const {
    const std::lock_guard lock(mutex_);
    return allocations_;
}

std::uint64_t LeakCheckingResource::misuseCount() const {
    const std::lock_guard lock(mutex_);
    return misuses_;
}

void* LeakCheckingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    // Zero, or a value that is not a power of two such as 12 (12 & 11 = 8), is counted as misuse
    // and refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        std::string message = "allocation of ";
        message += sizeText(bytes, alignment);
        message += " refused: the alignment is not a power of two";
        reportMisuse(message);
        throw std::bad_alloc();
    }
    {
        const std::lock_guard lock(mutex_);
        // With 2 successes left, two allocations go through and the third throws bad_alloc before
        // anything is allocated or counted.
        if (successes_left_) {
            if (*successes_left_ == 0) throw std::bad_alloc();
            --*successes_left_;
        }
    }
    const CapturedStack stack = captureStack();
    void* const p = ::operator new(bytes, std::align_val_t(alignment));
    try {
        const std::lock_guard lock(mutex_);
        // A new block may reuse an address still held in freed_; erasing it stops a later free of
        // the new block from being reported as a double free.
        freed_.erase(p);
        live_.emplace(p, Record{bytes, alignment, stack});
        ++allocations_;
    } catch (...) {
        release(p, alignment);
        throw;
    }
    return p;
}

// Decides what kind of misuse happened under the lock but builds the message after it, because
// describing a stack is slow and allocates.
void LeakCheckingResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    // Only the address is needed once the memory is gone.
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    enum class Misuse { none, mismatch, double_free, unknown } misuse = Misuse::none;
    Record record{};
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = live_.find(p); it != live_.end()) {
            record = it->second;
            live_.erase(it);
            try {
                // A full history is dropped whole rather than trimmed, so memory stays bounded at
                // the cost of older addresses.
                if (freed_.size() >= max_freed_records) freed_.clear();
                freed_.emplace(p, record);
            } catch (...) {
                // Forgetting the freed address only weakens a later double-free message.
            }
            // The memory goes back with the size and alignment it was made with,
            // whatever the caller claims, so a mismatch loses nothing.
            release(p, record.alignment);
            if (record.bytes != bytes || record.alignment != alignment) misuse = Misuse::mismatch;
        } else if (const auto freed = freed_.find(p); freed != freed_.end()) {
            record = freed->second;
            misuse = Misuse::double_free;
        } else {
            misuse = Misuse::unknown;
        }
    }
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
            case Misuse::none:
                message = "free of " + addressText(address) + ", which this allocator did not allocate";
                break;
        }
        reportMisuse(message);
    } catch (...) {
        // If building the text throws, for example bad_alloc, the misuse is still counted and
        // logged with a fixed message.
        reportMisuse("misuse of the allocator (no memory left to describe it)");
    }
}

// Each instance has its own live map, so only the same object can free the blocks it handed out.
bool LeakCheckingResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept { return this == &other; }

// The counter is raised under the lock, but logging happens outside it.
void LeakCheckingResource::reportMisuse(std::string_view message) noexcept {
    {
        const std::lock_guard lock(mutex_);
        ++misuses_;
    }
    log(LogLevel::err, "gpa", message);
}

}  // namespace selfcheck
