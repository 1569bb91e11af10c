#pragma once
// Generation-tagged slots for buffers, images and pipelines. An id names a slot and the generation it was
// handed out in, and carries its device's tag, so that an id of a destroyed resource, or of another device,
// is refused instead of reaching whatever lives in the slot now. A slot whose generation would wrap is retired
// rather than reused.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace p3_vulkan {

/// Where an id points, once decoded: its device tag, slot and generation.
struct Handle {
    std::uint64_t tag;
    std::uint64_t slot;  // 0 is no slot
    std::uint64_t generation;
};

// Buffer and image ids: the tag in bits 40 to 63, the slot + 1 below; the generation travels beside.
inline constexpr unsigned tag_shift = 40;
inline constexpr std::uint64_t slot_mask = (std::uint64_t{1} << tag_shift) - 1;
// Pipeline ids have one number: the tag in bits 40 to 63, the generation in bits 20 to 39, the slot + 1 below.
inline constexpr unsigned pipeline_generation_shift = 20;
inline constexpr std::uint64_t pipeline_field_mask = (std::uint64_t{1} << pipeline_generation_shift) - 1;

template <class T>
class HandlePool {
public:
    /// `noun` names the resource in messages ("buffer"); generations and slots stay at or below the maxima.
    HandlePool(std::uint64_t tag, const char* noun, std::uint64_t max_generation, std::uint64_t max_slots)
        : tag_(tag), noun_(noun), max_generation_(max_generation), max_slots_(max_slots) {}

    [[nodiscard]] std::uint64_t tag() const noexcept { return tag_; }

    /// Takes `value` into a free slot; the handle, or limit_exceeded when every slot is taken or retired.
    /// Nothing changes on failure.
    Result<Handle> insert(T&& value) {
        std::uint64_t index;
        if (!free_.empty()) {
            index = free_.back();
            slots_[index].value.emplace(std::move(value));
            free_.pop_back();
        } else {
            if (slots_.size() >= max_slots_) {
                return fail(ErrorCode::limit_exceeded, "too many " + std::string(noun_) + "s: this device's " +
                                                           std::to_string(max_slots_) + " slots are taken");
            }
            slots_.emplace_back();
            try {
                slots_.back().value.emplace(std::move(value));
            } catch (...) {
                slots_.pop_back();
                throw;
            }
            index = slots_.size() - 1;
        }
        ++live_;
        return Handle{tag_, index + 1, slots_[index].generation};
    }

    /// The live value `h` names, or why not: invalid_id for ids never handed out, of another device or the
    /// invalid id; stale_id for a destroyed one.
    Result<T*> find(const Handle& h) {
        if (h.tag != tag_) {
            return fail(ErrorCode::invalid_id, h.tag == 0 && h.slot == 0
                                                   ? "the invalid " + std::string(noun_) + " id"
                                                   : "a " + std::string(noun_) + " id of another device");
        }
        if (h.slot == 0 || h.slot > slots_.size() || h.generation > slots_[h.slot - 1].generation) {
            return fail(ErrorCode::invalid_id, "a " + std::string(noun_) + " id never handed out");
        }
        Slot& s = slots_[h.slot - 1];
        if (!s.value || s.generation != h.generation) {
            return fail(ErrorCode::stale_id, "a " + std::string(noun_) + " id whose " + noun_ + " was destroyed");
        }
        return &*s.value;
    }
    Result<const T*> find(const Handle& h) const {
        Result<T*> found = const_cast<HandlePool*>(this)->find(h);
        if (!found) return found.error();
        return static_cast<const T*>(found.value());
    }

    /// Takes the value out of a slot `find` accepted; its id, and every copy, is stale from now on.
    T remove(const Handle& h) {
        Slot& s = slots_[h.slot - 1];
        T value = std::move(*s.value);
        s.value.reset();
        --live_;
        if (s.generation < max_generation_) {
            ++s.generation;
            free_.push_back(h.slot - 1);
        }
        return value;
    }

    [[nodiscard]] std::size_t live() const noexcept { return live_; }

    /// Every live value, for teardown and sweeps.
    template <class F>
    void forEach(F&& f) {
        for (Slot& s : slots_) {
            if (s.value) f(*s.value);
        }
    }

private:
    struct Slot {
        std::optional<T> value;
        std::uint64_t generation = 0;
    };
    std::uint64_t tag_;
    const char* noun_;
    std::uint64_t max_generation_;
    std::uint64_t max_slots_;
    std::vector<Slot> slots_;
    std::vector<std::uint64_t> free_;
    std::size_t live_ = 0;
};

}  // namespace p3_vulkan
