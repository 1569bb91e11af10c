/*
 * Chooses and dispatches the kernel's run-time paths. tableFor maps a path to its table, or to
 * nullptr where this build or processor cannot run it. A namespace-scope initialiser activates the
 * widest supported table, and selectKernelPath can switch later. Every run* wrapper and batch
 * entry point loads active_kernels on each call and calls through that table. The batch entry
 * points check span lengths, and for point batches overlap, before handing raw pointers and a
 * count to the table.
 */
#include "p3_kernel/kernel_paths.hpp"

#include <atomic>
#include <cstdint>

#include "kernel_table.hpp"
#include "p3_base/detail/precondition.hpp"
#include "p3_kernel/batch.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_kernel {
namespace detail {
namespace scalar {
namespace {

// Each scalar entry writes the plain definition's result through the output reference, as the
// table's signatures require.
void mul(const PGL4& a, const PGL4& b, PGL4& out) noexcept { out = mulPlain(a, b); }
void apply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept { out = applyPlain(m, v); }
void newtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter, InverseReport& out) noexcept {
    out = newtonSchulzPlain(m, delta, max_iter);
}
// A count of 0 writes nothing; element i of out depends only on element i of in.
void newtonSchulzBatch(const PGL4* in, double delta, std::uint32_t max_iter, InverseReport* out,
                       std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = newtonSchulzPlain(in[i], delta, max_iter);
}
void transformPoints(const PGL4& m, const HomVec4* in, HomVec4* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = applyPlain(m, in[i]);
}
void normalizePoints(const HomVec4* in, HomVec4* out, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = normalizePlain(in[i]);
}

}  // namespace

// Aggregate order must follow KernelTable's members: the path tag first, then the functions in
// declaration order.
constexpr KernelTable scalar_table = {
    KernelPath::scalar, mul, apply, newtonSchulz, newtonSchulzBatch, transformPoints, normalizePoints,
};

}  // namespace scalar

#if P3_X86_KERNEL_PATHS
namespace sse2 {
extern const KernelTable sse2_table;
}
namespace avx2 {
extern const KernelTable avx2_table;
void fsDistances(const HomVec4* a, const HomVec4* b, double* out, std::size_t count) noexcept;
}  // namespace avx2
#endif

namespace {

// A null result means unsupported; isKernelPathSupported and selectKernelPath both rely on it.
const KernelTable* tableFor(KernelPath path) noexcept {
    switch (path) {
        case KernelPath::scalar: return &scalar::scalar_table;
#if P3_X86_KERNEL_PATHS
        case KernelPath::sse2: return &sse2::sse2_table;
        // The AVX2 path also takes products' exact errors from fused multiply-adds.
        case KernelPath::avx2:
            // Tested on each call, so the answer reflects the processor running the code, not the
            // one the build targeted.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &avx2::avx2_table : nullptr;
#else
        case KernelPath::sse2:
        case KernelPath::avx2: return nullptr;
#endif
    }
    // Reached only for a value outside the three enumerators.
    return nullptr;
}

const KernelTable* widestTable() noexcept {
    // Widest first: avx2, then sse2; the scalar table is the fallback, so the result is never
    // null.
    for (const KernelPath path : {KernelPath::avx2, KernelPath::sse2}) {
        if (const KernelTable* table = tableFor(path)) return table;
    }
    return &scalar::scalar_table;
}

}  // namespace

// Constant-initialised, so that calls made while other translation units are
// still being initialised find a working table; upgraded to the widest path
// once this one's initialisation runs. All tables give the same bits.
namespace {

constinit std::atomic<const KernelTable*> active_kernels{&scalar::scalar_table};

}  // namespace

#if defined(__x86_64__)
// Written only by activate, true just when the active table's path is avx2.
constinit std::atomic<bool> avx2_active{false};
#endif

namespace {

// Every change of path goes through here, so active_kernels and avx2_active are always stored
// together.
void activate(const KernelTable* table) noexcept {
    active_kernels.store(table, std::memory_order_relaxed);
#if defined(__x86_64__)
    avx2_active.store(table->path == KernelPath::avx2, std::memory_order_relaxed);
#endif
}

[[maybe_unused]] const bool widest_selected = [] {
    activate(widestTable());
    return true;
}();
}  // namespace

const KernelTable& kernels() noexcept { return *active_kernels.load(std::memory_order_relaxed); }

// Each call reloads the active table, so a selectKernelPath between calls takes effect on the next
// one.
void runMul(const PGL4& a, const PGL4& b, PGL4& out) noexcept { kernels().mul(a, b, out); }
void runApply(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept { kernels().apply(m, v, out); }
void runNewtonSchulz(const PGL4& m, double delta, std::uint32_t max_iter, InverseReport& out) noexcept {
    kernels().newton_schulz(m, delta, max_iter, out);
}

}  // namespace detail

KernelPath activeKernelPath() noexcept { return detail::kernels().path; }

bool isKernelPathSupported(KernelPath path) noexcept { return detail::tableFor(path) != nullptr; }

void selectKernelPath(KernelPath path) noexcept {
    const detail::KernelTable* table = detail::tableFor(path);
    // Checked before activate, which reads table->path on x86-64.
    p3_base::detail::require(table != nullptr, "selectKernelPath: this processor or build cannot run that path");
    detail::activate(table);
}

std::string_view kernelPathName(KernelPath path) noexcept {
    switch (path) {
        case KernelPath::scalar: return "scalar";
        case KernelPath::sse2: return "sse2";
        case KernelPath::avx2: return "avx2";
    }
    return "unknown";
}

namespace {

// In place (the same first element) is fine: each point is read whole before its result is written. Any other
// overlap would feed results back in as inputs.
[[nodiscard]] bool overlapsPartly(std::span<const HomVec4> in, std::span<HomVec4> out) noexcept {
    // Empty spans share no bytes; equal start addresses are the in-place case allowed above.
    if (in.empty() || out.empty()) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(in.data());
    const auto b = reinterpret_cast<std::uintptr_t>(out.data());
    if (a == b) return false;
    // Half-open byte ranges intersect: with the input at byte 0 spanning 64 bytes and the output
    // starting at byte 32, out[0] shares memory with the input's second half.
    return a < b + out.size_bytes() && b < a + in.size_bytes();
}

}  // namespace

void transformPoints(const PGL4& m, std::span<const HomVec4> in, std::span<HomVec4> out) noexcept {
    // Both checks come before the table call, whose kernels receive only pointers and in.size().
    p3_base::detail::require(out.size() == in.size(), "transformPoints: the output span must be as long as the input");
    p3_base::detail::require(!overlapsPartly(in, out),
                             "transformPoints: the output overlaps the input without being the same span");
    detail::kernels().transform_points(m, in.data(), out.data(), in.size());
}

void normalizePoints(std::span<const HomVec4> in, std::span<HomVec4> out) noexcept {
    p3_base::detail::require(out.size() == in.size(), "normalizePoints: the output span must be as long as the input");
    p3_base::detail::require(!overlapsPartly(in, out),
                             "normalizePoints: the output overlaps the input without being the same span");
    detail::kernels().normalize_points(in.data(), out.data(), in.size());
}

void invertMatrices(std::span<const PGL4> in, double delta, std::uint32_t max_iter,
                    std::span<InverseReport> out) noexcept {
    // Inputs are PGL4 and outputs InverseReport, so no overlap check is made here.
    p3_base::detail::require(out.size() == in.size(), "invertMatrices: the output span must be as long as the input");
    detail::kernels().newton_schulz_batch(in.data(), delta, max_iter, out.data(), in.size());
}

void fsDistances(std::span<const HomVec4> a, std::span<const HomVec4> b, std::span<double> out) noexcept {
    p3_base::detail::require(a.size() == b.size() && out.size() == a.size(),
                             "fsDistances: both inputs and the output must have the same length");
#if P3_X86_KERNEL_PATHS
    // Four pairs at a time, with the arc cosine in vector registers; the scalar bits in every lane.
    if (detail::kernels().path == KernelPath::avx2) {
        detail::avx2::fsDistances(a.data(), b.data(), out.data(), a.size());
        return;
    }
#endif
    // The scalar and SSE2 paths, and builds without x86 paths, go pair by pair; empty spans write
    // nothing.
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = fsDistance(a[i], b[i]);
}

}  // namespace p3_kernel
