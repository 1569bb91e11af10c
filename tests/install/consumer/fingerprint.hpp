#pragma once
// Prints the bit patterns of kernel results computed from inputs the compiler
// cannot see, one line per value. Built once with the project's own flags and
// once as a consumer with -O3 -march=native and the compiler's default
// contraction setting: the two outputs must be identical, which holds only if
// the consumer's copy of the inline kernel code is not contracted into fused
// multiply-adds.

#include <bit>
#include <cstdint>
#include <cstdio>

#include <p3_kernel/builders.hpp>
#include <p3_kernel/fs_distance.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/operators.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_kernel/simd.hpp>

namespace fingerprint {

// A small generator whose values pass through a volatile, so nothing is folded.
class Inputs {
public:
    double next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        volatile double v = static_cast<double>(static_cast<std::int64_t>(state_ >> 11) % 2000001 - 1000000) / 4099.0;
        return v;
    }
    p3_kernel::HomVec4 point() { return {next(), next(), next(), next()}; }
    p3_kernel::PGL4 matrix() {
        p3_kernel::PGL4 m{};
        for (double& e : m.data) e = next();
        return m;
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

inline void line(const char* what, double v) {
    std::printf("%s %016llx\n", what, static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
}
inline void line(const char* what, float v) { std::printf("%s %08x\n", what, std::bit_cast<std::uint32_t>(v)); }
inline void line(const char* what, const p3_kernel::HomVec4& v) {
    line(what, v.x), line(what, v.y), line(what, v.z), line(what, v.w);
}
inline void line(const char* what, const p3_kernel::PGL4& m) {
    for (const double e : m.data) line(what, e);
}

inline void print() {
    using namespace p3_kernel;
    Inputs in;
    for (int round = 0; round < 8; ++round) {
        const HomVec4 a = in.point();
        const HomVec4 b = in.point();
        const PGL4 m = in.matrix();
        const PGL4 n = in.matrix();
        line("dot", a.dot(b));
        line("apply", m.apply(a));
        line("mul", mul(m, n));
        line("det", det(m));
        line("inverse", mul(m, transpose(m)).inverse(in.next() * 1e-6, 12));
        line("resonance", computeResonance(m));
        line("projector", computeProjector(m, 1e-8));
        line("deformed", deformedTensorProduct(m, n, in.next()));
        line("translate", pglTranslate(a.x, a.y, a.z).apply(b));
        line("cordic", cordicInvSqrt(in.next() * in.next()));
        line("fs", fsDistance(a, b));
        const auto v =
            f32x4(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), static_cast<float>(a.w));
        const auto w =
            f32x4(static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z), static_cast<float>(b.w));
        line("dot4", simdDot4(v, w));
    }
}

}  // namespace fingerprint
