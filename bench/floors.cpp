// The floors under the goals: the least code that computes the defined results
// on this processor, measured with the harness the operations use, so that a
// goal p3 misses shows whether anything could meet it.
//
// Compiled for the x86-64 baseline like p3_bench.cpp; only the functions marked
// for AVX2 use it, and p3_bench calls them only where the processor has it.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_bench {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;

namespace {

using v4d = double __attribute__((vector_size(32)));
using v2d = double __attribute__((vector_size(16)));

// Lane r of the result is 0.0 + a(r,0)·v0 + a(r,1)·v1 + a(r,2)·v2 + a(r,3)·v3: the defined sum, with the
// fewest operations 256-bit registers allow (four multiplies, four adds, broadcasts from memory).
[[gnu::target("avx2"), gnu::always_inline]] inline v4d load(const double* p) noexcept {
    v4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

struct Columns {
    v4d c[4];
};

[[gnu::target("avx2"), gnu::always_inline]] inline Columns columns(const PGL4& a) noexcept {
    return {{load(&a.data[0]), load(&a.data[4]), load(&a.data[8]), load(&a.data[12])}};
}

[[gnu::target("avx2"), gnu::always_inline]] inline v4d columnAvx2(const Columns& a, const double* v) noexcept {
    v4d sum = v4d{0.0, 0.0, 0.0, 0.0} + a.c[0] * v4d{v[0], v[0], v[0], v[0]};
    sum = sum + a.c[1] * v4d{v[1], v[1], v[1], v[1]};
    sum = sum + a.c[2] * v4d{v[2], v[2], v[2], v[2]};
    return sum + a.c[3] * v4d{v[3], v[3], v[3], v[3]};
}

// a's columns are loaded once, before any result is stored (the result may not overlap them).
[[gnu::target("avx2"), gnu::always_inline]] inline void mulAvx2(const PGL4& a, const PGL4& b, PGL4& out) noexcept {
    const Columns ac = columns(a);
    for (std::size_t c = 0; c < 4; ++c) {
        const v4d r = columnAvx2(ac, &b.data[c * 4]);
        __builtin_memcpy(&out.data[c * 4], &r, sizeof r);
    }
}

}  // namespace

// ---- Behind one call ----------------------------------------------------------------------------------------

[[gnu::target("avx2"), gnu::noinline]] void floorMulAvx2Call(const PGL4& a, const PGL4& b, PGL4& out) noexcept {
    mulAvx2(a, b, out);
}

[[gnu::target("avx2"), gnu::noinline]] void floorApplyAvx2Call(const PGL4& m, const HomVec4& v, HomVec4& out) noexcept {
    const double in[4] = {v.x, v.y, v.z, v.w};
    const v4d r = columnAvx2(columns(m), in);
    __builtin_memcpy(&out, &r, sizeof r);
}

// ---- The inverse's products at full throughput ---------------------------------------------------------------

// `products[i]` independent products for matrix i: the products an iteration count asks for, with no wait
// on any of them. No chain of the iteration can run faster than its products do here.
[[gnu::target("avx2")]] void floorInverseProducts(const PGL4* a, const std::size_t* products, PGL4* out,
                                                  std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < products[i]; ++k) {
            mulAvx2(a[i], a[(i + 1) % count], out[i]);
            // Every product is computed and stored: none can be hoisted out of the loop.
            asm volatile("" : : : "memory");
        }
    }
}

// Everything one matrix's iteration computes, `iterations[i]` steps for matrix i, with no step waiting
// on the one before: the start (M_δ, its sum of squares in storage order, sixteen divisions, the first
// residual product), then per step 2·I − M_δ·X, the product X·T, the residual product M_δ·X without
// its leading 0.0 and the residual test, each operand's entries broadcast from memory. The chains of
// the real iteration cannot run faster than this.
[[gnu::target("avx2")]] void floorInverseIterations(const PGL4* m, const std::size_t* iterations, double delta,
                                                    PGL4* out, std::size_t count) noexcept {
    const v4d two_i[4] = {v4d{2.0, 0.0, 0.0, 0.0}, v4d{0.0, 2.0, 0.0, 0.0}, v4d{0.0, 0.0, 2.0, 0.0},
                          v4d{0.0, 0.0, 0.0, 2.0}};
    const v4d i4[4] = {v4d{1.0, 0.0, 0.0, 0.0}, v4d{0.0, 1.0, 0.0, 0.0}, v4d{0.0, 0.0, 1.0, 0.0},
                       v4d{0.0, 0.0, 0.0, 1.0}};
    using v4l = long long __attribute__((vector_size(32)));
    const v4l magnitude = ~v4l{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    for (std::size_t i = 0; i < count; ++i) {
        PGL4 mr = m[i];
        for (std::size_t d = 0; d < 4; ++d) mr.data[d * 5] = mr.data[d * 5] + delta;
        double norm_sq = 0.0;
        for (const double e : mr.data) norm_sq += e * e;
        alignas(32) PGL4 xt;  // Xᵀ, whose entries the product X·T broadcasts
        for (std::size_t c = 0; c < 4; ++c) {
            const v2d lo = v2d{mr.data[c * 4], mr.data[c * 4 + 1]} / v2d{norm_sq, norm_sq};
            const v2d hi = v2d{mr.data[c * 4 + 2], mr.data[c * 4 + 3]} / v2d{norm_sq, norm_sq};
            const v4d column = {lo[0], lo[1], hi[0], hi[1]};
            __builtin_memcpy(&xt.data[c * 4], &column, sizeof column);
        }
        v4d mxt[4];
        for (std::size_t j = 0; j < 4; ++j) {
            v4d sum = load(&xt.data[0]) * v4d{mr.data[j], mr.data[j], mr.data[j], mr.data[j]};
            for (std::size_t k = 1; k < 4; ++k) {
                const double e = mr.data[k * 4 + j];
                sum = sum + load(&xt.data[k * 4]) * v4d{e, e, e, e};
            }
            mxt[j] = sum;
        }
        v4l reached = {0, 0, 0, 0};
        for (std::size_t step = 0; step < iterations[i]; ++step) {
            // The same inputs each step, which the compiler must treat as new: nothing is hoisted, and
            // no step waits on another.
            asm volatile("" : "+m"(xt), "+m"(mr));
            for (v4d& v : mxt) asm volatile("" : "+x"(v));
            v4d tt[4];
            for (std::size_t c = 0; c < 4; ++c) tt[c] = two_i[c] - mxt[c];
            v4d next[4];
            for (std::size_t j = 0; j < 4; ++j) {
                const double* v = &xt.data[j * 4];
                v4d sum = v4d{0.0, 0.0, 0.0, 0.0} + tt[0] * v4d{v[0], v[0], v[0], v[0]};
                for (std::size_t k = 1; k < 4; ++k) sum = sum + tt[k] * v4d{v[k], v[k], v[k], v[k]};
                next[j] = sum;
            }
            for (std::size_t j = 0; j < 4; ++j) {
                v4d sum = next[0] * v4d{mr.data[j], mr.data[j], mr.data[j], mr.data[j]};
                for (std::size_t k = 1; k < 4; ++k) {
                    const double e = mr.data[k * 4 + j];
                    sum = sum + next[k] * v4d{e, e, e, e};
                }
                const v4d d = sum - i4[j];
                reached = reached | (reinterpret_cast<v4d>(reinterpret_cast<v4l>(d) & magnitude) >=
                                     v4d{1e-12, 1e-12, 1e-12, 1e-12});
            }
            for (v4d& v : next) asm volatile("" : : "x"(v));
        }
        asm volatile("" : : "x"(reached));
        out[i] = xt;
    }
}

}  // namespace p3_bench
