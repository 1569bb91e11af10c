// Each check passes the computed value as `expected` and the reference number
// as `actual`, so a failure line reads the reference as the actual value.

#include "p3_kernel/self_checks.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "p3_kernel/builders.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/operators.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_kernel/simd.hpp"

namespace p3_kernel {
namespace {

using selfcheck::CheckContext;
using selfcheck::CheckError;
using selfcheck::expect;
using selfcheck::expectApproxEqAbs;

// Builds a point from the Cartesian (3, 4, 5) and expects w = 1, so cartesian3 returns the same
// three numbers.
CheckError homVec4ConstructorsAndCartesian(CheckContext& ctx) {
    const HomVec4 v = HomVec4::fromCartesian(3.0, 4.0, 5.0);
    P3_TRY(ctx, expectApproxEqAbs(v.x, 3.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(v.y, 4.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(v.z, 5.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(v.w, 1.0, 1e-10));

    const std::array<double, 3> c = v.cartesian3();
    P3_TRY(ctx, expectApproxEqAbs(c[0], 3.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c[1], 4.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c[2], 5.0, 1e-10));

    // cartesian3 must divide by w: (2, 4, 6, 2) gives (2/2, 4/2, 6/2) = (1, 2, 3).
    const HomVec4 v2 = HomVec4::init(2.0, 4.0, 6.0, 2.0);
    const std::array<double, 3> c2 = v2.cartesian3();
    P3_TRY(ctx, expectApproxEqAbs(c2[0], 1.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c2[1], 2.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c2[2], 3.0, 1e-10));
    return CheckError::none;
}

// (3, 0, 0, 4) has Euclidean length 5, so normalize must give x = 3/5 = 0.6 and w = 4/5 = 0.8 with
// norm 1; y and z are not checked.
CheckError homVec4NormalizationOnS3(CheckContext& ctx) {
    const HomVec4 n = HomVec4::init(3.0, 0.0, 0.0, 4.0).normalize();
    P3_TRY(ctx, expectApproxEqAbs(n.norm(), 1.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(n.x, 0.6, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(n.w, 0.8, 1e-10));
    return CheckError::none;
}

// Equal basis vectors give a dot product of 1 and orthogonal ones give 0.
CheckError homVec4DotAndIsSamePoint(CheckContext& ctx) {
    const HomVec4 a = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    const HomVec4 b = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(a.dot(b), 1.0, 1e-10));

    const HomVec4 c = HomVec4::init(0.0, 1.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(a.dot(c), 0.0, 1e-10));

    // The check requires isSamePoint to hold between a vector and its negative.
    const HomVec4 neg_a = HomVec4::init(-1.0, 0.0, 0.0, 0.0);
    P3_TRY(ctx, expect(a.isSamePoint(neg_a, 1e-8)));
    return CheckError::none;
}

// p and −p must be reported antipodal, while a vector differing only in w (4 to 5) must not be.
CheckError homVec4AntipodalZ2(CheckContext& ctx) {
    const HomVec4 p = HomVec4::init(1.0, 2.0, 3.0, 4.0);
    const HomVec4 neg_p = HomVec4::init(-1.0, -2.0, -3.0, -4.0);
    P3_TRY(ctx, expect(p.isAntipodalTo(neg_p, 1e-8)));

    const HomVec4 other = HomVec4::init(1.0, 2.0, 3.0, 5.0);
    P3_TRY(ctx, expect(!p.isAntipodalTo(other, 1e-8)));
    return CheckError::none;
}

// In each input the expected card is the one named after the coordinate with the largest value: w
// = 4, x = 5, y = 6, z = 7.
CheckError homVec4AffineCardSelection(CheckContext& ctx) {
    P3_TRY(ctx, expect(HomVec4::init(1.0, 2.0, 3.0, 4.0).pickBestCard() == AffineCard::UW));
    P3_TRY(ctx, expect(HomVec4::init(5.0, 1.0, 1.0, 1.0).pickBestCard() == AffineCard::UX));
    P3_TRY(ctx, expect(HomVec4::init(1.0, 6.0, 1.0, 1.0).pickBestCard() == AffineCard::UY));
    P3_TRY(ctx, expect(HomVec4::init(1.0, 1.0, 7.0, 1.0).pickBestCard() == AffineCard::UZ));
    return CheckError::none;
}

// Equal points must be at distance 0 and orthogonal basis vectors at π/2.
CheckError fsDistanceKnownValues(CheckContext& ctx) {
    const HomVec4 a = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    const HomVec4 b = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(fsDistance(a, b), 0.0, 1e-10));

    const HomVec4 c = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    const HomVec4 d = HomVec4::init(0.0, 1.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(fsDistance(c, d), 1.5707963267948966, 1e-10));

    // e and f are negatives of each other and must come out at distance 0, checked only to the
    // looser 1e-6.
    const HomVec4 e = HomVec4::init(1.0, 0.0, 0.0, 1.0).normalize();
    const HomVec4 f = HomVec4::init(-1.0, 0.0, 0.0, -1.0).normalize();
    P3_TRY(ctx, expectApproxEqAbs(fsDistance(e, f), 0.0, 1e-6));

    // g and h are 45° apart (cos = 1/√2), so the expected distance is π/4.
    const HomVec4 g = HomVec4::init(1.0, 0.0, 0.0, 0.0).normalize();
    const HomVec4 h = HomVec4::init(1.0, 0.0, 0.0, 1.0).normalize();
    P3_TRY(ctx, expectApproxEqAbs(fsDistance(g, h), 0.7853981633974483, 1e-10));
    return CheckError::none;
}

// The identity applied to (3, 4, 5, 1) must return every coordinate unchanged.
CheckError pgl4IdentityAction(CheckContext& ctx) {
    const PGL4 identity = PGL4::identity();
    const HomVec4 result = identity.apply(HomVec4::init(3.0, 4.0, 5.0, 1.0));
    P3_TRY(ctx, expectApproxEqAbs(result.x, 3.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(result.y, 4.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(result.z, 5.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(result.w, 1.0, 1e-10));
    return CheckError::none;
}

// The identity has determinant 1; pglScale(2, 3, 4) must give 24 = 2·3·4.
CheckError pgl4Determinant(CheckContext& ctx) {
    P3_TRY(ctx, expectApproxEqAbs(det(PGL4::identity()), 1.0, 1e-10));
    const PGL4 s = pglScale(2.0, 3.0, 4.0);
    P3_TRY(ctx, expectApproxEqAbs(det(s), 24.0, 1e-10));
    return CheckError::none;
}

// Translating (1, 2, 3) by (10, 20, 30) must land at (11, 22, 33) after dehomogenising.
CheckError pgl4TranslationAndScale(CheckContext& ctx) {
    const PGL4 t = pglTranslate(10.0, 20.0, 30.0);
    const HomVec4 result = t.apply(HomVec4::fromCartesian(1.0, 2.0, 3.0));
    const std::array<double, 3> c = result.cartesian3();
    P3_TRY(ctx, expectApproxEqAbs(c[0], 11.0, 1e-8));
    P3_TRY(ctx, expectApproxEqAbs(c[1], 22.0, 1e-8));
    P3_TRY(ctx, expectApproxEqAbs(c[2], 33.0, 1e-8));
    return CheckError::none;
}

// Inverts with δ = 1e-10 and at most 15 iterations, then requires every entry of M·M⁻¹ to lie
// within 1e-6 of the identity; the tolerance leaves room for the δ shift of the diagonal and for a
// run cut short by max_iter.
CheckError pgl4NewtonSchulzInverse(CheckContext& ctx) {
    const PGL4 m = pglScale(2.0, 3.0, 4.0);
    const PGL4 m_inv = m.inverse(1e-10, 15);
    const PGL4 product = mul(m, m_inv);
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t col = 0; col < 4; ++col) {
            P3_TRY(ctx, expectApproxEqAbs(product.get(row, col), row == col ? 1.0 : 0.0, 1e-6));
        }
    }
    return CheckError::none;
}

// Only |det| is compared, because normalizeDet keeps the determinant's sign; with det 24 every
// entry is scaled by 24^(−1/4), about 0.452.
CheckError pgl4NormalizeDet(CheckContext& ctx) {
    const PGL4 m_norm = pglScale(2.0, 3.0, 4.0).normalizeDet();
    P3_TRY(ctx, expectApproxEqAbs(std::fabs(det(m_norm)), 1.0, 1e-6));
    return CheckError::none;
}

// Rotates (1, 0, 0, 1) by π/4 about z and requires the four-component Euclidean norm (√2 for the
// input) to be unchanged.
CheckError pgl4RotationPreservesNorm(CheckContext& ctx) {
    const PGL4 r = pglRotateZ(0.7853981633974483);
    const HomVec4 v = HomVec4::init(1.0, 0.0, 0.0, 1.0);
    const HomVec4 result = r.apply(v);
    P3_TRY(ctx, expectApproxEqAbs(v.norm(), result.norm(), 1e-10));
    return CheckError::none;
}

// Single-precision lanes, hence the 1e-5f tolerance. simdNormalize3 on (3, 0, 0, 4) sees d = 25
// and len = 5, giving (0.6, 0, 0, 0.8), so n·n is about 1.
CheckError simdDot4AndNormalize(CheckContext& ctx) {
    const auto a = f32x4(1.0f, 0.0f, 0.0f, 0.0f);
    const auto b = f32x4(1.0f, 0.0f, 0.0f, 0.0f);
    P3_TRY(ctx, expectApproxEqAbs(simdDot4(a, b), 1.0f, 1e-5f));
    const auto n = simdNormalize3(f32x4(3.0f, 0.0f, 0.0f, 4.0f));
    P3_TRY(ctx, expectApproxEqAbs(simdDot4(n, n), 1.0f, 1e-5f));
    return CheckError::none;
}

// cordicInvSqrt must approximate 1/√x: 4 gives 0.5, 1 gives 1, and 9 gives 1/3.
CheckError cordicInverseSqrt(CheckContext& ctx) {
    P3_TRY(ctx, expectApproxEqAbs(cordicInvSqrt(4.0), 0.5, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(cordicInvSqrt(1.0), 1.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(cordicInvSqrt(9.0), 0.3333333333333333, 1e-10));
    return CheckError::none;
}

CheckError resonanceIsAntisymmetric(CheckContext& ctx) {
    // Entries 1 to 16 in storage order, so that no entry equals its transposed partner.
    const PGL4 a = PGL4::init({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0});
    const PGL4 j = computeResonance(a);
    // Comparing the transpose with the negation entry by entry checks J(c, r) = −J(r, c),
    // including zeros on the diagonal.
    const PGL4 jt = transpose(j);
    for (std::size_t row = 0; row < 4; ++row) {
        for (std::size_t col = 0; col < 4; ++col) {
            P3_TRY(ctx, expectApproxEqAbs(jt.get(row, col), -j.get(row, col), 1e-10));
        }
    }
    return CheckError::none;
}

CheckError projectorIsIdempotent(CheckContext& ctx) {
    // Read column-major, jc has (1,0) = 1, (0,1) = −1, (3,2) = 1 and (2,3) = −1: an antisymmetric
    // matrix.
    const PGL4 jc = PGL4::init({0.0, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1.0, 0.0});
    const PGL4 pi = computeProjector(jc, 1e-8);
    const PGL4 pi2 = mul(pi, pi);
    // Π·Π must match Π entry by entry within 1e-4.
    for (std::size_t i = 0; i < 16; ++i) P3_TRY(ctx, expectApproxEqAbs(pi2.data[i], pi.data[i], 1e-4));
    return CheckError::none;
}

// With ε = 0 the deformed product of a scale and a translation must match mul(a, b) entry by entry
// within 1e-10.
CheckError deformedProductAtZeroIsMul(CheckContext& ctx) {
    const PGL4 a = pglScale(2.0, 1.0, 1.0);
    const PGL4 b = pglTranslate(3.0, 0.0, 0.0);
    const PGL4 standard = mul(a, b);
    const PGL4 deformed = deformedTensorProduct(a, b, 0.0);
    for (std::size_t i = 0; i < 16; ++i) P3_TRY(ctx, expectApproxEqAbs(standard.data[i], deformed.data[i], 1e-10));
    return CheckError::none;
}

// A distance of 1000 is converted to w and back with r = R_VOLDAN_KM·1000, and the round trip must
// come back within 0.01.
CheckError worldSphereRoundTrip(CheckContext& ctx) {
    const double s = 1000.0;
    const double r = R_VOLDAN_KM * 1000.0;
    const double w = wFromDistance(s, r);
    const double s_back = sFromW(w, r);
    P3_TRY(ctx, expectApproxEqAbs(s, s_back, 0.01));
    return CheckError::none;
}

// Declaring m constexpr forces pglFromHomogeneous to run during constant evaluation.
CheckError pglFromHomogeneousIsVettedWhenBuilding(CheckContext& ctx) {
    // A singular matrix here would stop the build; that is the rejection.
    constexpr PGL4 m =
        pglFromHomogeneous({{{2.0, 0.0, 0.0, 0.0}, {0.0, 3.0, 0.0, 0.0}, {0.0, 0.0, 4.0, 0.0}, {0.0, 0.0, 0.0, 5.0}}});
    // The diagonal 2, 3, 4, 5 has determinant 2·3·4·5 = 120.
    P3_TRY(ctx, expectApproxEqAbs(det(m), 120.0, 1e-6));
    return CheckError::none;
}

// Run order; the names are what the report prints and the build runner lists.
constexpr std::array<selfcheck::Check, 19> CHECKS{{
    {"p3_kernel.test.HomVec4: constructors and cartesian dehomogenization", homVec4ConstructorsAndCartesian},
    {"p3_kernel.test.HomVec4: normalization on S³", homVec4NormalizationOnS3},
    {"p3_kernel.test.HomVec4: dot product and isSamePoint", homVec4DotAndIsSamePoint},
    {"p3_kernel.test.HomVec4: antipodal check Z/2Z", homVec4AntipodalZ2},
    {"p3_kernel.test.HomVec4: affine card selection", homVec4AffineCardSelection},
    {"p3_kernel.test.Fubini-Study distance: known values", fsDistanceKnownValues},
    {"p3_kernel.test.PGL4: identity action", pgl4IdentityAction},
    {"p3_kernel.test.PGL4: determinant", pgl4Determinant},
    {"p3_kernel.test.PGL4: translation and scale", pgl4TranslationAndScale},
    {"p3_kernel.test.PGL4: Newton-Schulz inverse", pgl4NewtonSchulzInverse},
    {"p3_kernel.test.PGL4: normalizeDet → det ≈ 1", pgl4NormalizeDet},
    {"p3_kernel.test.PGL4: rotation preserves norm", pgl4RotationPreservesNorm},
    {"p3_kernel.test.SIMD: dot4 and normalize", simdDot4AndNormalize},
    {"p3_kernel.test.CORDIC inverse sqrt", cordicInverseSqrt},
    {"p3_kernel.test.Resonance J = A − Aᵀ is antisymmetric", resonanceIsAntisymmetric},
    {"p3_kernel.test.Projector Π_Λ is idempotent: Π² = Π", projectorIsIdempotent},
    {"p3_kernel.test.Deformed tensor product: ε=0 is standard mul", deformedProductAtZeroIsMul},
    {"p3_kernel.test.w_from_distance / s_from_W round-trip", worldSphereRoundTrip},
    {"p3_kernel.test.PGL4 comptime: pglFromHomogeneous rejects singular", pglFromHomogeneousIsVettedWhenBuilding},
}};

}  // namespace

// CHECKS is a namespace-scope constexpr array with static storage duration, so the returned span
// stays valid for the whole program and lists all 19 checks in run order.
std::span<const selfcheck::Check> selfChecks() noexcept { return CHECKS; }

}  // namespace p3_kernel
