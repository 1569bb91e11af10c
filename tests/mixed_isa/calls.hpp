#pragma once
// Every inline function of the kernel's public headers, called once. In an unnamed namespace: each unit of the
// mixed program has its own caller, compiled with its own flags, while the callees are the inline functions the
// linker keeps one copy of.

#include <array>
#include <cstdint>

#include <p3_kernel/builders.hpp>
#include <p3_kernel/camera.hpp>
#include <p3_kernel/hom_vec4.hpp>
#include <p3_kernel/math.hpp>
#include <p3_kernel/operators.hpp>
#include <p3_kernel/pgl4.hpp>
#include <p3_kernel/simd.hpp>

namespace {

// Summed bit patterns of the results: the program prints the same number from each unit.
std::uint64_t exerciseKernel(const std::array<double, 16>& entries, double t) {
    using namespace p3_kernel;
    std::uint64_t acc = 0;
    const auto add = [&acc](double v) { acc = acc * 31 + __builtin_bit_cast(std::uint64_t, v); };
    const auto addVec = [&add](const HomVec4& v) { add(v.x), add(v.y), add(v.z), add(v.w); };
    const auto addMat = [&add](const PGL4& m) {
        for (const double e : m.data) add(e);
    };

    const HomVec4 a = HomVec4::init(entries[0], entries[1], entries[2], entries[3]);
    const HomVec4 b = HomVec4::fromCartesian(entries[4], entries[5], t);
    PGL4 m = PGL4::init(entries);
    const PGL4 r = PGL4::fromRowMajor(
        {{{entries[0], t, 0.0, 1.0}, {0.5, 1.0, t, 0.0}, {t, 0.0, 2.0, 0.25}, {0.0, 1.0, 0.0, 3.0}}});
    m.set(0, 1, m.get(1, 0) + t);
    add(a.dot(b)), add(dot(a, b));
    addVec(a.normalize()), addVec(-a);
    add(static_cast<double>(a.pickBestCard()));
    add(a == b ? 1.0 : 0.0), add(isSamePoint(a, b, 1e-9) ? 1.0 : 0.0), add(isAntipodalTo(a, b, 1e-9) ? 1.0 : 0.0);
    addVec(m.apply(a)), addVec(m * b);
    addMat(m.transpose()), addMat(transpose(r));
    add(m.det()), add(det(r));
    addMat(mul(m, r)), addMat(m * r), addMat(-m), addMat(PGL4::identity());
    addMat(r.inverse(1e-9, 20));
    const InverseReport report = r.inverseWithReport(1e-9, 20);
    addMat(report.inverse), add(report.iterations), add(report == report ? 1.0 : 0.0), add(m == r ? 1.0 : 0.0);
    addMat(computeResonance(m)), addMat(computeProjector(r, 1e-8)), addMat(deformedTensorProduct(m, r, t));
    addMat(pglTranslate(t, 1.0, 2.0)), addMat(pglScale(t, 2.0, 3.0));
    addVec(eyePoint(r));
    add(cordicInvSqrt(entries[7]));
    addMat(pglRotateZ(t));
    add(math::sin(entries[8] * 1e6)), add(math::cos(t)), add(math::tan(t)), add(math::acos(t));
    add(math::pow(entries[9], -0.25));
    const F32x4 v = f32x4(static_cast<float>(t), 1.0f, 2.0f, 3.0f);
    add(static_cast<double>(simdDot4(v, v)));
    return acc;
}

}  // namespace
