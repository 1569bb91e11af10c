#pragma once
// The table of run-time paths the library dispatches through. Private to the
// library: users select a path through kernel_paths.hpp.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_kernel::detail {

/// One path's implementations. Outputs go through references so that no path
/// depends on how a compiler returns 128-byte values.
struct KernelTable {
    KernelPath path;
    void (*mul)(const PGL4& a, const PGL4& b, PGL4& out) noexcept;
    void (*apply)(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept;
    void (*newton_schulz)(const PGL4& m, double delta, std::uint32_t max_iter, InverseReport& out) noexcept;
    void (*newton_schulz_batch)(const PGL4* in, double delta, std::uint32_t max_iter, InverseReport* out,
                                std::size_t count) noexcept;
    void (*transform_points)(const PGL4& m, const HomVec4* in, HomVec4* out, std::size_t count) noexcept;
    void (*normalize_points)(const HomVec4* in, HomVec4* out, std::size_t count) noexcept;
};

/// The table in use. A relaxed load: the pointer only ever moves between tables
/// that give identical results.
[[nodiscard]] const KernelTable& kernels() noexcept;

/// HomVec4::normalize as defined, one coordinate at a time: the scalar path and the reference of the others.
[[nodiscard]] HomVec4 normalizePlain(const HomVec4& v) noexcept;

}  // namespace p3_kernel::detail
