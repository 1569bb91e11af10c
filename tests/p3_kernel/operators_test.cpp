#include "p3_kernel/operators.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "p3_kernel/pgl4.hpp"

namespace {

using p3_kernel::computeProjector;
using p3_kernel::computeResonance;
using p3_kernel::deformedTensorProduct;
using p3_kernel::PGL4;
using p3_kernel::PROJECTOR_MAX_ITER;

constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

constexpr PGL4 diag(double a, double b, double c, double d) {
    return PGL4::fromRowMajor({{{a, 0, 0, 0}, {0, b, 0, 0}, {0, 0, c, 0}, {0, 0, 0, d}}});
}

// The matrix with the single non-zero entry v at (row, col).
constexpr PGL4 single(std::size_t row, std::size_t col, double v) {
    PGL4 m{};
    m.data[col * 4 + row] = v;
    return m;
}

// Stored entries 1 to 16, so A(row, col) = 1 + row + 4·col.
constexpr PGL4 ONE_TO_16 = PGL4::init({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
// Two quarter turns: JC·JCᵀ = I.
constexpr PGL4 JC = PGL4::init({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0});
constexpr PGL4 SCALE_2 = diag(2, 1, 1, 1);
constexpr PGL4 TRANSLATE_3 = PGL4::fromRowMajor({{{1, 0, 0, 3}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
constexpr PGL4 ALL_NAN =
    PGL4::init({QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN, QNAN});

// About 2δ = 2e-8 on the diagonal, not δ: the regularisation reaches the diagonal twice.
constexpr double PI_JC = 0x1.5798edep-26;
// All eight iterations run on diag(1, 1, 0, 0); its singular block meets only zeros of J.
constexpr double PI_DIAG_1100 = 0x1.5798edap-26;

// ---- Constant evaluation --------------------------------------------------------------------------------------

static_assert(computeResonance(ONE_TO_16) ==
              PGL4::fromRowMajor({{{0, 3, 6, 9}, {-3, 0, 3, 6}, {-6, -3, 0, 3}, {-9, -6, -3, 0}}}));
static_assert(computeProjector(PGL4{}, 1e-8) == PGL4::identity());
static_assert(computeProjector(JC, 1e-8) == diag(PI_JC, PI_JC, PI_JC, PI_JC));
static_assert(deformedTensorProduct(SCALE_2, TRANSLATE_3, 0.0) == p3_kernel::mul(SCALE_2, TRANSLATE_3));

// ---- Bit-exact comparison -------------------------------------------------------------------------------------

// Identical bits, so 0 and -0 differ; any NaN matches any NaN, since no payload is promised.
bool sameDouble(double actual, double expected) {
    return (std::isnan(actual) && std::isnan(expected)) ||
           std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

testing::AssertionResult sameBits(const PGL4& actual, const PGL4& expected) {
    for (std::size_t i = 0; i < 16; ++i) {
        if (!sameDouble(actual.data[i], expected.data[i])) {
            return testing::AssertionFailure() << "entry (" << i % 4 << ", " << i / 4 << "): " << std::hexfloat
                                               << actual.data[i] << " is not " << expected.data[i];
        }
    }
    return testing::AssertionSuccess();
}

// Keeps the compiler from evaluating a call at compile time, so the run-time code is what gets tested.
double opaque(double v) {
    volatile double copy = v;
    return copy;
}

// ---- computeResonance -----------------------------------------------------------------------------------------

struct ResonanceCase {
    std::string_view name;
    PGL4 a;
    PGL4 expected;
};

TEST(Operators, resonance) {
    const PGL4 symmetric = PGL4::fromRowMajor({{{1, 2, 3, 4}, {2, -5, 6, 7}, {3, 6, 8, -0.0}, {4, 7, -0.0, 9}}});
    constexpr double THIRD = 1.0 / 3;
    const PGL4 antisymmetric =
        PGL4::fromRowMajor({{{0, 0.1, -0.7, 1e300}, {-0.1, 0, THIRD, 0}, {0.7, -THIRD, 0, -5}, {-1e300, 0, 5, 0}}});
    const PGL4 doubled = PGL4::fromRowMajor(
        {{{0, 0.2, -1.4, 2e300}, {-0.2, 0, 2 * THIRD, 0}, {1.4, -2 * THIRD, 0, -10}, {-2e300, 0, 10, 0}}});
    const ResonanceCase cases[] = {
        // A − Aᵀ, not Aᵀ − A, and no factor ½.
        {"stored 1 to 16: J(row, col) = 3·(col − row)", ONE_TO_16,
         PGL4::fromRowMajor({{{0, 3, 6, 9}, {-3, 0, 3, 6}, {-6, -3, 0, 3}, {-9, -6, -3, 0}}})},
        {"symmetric, -0 entries included, gives +0 everywhere", symmetric, PGL4{}},
        {"antisymmetric is doubled", antisymmetric, doubled},
        {"infinite diagonal gives NaN there", single(1, 1, INF), single(1, 1, QNAN)},
    };
    for (const ResonanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(computeResonance(c.a), c.expected));
    }
}

TEST(Operators, resonanceIsExactlyAntisymmetric) {
    // Irregular entries: x − y and y − x round to exact negatives of each other.
    PGL4 a{};
    for (std::size_t i = 0; i < 16; ++i) a.data[i] = std::sin(static_cast<double>(i) + 0.5) * 1e3 / 7.0;
    const PGL4 j = computeResonance(a);
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "(" << r << ", " << c << ")");
            if (r == c) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(j.get(r, c)), 0u);
            } else {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(j.get(r, c)), std::bit_cast<std::uint64_t>(-j.get(c, r)));
                EXPECT_NE(j.get(r, c), 0.0);
            }
        }
    }
}

// ---- computeProjector -----------------------------------------------------------------------------------------

struct ProjectorCase {
    std::string_view name;
    PGL4 jc;
    PGL4 expected;
    // J·Jᵀ, and how many iterations the inverse of J·Jᵀ + δ·I runs.
    PGL4 jjt;
    std::uint32_t iterations;
};

TEST(Operators, projector) {
    constexpr double DELTA = 1e-8;
    const ProjectorCase cases[] = {
        {"orthogonal: about 2δ·I", JC, diag(PI_JC, PI_JC, PI_JC, PI_JC), PGL4::identity(), 7},
        {"zero matrix: exactly the identity", PGL4{}, PGL4::identity(), PGL4{}, 7},
        {"diag(1, 1, 0, 0): onto the last two axes", diag(1, 1, 0, 0), diag(PI_DIAG_1100, PI_DIAG_1100, 1, 1),
         diag(1, 1, 0, 0), PROJECTOR_MAX_ITER},
        // An exact inverse would give about 0.02 at (3, 3); eight iterations barely start on that block.
        {"ill-conditioned: the budget shows", diag(1, 1, 1, 1e-3),
         diag(PI_DIAG_1100, PI_DIAG_1100, PI_DIAG_1100, 0x1.ffffffff4098dp-1), diag(1, 1, 1, 1e-3 * 1e-3),
         PROJECTOR_MAX_ITER},
    };
    for (const ProjectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(computeProjector(c.jc, opaque(DELTA)), c.expected));
        ASSERT_TRUE(sameBits(p3_kernel::mul(c.jc, c.jc.transpose()), c.jjt));
        PGL4 regularised = c.jjt;
        for (std::size_t i = 0; i < 4; ++i) regularised.set(i, i, regularised.get(i, i) + DELTA);
        EXPECT_EQ(p3_kernel::detail::newtonSchulz(regularised, DELTA, PROJECTOR_MAX_ITER).iterations, c.iterations);
    }
}

TEST(Operators, projectorPropagatesNaN) {
    PGL4 jc = JC;
    jc.set(2, 1, QNAN);
    const PGL4 pi = computeProjector(jc, 1e-8);
    for (const double e : pi.data) EXPECT_TRUE(std::isnan(e));
}

// ---- deformedTensorProduct ------------------------------------------------------------------------------------

struct DeformedCase {
    std::string_view name;
    PGL4 x;
    PGL4 y;
    double epsilon;
    PGL4 expected;
};

TEST(Operators, deformedTensorProduct) {
    const PGL4 scaled_translation = PGL4::fromRowMajor({{{2, 0, 0, 6}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
    PGL4 inf_at_origin = PGL4::identity();
    inf_at_origin.set(0, 0, INF);
    PGL4 nan_row_0 = PGL4::identity();
    for (std::size_t c = 0; c < 4; ++c) nan_row_0.set(0, c, QNAN);

    constexpr double E30 = 0x1p-30;
    const DeformedCase cases[] = {
        // x on the left: the translation is scaled.
        {"ε = 0 is the product", SCALE_2, TRANSLATE_3, 0.0, scaled_translation},
        {"ε = 1 adds the entry-wise product, nothing where x is 0", SCALE_2, TRANSLATE_3, 1.0,
         PGL4::fromRowMajor({{{4, 0, 0, 6}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}}})},
        // x·y is zero here. (0.1·3)·5 is 1.5 plus one ulp; 0.1·(3·5) and 3·(0.1·5) are 1.5.
        {"(ε·x)·y in that order", single(0, 1, 3), single(0, 1, 5), 0.1, single(0, 1, 0x1.8000000000001p+0)},
        // (1 + 2^-30)^2 is rounded in both terms before they cancel; a fused multiply-add leaves -2^-60.
        {"ε = −1 cancels a rounded product exactly", diag(1 + E30, 1, 1, 1), diag(1 + E30, 1, 1, 1), -1.0, PGL4{}},
        {"ε·x overflows before y scales it back", single(0, 0, 1e10), single(0, 0, 1e-300), 1e300, single(0, 0, INF)},
        // The product has ∞ at (0, 0) and NaN beside it (∞·0); the term 0·∞ turns (0, 0) into NaN as well.
        {"ε = 0 with an infinite entry", inf_at_origin, PGL4::identity(), 0.0, nan_row_0},
        {"NaN ε poisons every entry", SCALE_2, TRANSLATE_3, QNAN, ALL_NAN},
    };
    for (const DeformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(deformedTensorProduct(c.x, c.y, opaque(c.epsilon)), c.expected));
    }
    // The product alone keeps ∞ at (0, 0): the NaN there comes from the deformation term.
    EXPECT_EQ(p3_kernel::mul(inf_at_origin, PGL4::identity()).get(0, 0), INF);
}

TEST(Operators, deformedTensorProductWithZeroEpsilonMatchesMulBitForBit) {
    PGL4 x{};
    PGL4 y{};
    for (std::size_t i = 0; i < 16; ++i) {
        x.data[i] = std::sin(static_cast<double>(i)) * 10.0;
        y.data[i] = std::cos(static_cast<double>(i) * 3.0) / 3.0;
    }
    // Negative entries make some deformation terms −0; adding them must not disturb the product.
    EXPECT_TRUE(sameBits(deformedTensorProduct(x, y, opaque(0.0)), p3_kernel::mul(x, y)));
    EXPECT_TRUE(sameBits(deformedTensorProduct(x, y, opaque(-0.0)), p3_kernel::mul(x, y)));
}

}  // namespace
