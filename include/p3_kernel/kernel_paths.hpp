#pragma once
// The instruction-set paths that compute the kernel's products, the inverse and
// the batch operations at run time (transpose and det are inline: at their
// size a call through the table costs more than it saves). Every path gives the same bits: each lane performs
// exactly the operations of the plain definition, in the same order, and no
// path fuses a multiply with an add. (The AVX2 path's elementary functions and
// fsDistances take a product's exact rounding error, a·b − rounded(a·b), from one
// fused multiply-add, where the other paths compute the same value by Dekker's
// split.) Only speed differs. (Where NaNs of
// different sign or payload meet in one operation, the result is a NaN, but
// which input's payload it carries depends on operand order, which compilers
// may swap; that holds for the plain definitions too.)

#include <cstdint>
#include <string_view>

#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// An implementation of the kernel's run-time fast paths.
enum class KernelPath : std::uint8_t {
    scalar = 0,  ///< the plain definitions, one double at a time
    sse2 = 1,    ///< 128-bit lanes: every x86-64 processor
    avx2 = 2,    ///< 256-bit lanes, chosen at start-up where the processor has AVX2 and FMA
};

/// The path in use; at start-up the widest one this processor supports.
[[nodiscard]] P3_KERNEL_EXPORT KernelPath activeKernelPath() noexcept;

/// Whether this processor (and this build) can run `path`.
[[nodiscard]] P3_KERNEL_EXPORT bool isKernelPathSupported(KernelPath path) noexcept;

/// Makes `path` the one in use, for tests and measurements. Not synchronised with calls
/// running on other threads. Precondition: isKernelPathSupported(path).
P3_KERNEL_EXPORT void selectKernelPath(KernelPath path) noexcept;

/// "scalar", "sse2" or "avx2".
[[nodiscard]] P3_KERNEL_EXPORT std::string_view kernelPathName(KernelPath path) noexcept;

}  // namespace p3_kernel
