/*
 * Tests the projective 4×4 matrix type and its homogeneous vector against exact bit patterns. The
 * matrix stores its sixteen doubles column by column, while fromRowMajor takes rows and init takes
 * stored order. Products, apply and the determinant are checked to sum in a fixed order, so
 * goldens hold to the last bit, and the operators must give the same bits as the named calls.
 * isSameTransform must ignore scale and sign, and normalizeDet must scale to determinant ±1 using
 * the kernel's own pow. The static_asserts repeat some checks in constant evaluation, and a death
 * test covers out-of-range indices.
 */
#include "p3_kernel/pgl4.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include "p3_kernel/math.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_kernel::RowMajor4x4;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// EXPECT_EQ on these patterns tells −0 from +0, which == on doubles treats as equal.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Bit-for-bit equality of all sixteen entries (tells −0 from +0; any NaN matches any NaN).
testing::AssertionResult sameBits(const PGL4& actual, const PGL4& expected) {
    for (std::size_t i = 0; i < 16; ++i) {
        const double a = actual.data[i];
        const double e = expected.data[i];
        // NaNs are skipped before the bit comparison because their sign and payload bits may
        // differ.
        if (std::isnan(a) && std::isnan(e)) continue;
        if (bits(a) != bits(e)) {
            // i is the stored index, so entry i is (row i % 4, column i / 4); entry 14 is (2, 3).
            return testing::AssertionFailure() << "entry " << i << ": " << std::hexfloat << a << " != " << e;
        }
    }
    return testing::AssertionSuccess();
}

// Written as rows, so get(0, 3) is 4 while the fourth stored double is 13.
constexpr RowMajor4x4 ONE_TO_SIXTEEN = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};

// Values where the order of a sum decides the last bit (cancellation of 1e16
// against 1e16). The goldens come from an independent transcription of the
// definitions in plain IEEE double arithmetic, without fused multiply-add.
constexpr RowMajor4x4 AWKWARD_A = {
    {{0.1, 1e16, -1e16, 0.3}, {1.0 / 3.0, 2.5, -0.7, 1e-3}, {7.0, -1.0 / 7.0, 0.2, 1e8}, {0.5, 0.25, 3.3, -2.2}}};
constexpr RowMajor4x4 AWKWARD_B = {
    {{1.1, -0.3, 1e16, 0.9}, {2.0 / 3.0, 1e-16, 4.4, -5.5}, {-1e16, 0.6, 0.7, 0.8}, {1.5, 2.5, -3.5, 1.0 / 9.0}}};

// Exactly sixteen doubles with no padding or extra members, which the memcmp-free bit checks and
// data[] indexing rely on.
static_assert(sizeof(PGL4) == 128 && alignof(PGL4) == 8);
// These run in constant evaluation, so get, det and mul must all be usable there.
static_assert(PGL4::fromRowMajor(ONE_TO_SIXTEEN).get(0, 3) == 4.0);
static_assert(p3_kernel::det(PGL4::identity()) == 1.0);
static_assert(p3_kernel::mul(PGL4::identity(), PGL4::fromRowMajor(ONE_TO_SIXTEEN)) ==
              PGL4::fromRowMajor(ONE_TO_SIXTEEN));

TEST(PGL4, storageIsColumnMajor) {
    const PGL4 m = PGL4::fromRowMajor(ONE_TO_SIXTEEN);
    // fromRowMajor transposes into storage: the first column 1, 5, 9, 13 comes first.
    EXPECT_EQ(m.data, (std::array<double, 16>{1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    EXPECT_EQ(m.get(0, 3), 4.0);

    PGL4 n = PGL4::init({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // init fills storage directly, so its second value 2 lands at (1, 0) and its fifth, 5, at (0,
    // 1).
    EXPECT_EQ(n.get(0, 1), 5.0);
    EXPECT_EQ(n.get(1, 0), 2.0);
    n.set(2, 3, -1.5);
    // (2, 3) is stored at 3·4 + 2 = 14.
    EXPECT_EQ(n.data[14], -1.5);
    EXPECT_EQ(m.transpose().transpose(), m);
    // Transposing the row-major matrix gives back 1 to 16 in stored order, the same as init of
    // that list.
    EXPECT_EQ(m.transpose(), PGL4::init({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(PGL4, identityAndProductsStartSumsAtPositiveZero) {
    const HomVec4 v = HomVec4::init(-0.0, 4.0, -0.0, 1.0);
    const HomVec4 r = PGL4::identity().apply(v);
    // A −0 coordinate comes out +0, so multiplying by the identity is not a bit-exact copy.
    EXPECT_EQ(bits(r.x), bits(0.0));
    EXPECT_EQ(bits(r.z), bits(0.0));
    EXPECT_EQ(r.y, 4.0);

    PGL4 m = PGL4::fromRowMajor(AWKWARD_A);
    m.set(1, 2, -0.0);
    PGL4 expected = m;
    // The −0 at (1, 2) must become +0 in either product order.
    expected.set(1, 2, 0.0);
    EXPECT_TRUE(sameBits(mul(PGL4::identity(), m), expected));
    EXPECT_TRUE(sameBits(mul(m, PGL4::identity()), expected));
}

TEST(PGL4, productAndApplySumInTheDefinedOrder) {
    // AWKWARD_A row 0 times AWKWARD_B column 0 includes (−1e16)·(−1e16) = 1e32, about 1.23·2^106,
    // next to terms near 0.1, so another summation order or a fused multiply-add changes the last
    // bits.
    const PGL4 c = mul(PGL4::fromRowMajor(AWKWARD_A), PGL4::fromRowMajor(AWKWARD_B));
    const PGL4 expected = PGL4::fromRowMajor({{
        {0x1.3b8b5b5056e17p+106, -0x1.550f7dca6fffep+52, 0x1.0e0198eaee000p+55, -0x1.bfa45519b3000p+55},
        {0x1.8de76816d8002p+52, -0x1.08f5c28f5c28dp-1, 0x1.7af4c4a80aabfp+51, -0x1.c0510280cbe3cp+3},
        {-0x1.c6bf50270b9e2p+50, 0x1.dcd64fc0a3d71p+27, 0x1.f16141f2d4d90p+55, 0x1.53159cb6b1d18p+23},
        {-0x1.d4f54cf65a001p+54, -0x1.d5c28f5c28f5cp+1, 0x1.1c37937e0800bp+52, 0x1.787654320feddp+0},
    }});
    EXPECT_TRUE(sameBits(c, expected));

    // Row 0 gives 1e16·(−1e16) + (−1e16)·1e16 ≈ −2e32, the −0x1.3b…p+107 below.
    const HomVec4 r = PGL4::fromRowMajor(AWKWARD_A).apply(HomVec4::init(0.1, -1e16, 1e16, 0.3));
    EXPECT_EQ(bits(r.x), bits(-0x1.3b8b5b5056e17p+107));
    EXPECT_EQ(bits(r.y), bits(-0x1.c6bf526340000p+54));
    EXPECT_EQ(bits(r.z), bits(0x1.85c88ffc0194ap+51));
    EXPECT_EQ(bits(r.w), bits(0x1.b16e5a8699000p+54));
}

// Seeded, so the 200 matrices repeat from run to run; agreement within 1e-12 shows mul(a, b)
// applies b first, then a.
TEST(PGL4, productActsRightOperandFirst) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int n = 0; n < 200; ++n) {
        PGL4 a{}, b{};
        for (double& e : a.data) e = u(rng);
        for (double& e : b.data) e = u(rng);
        const HomVec4 v = HomVec4::init(u(rng), u(rng), u(rng), u(rng));
        const HomVec4 lhs = mul(a, b).apply(v);
        const HomVec4 rhs = a.apply(b.apply(v));
        EXPECT_NEAR(lhs.x, rhs.x, 1e-12);
        EXPECT_NEAR(lhs.y, rhs.y, 1e-12);
        EXPECT_NEAR(lhs.z, rhs.z, 1e-12);
        EXPECT_NEAR(lhs.w, rhs.w, 1e-12);
    }
}

// The operators are the named operations, bit for bit, at compile time and at run time.
static_assert(PGL4::fromRowMajor(AWKWARD_A) * PGL4::fromRowMajor(AWKWARD_B) ==
              p3_kernel::mul(PGL4::fromRowMajor(AWKWARD_A), PGL4::fromRowMajor(AWKWARD_B)));
// Unary minus on matrices and vectors works in constant evaluation too.
static_assert((-PGL4::identity()).get(1, 1) == -1.0 && (-HomVec4::init(1, 0, 0, 0)).x == -1.0);

TEST(PGL4, operatorsAreMulApplyAndNegation) {
    const PGL4 a = PGL4::fromRowMajor(AWKWARD_A);
    const PGL4 b = PGL4::fromRowMajor(AWKWARD_B);
    const HomVec4 v = HomVec4::init(0.1, -1e16, 1.0 / 3.0, 7.0);
    EXPECT_TRUE(sameBits(a * b, mul(a, b)));
    const HomVec4 av = a * v;
    const HomVec4 expected = a.apply(v);
    // memcmp compares every byte, so a * v must match apply in each bit, signed zeros included.
    EXPECT_EQ(std::memcmp(&av, &expected, sizeof av), 0);
    // (a * b) * v applies b first, as mul(a, b).apply(v) does.
    const HomVec4 abv = (a * b) * v;
    const HomVec4 expected_abv = mul(a, b).apply(v);
    EXPECT_EQ(std::memcmp(&abv, &expected_abv, sizeof abv), 0);

    // Negation flips sign bits only, and the result is the same point or transformation.
    const PGL4 rot = PGL4::fromRowMajor({{{0.0, -0.0, nan, 1}, {2, 3, 4, 5}, {6, 7, 8, 9}, {1, 2, 3, 4}}});
    const PGL4 neg = -rot;
    // XOR with bit 63 checks that only the sign changes, for 0, −0, NaN and ordinary entries
    // alike.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(bits(neg.data[i]), bits(rot.data[i]) ^ (1ull << 63)) << i;
    EXPECT_TRUE((-v).isSamePoint(v, 1e-12));
    // Scaling by −1 leaves the projective point and transformation unchanged.
    EXPECT_TRUE(isSameTransform(-b, b, 1e-12));
}

TEST(PGL4, isSameTransformIgnoresScaleAndSign) {
    const PGL4 a = PGL4::fromRowMajor(ONE_TO_SIXTEEN);
    PGL4 scaled = a, tiny = a, nearly = a, other = a, with_nan = a, with_inf = a;
    // The largest entry becomes 16·1e300, still finite.
    for (double& e : scaled.data) e *= -1e300;
    // The product is around 1e-309 to 1.6e-309, below the smallest normal double.
    for (double& e : tiny.data) e *= 1e-310;  // subnormal entries: still the same transformation
    nearly.data[5] += 1e-9;
    // data[5] is (1, 1), the 6, so 1e-3 there is a relative change far above the tolerance.
    other.data[5] += 1e-3;
    with_nan.data[3] = nan;
    with_inf.data[3] = std::numeric_limits<double>::infinity();
    const struct {
        std::string_view name;
        PGL4 b;
        bool same;
    } cases[] = {
        {"itself", a, true},
        {"times -1e300", scaled, true},
        {"times 1e-310", tiny, true},
        {"one entry 1e-9 off", nearly, true},
        {"one entry 1e-3 off", other, false},
        {"a NaN entry", with_nan, false},
        {"an infinite entry", with_inf, false},
        {"zero", PGL4{}, false},
    };
    for (const auto& c : cases) {
        // Both argument orders, so the comparison must not depend on which matrix comes first.
        EXPECT_EQ(isSameTransform(a, c.b, 1e-12), c.same) << c.name;
        EXPECT_EQ(isSameTransform(c.b, a, 1e-12), c.same) << c.name << ", swapped";
    }
}

TEST(PGL4, determinant) {
    const struct {
        std::string_view name;
        RowMajor4x4 rows;
        double det;
    } cases[] = {
        {"diagonal", {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}, 24.0},
        {"singular integers", ONE_TO_SIXTEEN, 0.0},
        {"finite zero first row", {{{0, 0, 0, 0}, {1, 2, 3, 4}, {5, 6, 7, 9}, {2, 1, 8, 3}}}, 0.0},
        {"grouping decides the last bit",
         {{{0.1, 0.2, 0.3, 0.4},
           {1.0 / 3.0, 2.0 / 7.0, -0.7, 1.1},
           {7.0, -1.0 / 7.0, 0.2, 0.9},
           {0.5, 0.25, 3.3, -2.2}}},
         0x1.350d2a6c405dap+1},
        {"awkward", AWKWARD_A, 0x1.dffc20464e294p+77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit equality, since the grouping inside det decides the last bit of the goldens.
        EXPECT_EQ(bits(det(PGL4::fromRowMajor(c.rows))), bits(c.det));
    }
}

TEST(PGL4, determinantOfAZeroFirstRowIsNaNOnceAMinorOverflows) {
    // 0·∞: no shortcut for zero entries.
    const PGL4 m = PGL4::fromRowMajor({{{0, 0, 0, 0}, {1e110, 0, 0, 0}, {0, 1e110, 0, 0}, {0, 0, 1e110, 0}}});
    // Each 1e110 minor product is 1e330, beyond the largest double, so it overflows to ∞ and 0·∞
    // is NaN.
    EXPECT_TRUE(std::isnan(det(m)));
}

TEST(PGL4, swappingTwoRowsNegatesTheDeterminantExactly) {
    std::mt19937_64 rng(11);
    // Entries from −9 to 9 keep every product and sum exactly representable (|det| ≤ 24·9^4 =
    // 157464), so the negation must be exact, not approximate.
    std::uniform_int_distribution<int> u(-9, 9);
    for (int n = 0; n < 200; ++n) {
        RowMajor4x4 rows{};
        for (auto& row : rows) {
            for (double& e : row) e = u(rng);
        }
        RowMajor4x4 swapped = rows;
        std::swap(swapped[1], swapped[3]);
        const double d = det(PGL4::fromRowMajor(rows));
        EXPECT_EQ(det(PGL4::fromRowMajor(swapped)), -d);
    }
}

TEST(PGL4, normalizeDet) {
    const struct {
        std::string_view name;
        PGL4 in;
        PGL4 expected;
    } cases[] = {
        {"scaled by 24^(-1/4)", PGL4::fromRowMajor({{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}),
         PGL4::fromRowMajor({{{2 * 0.45180100180492244, 0, 0, 0},
                              {0, 3 * 0.45180100180492244, 0, 0},
                              {0, 0, 4 * 0.45180100180492244, 0},
                              {0, 0, 0, 0.45180100180492244}}})},
        {"identity is exact", PGL4::identity(), PGL4::identity()},
        {"zero matrix unchanged", PGL4{}, PGL4{}},
        {"determinant just below the threshold unchanged",
         PGL4::fromRowMajor({{{std::nextafter(1e-15, 0.0), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}),
         PGL4::fromRowMajor({{{std::nextafter(1e-15, 0.0), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}})},
        {"NaN determinant scales everything to NaN",
         PGL4::fromRowMajor({{{nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}),
         PGL4::init({nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.in.normalizeDet(), c.expected));
    }

    // Exactly at the threshold the matrix is scaled.
    const PGL4 at = PGL4::fromRowMajor({{{1e-15, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    ASSERT_EQ(det(at), 1e-15);
    // At exactly 1e-15 the scaling happens, so the threshold itself is inclusive.
    EXPECT_NE(at.normalizeDet(), at);
    EXPECT_NEAR(det(at.normalizeDet()), 1.0, 1e-12);

    // The sign of the determinant is kept.
    const PGL4 negative = PGL4::fromRowMajor({{{-2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}});
    // Scaling by |det|^(-1/4), a positive factor, keeps the sign: det −8 becomes −1.
    EXPECT_NEAR(det(negative.normalizeDet()), -1.0, 1e-12);
}

TEST(PGL4, normalizeDetScalesByTheKernelsOwnPow) {
    // 13^(-1/4) correctly rounded is 0x1.0da3cf151e84p-1, as the kernel's pow gives it on every C library and in
    // constant evaluation (glibc 2.36's pow runs to 0x1.0da3cf151e83fp-1).
    static_assert(p3_kernel::math::pow(13.0, -0.25) == 0x1.0da3cf151e84p-1);
    // A literal rather than std::pow, so the expected value does not depend on the C library.
    const double run_time_scale = 0x1.0da3cf151e84p-1;
    const PGL4 literal = PGL4::fromRowMajor({{{13, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}).normalizeDet();
    // 13 times the scale is rounded once, as the kernel's single multiplication does.
    EXPECT_EQ(bits(literal.get(0, 0)), bits(13.0 * run_time_scale));
    EXPECT_EQ(bits(literal.get(1, 1)), bits(run_time_scale));
}

TEST(PGL4DeathTest, indicesOutsideTheMatrixStopTheProgram) {
    PGL4 m = PGL4::identity();
    // Index 4 is one past the last valid index 3; get and set each abort with their own message.
    EXPECT_DEATH((void)m.get(4, 0), "p3: precondition violated: PGL4::get");
    EXPECT_DEATH(m.set(0, 4, 1.0), "p3: precondition violated: PGL4::set");
}

}  // namespace
