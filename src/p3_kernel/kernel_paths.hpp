#pragma once
// The instruction-set paths that compute the kernel's products, the inverse and
// the batch operations at run time (transpose and det are inline: at their
// size a call through the table costs more than it saves). Every path gives the same bits: each lane performs
// exactly the operations of the plain definition, in the same order, and no
// path fuses a multiply with an add. Only speed differs. (Where NaNs of
// different sign or payload meet in one operation, the result is a NaN, but
// which input's payload it carries depends on operand order, which compilers
// may swap; that holds for the plain definitions too.)

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace p3_kernel {

struct HomVec4;
struct PGL4;

/// An implementation of the kernel's run-time fast paths.
enum class KernelPath : std::uint8_t {
    scalar = 0,  ///< the plain definitions, one double at a time
    sse2 = 1,    ///< 128-bit lanes: every x86-64 processor
    avx2 = 2,    ///< 256-bit lanes, chosen at start-up where the processor has AVX2
};

/// The path in use; at start-up the widest one this processor supports.
[[nodiscard]] KernelPath activeKernelPath() noexcept;

/// Whether this processor (and this build) can run `path`.
[[nodiscard]] bool isKernelPathSupported(KernelPath path) noexcept;

/// Makes `path` the one in use, for tests and measurements. Not synchronised with calls
/// running on other threads. Precondition: isKernelPathSupported(path).
void selectKernelPath(KernelPath path) noexcept;

/// "scalar", "sse2" or "avx2".
[[nodiscard]] std::string_view kernelPathName(KernelPath path) noexcept;

namespace detail {

struct NewtonSchulzResult;

/// One path's implementations. Outputs go through references so that no path
/// depends on how a compiler returns 128-byte values.
struct KernelTable {
    KernelPath path;
    void (*mul)(const PGL4& a, const PGL4& b, PGL4& out) noexcept;
    void (*apply)(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept;
    void (*newton_schulz)(const PGL4& m, double delta, std::uint32_t max_iter, NewtonSchulzResult& out) noexcept;
    void (*transform_points)(const PGL4& m, const HomVec4* in, HomVec4* out, std::size_t count) noexcept;
    void (*normalize_points)(const HomVec4* in, HomVec4* out, std::size_t count) noexcept;
};

extern std::atomic<const KernelTable*> active_kernels;

/// The table in use. A relaxed load: the pointer only ever moves between tables
/// that give identical results.
[[nodiscard]] inline const KernelTable& kernels() noexcept { return *active_kernels.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace p3_kernel
