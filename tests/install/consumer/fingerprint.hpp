#pragma once
// Prints the bit patterns of kernel results computed from inputs the compiler
// cannot see, one line per value. Built once with the project's own flags and
// again by consumers with flags p3 does not control (every instruction of the
// machine with the compiler's default contraction, -ffp-contract=fast,
// -ffast-math): the outputs must be identical.
//
// This file is itself compiled with those flags, so it does no arithmetic of its
// own that such a flag could change: inputs are made from their bits, scaled only
// by powers of two, and NaN is recognised from its bits.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include <p3_kernel/batch.hpp>
#include <p3_kernel/builders.hpp>
#include <p3_kernel/camera.hpp>
#include <p3_kernel/fs_distance.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/isometries.hpp>
#include <p3_kernel/math.hpp>
#include <p3_kernel/operators.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_kernel/simd.hpp>

namespace fingerprint {

// A small generator whose values pass through a volatile, so nothing is folded.
class Inputs {
public:
    // A double with all 52 fraction bits random, a random sign and a binary exponent in [-8, 8], made from its
    // bits: products of such values need rounding, so a fused multiply-add would show.
    double next() {
        const std::uint64_t fraction = step() >> 12;
        const std::uint64_t r = step();
        const std::uint64_t exponent = 1023 - 8 + (r >> 59) % 17;
        volatile double v = std::bit_cast<double>(((r >> 58) & 1) << 63 | exponent << 52 | fraction);
        return v;
    }
    // Mostly ordinary values; every few draws one that takes an edge of the arithmetic.
    double nextWithSpecials() {
        static constexpr std::array<std::uint64_t, 8> specials = {
            0x8000000000000000ull,  // -0
            0x7ff0000000000000ull,  // +inf
            0xfff0000000000000ull,  // -inf
            0x7ff8000000000000ull,  // NaN
            0x0000000000000001ull,  // the smallest subnormal
            0x000fffffffffffffull,  // the largest subnormal
            0x7fefffffffffffffull,  // the largest double
            0x5fe0000000000000ull,  // 2^511, whose square is still finite
        };
        const double v = next();
        if ((state_ >> 20) % 5 != 0) return v;
        volatile double special = std::bit_cast<double>(specials[(state_ >> 40) % specials.size()]);
        return special;
    }
    p3_kernel::HomVec4 point(bool specials) {
        return specials
                   ? p3_kernel::HomVec4{nextWithSpecials(), nextWithSpecials(), nextWithSpecials(), nextWithSpecials()}
                   : p3_kernel::HomVec4{next(), next(), next(), next()};
    }
    p3_kernel::PGL4 matrix(bool specials) {
        p3_kernel::PGL4 m{};
        for (double& e : m.data) e = specials ? nextWithSpecials() : next();
        return m;
    }

private:
    std::uint64_t step() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_;
    }
    std::uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// Every NaN prints alike: which operand's payload survives is not part of the kernel's contract.
inline void line(const char* what, double v) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    const bool is_nan = (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (bits & 0x000fffffffffffffull);
    if (is_nan) {
        std::printf("%s nan\n", what);
        return;
    }
    std::printf("%s %016llx\n", what, static_cast<unsigned long long>(bits));
}
inline void line(const char* what, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu)) {
        std::printf("%s nan\n", what);
        return;
    }
    std::printf("%s %08x\n", what, bits);
}
inline void line(const char* what, const p3_kernel::HomVec4& v) {
    line(what, v.x), line(what, v.y), line(what, v.z), line(what, v.w);
}
inline void line(const char* what, const p3_kernel::PGL4& m) {
    for (const double e : m.data) line(what, e);
}
inline void line(const char* what, std::uint64_t n) {
    std::printf("%s %llu\n", what, static_cast<unsigned long long>(n));
}

// Values the consumer's compiler computes while compiling: constant evaluation must give the same bits.
inline constexpr p3_kernel::RowMajor4x4 awkward = {
    {{0.1, 1e16, -1e16, 0.3}, {1.0 / 3.0, 2.5, -0.7, 1e-3}, {7.0, -1.0 / 7.0, 0.2, 1e8}, {0.5, 0.25, 3.3, -2.2}}};

inline void printConstants() {
    using namespace p3_kernel;
    constexpr PGL4 a = PGL4::fromRowMajor(awkward);
    constexpr PGL4 product = a * transpose(a);
    constexpr HomVec4 applied = a * HomVec4::init(0.1, 0.2, 0.3, 0.7);
    constexpr double determinant = det(a);
    constexpr InverseReport inverse = mul(a, transpose(a)).inverseWithReport(1e-9, 30);
    constexpr double cordic = cordicInvSqrt(0.3);
    constexpr PGL4 deformed = deformedTensorProduct(a, product, 0.1);
    constexpr PGL4 projector = computeProjector(computeResonance(a), 1e-8);
    constexpr HomVec4 eye = eyePoint(a);
    constexpr double dotted = HomVec4::init(0.1, 1e16, -1e16, 0.3).dot(HomVec4::init(0.7, 1.0, 1.0, 1.0 / 3.0));
    constexpr PGL4 rotation = pglRotateZ(0.473);
    constexpr double elementary[] = {math::sin(1e22), math::cos(0.7), math::tan(1.5), math::acos(0.8125),
                                     math::pow(13.0, -0.25)};
    line("constant product", product);
    line("constant apply", applied);
    line("constant det", determinant);
    line("constant inverse", inverse.inverse);
    line("constant iterations", std::uint64_t{inverse.iterations});
    line("constant cordic", cordic);
    line("constant deformed", deformed);
    line("constant projector", projector);
    line("constant dot", dotted);
    line("constant eyePoint", eye);
    line("constant rotateZ", rotation);
    for (const double e : elementary) line("constant elementary", e);
}

inline void print() {
    using namespace p3_kernel;
    printConstants();
    Inputs in;
    for (int round = 0; round < 24; ++round) {
        const bool specials = round >= 8;
        const HomVec4 a = in.point(specials);
        const HomVec4 b = in.point(specials);
        const PGL4 m = in.matrix(specials);
        const PGL4 n = in.matrix(specials);
        line("dot", a.dot(b));
        line("norm", a.norm());
        line("normalize", a.normalize());
        const auto c = a.cartesian3();
        line("cartesian3", c[0]), line("cartesian3", c[1]), line("cartesian3", c[2]);
        line("same point", std::uint64_t{a.isSamePoint(b, 1e-9)});
        line("card", std::uint64_t{static_cast<std::uint8_t>(a.pickBestCard())});
        line("negate", -a);
        line("apply", m * a);
        line("mul", m * n);
        line("det", det(m));
        line("normalizeDet", m.normalizeDet());
        const InverseReport inverse = mul(m, transpose(m)).inverseWithReport(in.next() / 1048576.0, 12);
        line("inverse", inverse.inverse);
        line("inverse iterations", std::uint64_t{inverse.iterations});
        line("resonance", computeResonance(m));
        line("projector", computeProjector(m, 1e-8));
        line("deformed", deformedTensorProduct(m, n, in.next()));
        line("translate", pglTranslate(a.x, a.y, a.z).apply(b));
        line("rotate", pglRotateZ(b.x));
        line("eyePoint", eyePoint(m));
        line("lookAt", pglLookAt(a, b, -n.apply(a)));
        line("rotate axis", pglRotate(a.x, a.y, a.z, b.w));
        line("translate elliptic", pglTranslateElliptic(b.x, b.y, b.z, a.w));
        line("perspective", pglPerspective(a.x, b.y, a.z, b.w));
        line("cordic", cordicInvSqrt(in.nextWithSpecials() * in.next()));
        line("fs", fsDistance(a, b));
        line("weight", wFromDistance(a.x, R_VOLDAN_KM * 1000.0));
        line("distance", sFromW(b.y / 1048576.0, R_VOLDAN_KM * 1000.0));
        line("sin", math::sin(a.x * 1e3));
        line("cos", math::cos(b.z));
        line("tan", math::tan(a.w));
        line("acos", math::acos(b.x / 1048576.0));
        line("pow", math::pow(std::fabs(a.y), b.w));
        const std::array<HomVec4, 3> points = {a, b, -a};
        std::array<HomVec4, 3> moved{};
        transformPoints(n, points, moved);
        for (const HomVec4& p : moved) line("transformPoints", p);
        normalizePoints(moved, moved);
        for (const HomVec4& p : moved) line("normalizePoints", p);
        const auto v =
            f32x4(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), static_cast<float>(a.w));
        const auto w =
            f32x4(static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z), static_cast<float>(b.w));
        line("dot4", simdDot4(v, w));
        const F32x4 normalized = simdNormalize3(v);
        for (int k = 0; k < 4; ++k) line("normalize3", normalized[k]);
    }
}

}  // namespace fingerprint
