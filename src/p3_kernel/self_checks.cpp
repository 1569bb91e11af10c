// Each check passes the computed value as `expected` and the reference number
// as `actual`, so a failure line reads the reference as the actual value.

#include "p3_kernel/self_checks.hpp"

#include <array>

#include "p3_kernel/hom_vec4.hpp"

namespace p3_kernel {
namespace {

using selfcheck::CheckContext;
using selfcheck::CheckError;
using selfcheck::expect;
using selfcheck::expectApproxEqAbs;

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

    const HomVec4 v2 = HomVec4::init(2.0, 4.0, 6.0, 2.0);
    const std::array<double, 3> c2 = v2.cartesian3();
    P3_TRY(ctx, expectApproxEqAbs(c2[0], 1.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c2[1], 2.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(c2[2], 3.0, 1e-10));
    return CheckError::none;
}

CheckError homVec4NormalizationOnS3(CheckContext& ctx) {
    const HomVec4 n = HomVec4::init(3.0, 0.0, 0.0, 4.0).normalize();
    P3_TRY(ctx, expectApproxEqAbs(n.norm(), 1.0, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(n.x, 0.6, 1e-10));
    P3_TRY(ctx, expectApproxEqAbs(n.w, 0.8, 1e-10));
    return CheckError::none;
}

CheckError homVec4DotAndIsSamePoint(CheckContext& ctx) {
    const HomVec4 a = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    const HomVec4 b = HomVec4::init(1.0, 0.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(a.dot(b), 1.0, 1e-10));

    const HomVec4 c = HomVec4::init(0.0, 1.0, 0.0, 0.0);
    P3_TRY(ctx, expectApproxEqAbs(a.dot(c), 0.0, 1e-10));

    const HomVec4 neg_a = HomVec4::init(-1.0, 0.0, 0.0, 0.0);
    P3_TRY(ctx, expect(a.isSamePoint(neg_a, 1e-8)));
    return CheckError::none;
}

CheckError homVec4AntipodalZ2(CheckContext& ctx) {
    const HomVec4 p = HomVec4::init(1.0, 2.0, 3.0, 4.0);
    const HomVec4 neg_p = HomVec4::init(-1.0, -2.0, -3.0, -4.0);
    P3_TRY(ctx, expect(p.isAntipodalTo(neg_p, 1e-8)));

    const HomVec4 other = HomVec4::init(1.0, 2.0, 3.0, 5.0);
    P3_TRY(ctx, expect(!p.isAntipodalTo(other, 1e-8)));
    return CheckError::none;
}

CheckError homVec4AffineCardSelection(CheckContext& ctx) {
    P3_TRY(ctx, expect(HomVec4::init(1.0, 2.0, 3.0, 4.0).pickBestCard() == AffineCard::UW));
    P3_TRY(ctx, expect(HomVec4::init(5.0, 1.0, 1.0, 1.0).pickBestCard() == AffineCard::UX));
    P3_TRY(ctx, expect(HomVec4::init(1.0, 6.0, 1.0, 1.0).pickBestCard() == AffineCard::UY));
    P3_TRY(ctx, expect(HomVec4::init(1.0, 1.0, 7.0, 1.0).pickBestCard() == AffineCard::UZ));
    return CheckError::none;
}

// Run order; the names are what the report prints and the build runner lists.
constexpr std::array<selfcheck::Check, 5> CHECKS{{
    {"p3_kernel.test.HomVec4: constructors and cartesian dehomogenization", homVec4ConstructorsAndCartesian},
    {"p3_kernel.test.HomVec4: normalization on S³", homVec4NormalizationOnS3},
    {"p3_kernel.test.HomVec4: dot product and isSamePoint", homVec4DotAndIsSamePoint},
    {"p3_kernel.test.HomVec4: antipodal check Z/2Z", homVec4AntipodalZ2},
    {"p3_kernel.test.HomVec4: affine card selection", homVec4AffineCardSelection},
}};

}  // namespace

std::span<const selfcheck::Check> selfChecks() noexcept { return CHECKS; }

}  // namespace p3_kernel
