#include "p3_kernel/kernel_paths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "p3_kernel/batch.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace {

using p3_kernel::activeKernelPath;
using p3_kernel::HomVec4;
using p3_kernel::isKernelPathSupported;
using p3_kernel::KernelPath;
using p3_kernel::kernelPathName;
using p3_kernel::PGL4;
using p3_kernel::selectKernelPath;
namespace detail = p3_kernel::detail;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double QNAN = std::numeric_limits<double>::quiet_NaN();
constexpr double SIGNALLING_NAN = std::numeric_limits<double>::signaling_NaN();
const double NAN_PAYLOAD = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beef});
const double NEG_QNAN = std::bit_cast<double>(std::uint64_t{0xfff8'0000'0000'0000});

constexpr KernelPath ALL_PATHS[] = {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2};

// ---- Inputs ---------------------------------------------------------------------------------------------------

enum class Regime { unit, wide, integers, cancelling, specials };
constexpr Regime ALL_REGIMES[] = {Regime::unit, Regime::wide, Regime::integers, Regime::cancelling, Regime::specials};

const double SPECIALS[] = {
    0.0, -0.0, INF, -INF, NEG_QNAN,
    4.9e-324, -4.9e-324, 2.2e-308 / 3, std::numeric_limits<double>::min(),
    1e308, -1e308, std::numeric_limits<double>::max(), 1e-300, -1e-300,
    1e16, -1e16, 1.0, -1.0, 0.5, 1e-15, std::nextafter(1e-15, 0.0),
};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    double value(Regime regime) {
        switch (regime) {
            case Regime::unit: return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
            case Regime::wide: {
                const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-300.0, 300.0)(rng_));
                return coin() ? magnitude : -magnitude;
            }
            case Regime::integers: return static_cast<double>(std::uniform_int_distribution<int>(-9, 9)(rng_));
            case Regime::cancelling: {
                // Sums of these lose everything but their last terms, so their order decides the result.
                constexpr double big[] = {1e16, -1e16, 1e16 + 2, -(1e16 + 4), 1.0, -1.0, 0.5, 3.0};
                return coin() ? big[index(std::size(big))] : value(Regime::unit);
            }
            case Regime::specials:
                if (index(3) == 0) return SPECIALS[index(std::size(SPECIALS))];
                return value(coin() ? Regime::unit : Regime::wide);
        }
        return 0.0;
    }

    HomVec4 vec(Regime regime) { return {value(regime), value(regime), value(regime), value(regime)}; }

    PGL4 matrix(Regime regime) {
        PGL4 m;
        for (double& e : m.data) e = value(regime);
        return m;
    }

    std::size_t index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    bool coin() { return (rng_() & 1) != 0; }
    std::mt19937_64 rng_;
};

// ---- Bit-for-bit comparison -----------------------------------------------------------------------------------

std::array<double, 4> lanes(const HomVec4& v) { return std::bit_cast<std::array<double, 4>>(v); }
std::array<double, 16> lanes(const PGL4& m) { return m.data; }
std::array<double, 1> lanes(double d) { return {d}; }

template <std::size_t N>
std::string hex(const std::array<double, N>& values) {
    std::ostringstream out;
    out << std::hex;
    for (const double v : values) out << " 0x" << std::bit_cast<std::uint64_t>(v);
    return out.str();
}

// Counts results whose bits differ from the plain definition's and reports the first few in
// full (inputs included), so that a broken path does not bury the log.
class BitChecker {
public:
    explicit BitChecker(std::string op) : op_(std::move(op)) {}
    BitChecker(const BitChecker&) = delete;
    BitChecker& operator=(const BitChecker&) = delete;
    ~BitChecker() { EXPECT_EQ(mismatches_, 0u) << op_ << ": " << checked_ << " results compared"; }

    template <typename T>
    void check(const T& actual, const T& expected, const std::function<std::string()>& input) {
        ++checked_;
        const auto a = lanes(actual);
        const auto e = lanes(expected);
        using Bits = std::array<std::uint64_t, std::tuple_size_v<decltype(a)>>;
        if (std::bit_cast<Bits>(a) == std::bit_cast<Bits>(e)) return;
        if (++mismatches_ <= 8) {
            ADD_FAILURE() << op_ << " of" << input() << "\n  path: " << hex(a) << "\n plain: " << hex(e);
        }
    }

private:
    std::string op_;
    std::size_t checked_ = 0;
    std::size_t mismatches_ = 0;
};

std::string describe(const PGL4& m) { return " m =" + hex(lanes(m)); }
std::string describe(const HomVec4& v) { return " v =" + hex(lanes(v)); }

// ---- Storage with chosen alignment -------------------------------------------------------------------------------

// Points placed `offset` bytes past a 64-byte boundary, so that a test decides whether the batch
// kernels see 32-byte-aligned storage. (Large std::vector blocks typically sit 16 bytes past a page.)
class PointBuffer {
public:
    PointBuffer(std::span<const HomVec4> init, std::size_t offset)
        : bytes_(init.size() * sizeof(HomVec4) + offset),
          raw_(static_cast<std::byte*>(::operator new(bytes_, ALIGN))),
          points_(static_cast<HomVec4*>(static_cast<void*>(raw_ + offset)), init.size()) {
        std::uninitialized_copy(init.begin(), init.end(), points_.begin());
    }
    PointBuffer(const PointBuffer&) = delete;
    PointBuffer& operator=(const PointBuffer&) = delete;
    ~PointBuffer() { ::operator delete(raw_, bytes_, ALIGN); }

    std::span<HomVec4> span() const { return points_; }

private:
    static constexpr std::align_val_t ALIGN{64};
    std::size_t bytes_;
    std::byte* raw_;
    std::span<HomVec4> points_;
};

// ---- The paths ----------------------------------------------------------------------------------------------------

TEST(KernelPathNames, nameEachPath) {
    EXPECT_EQ(kernelPathName(KernelPath::scalar), "scalar");
    EXPECT_EQ(kernelPathName(KernelPath::sse2), "sse2");
    EXPECT_EQ(kernelPathName(KernelPath::avx2), "avx2");
}

TEST(KernelPathSupport, scalarAlwaysRunsAndTheWidestSupportedPathIsActive) {
    EXPECT_TRUE(isKernelPathSupported(KernelPath::scalar));
#if defined(__x86_64__)
    EXPECT_TRUE(isKernelPathSupported(KernelPath::sse2));
    EXPECT_EQ(isKernelPathSupported(KernelPath::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
    KernelPath widest = KernelPath::scalar;
    for (const KernelPath path : ALL_PATHS) {
        if (isKernelPathSupported(path)) widest = path;
    }
    // Every test that selects a path restores the previous one, so the start-up choice is still in place.
    EXPECT_EQ(activeKernelPath(), widest);
}

class KernelPathTest : public testing::TestWithParam<KernelPath> {
protected:
    void SetUp() override {
        previous_ = activeKernelPath();
        if (!isKernelPathSupported(GetParam())) GTEST_SKIP() << "this processor or build cannot run the path";
        selectKernelPath(GetParam());
    }
    void TearDown() override { selectKernelPath(previous_); }

    std::string op(std::string_view name) const { return std::string(name) + " on " + std::string(kernelPathName(GetParam())); }

    KernelPath previous_ = KernelPath::scalar;
};

INSTANTIATE_TEST_SUITE_P(AllPaths, KernelPathTest, testing::ValuesIn(ALL_PATHS),
                         [](const testing::TestParamInfo<KernelPath>& param) {
                             return std::string(kernelPathName(param.param));
                         });

constexpr int CASES_PER_REGIME = 3000;

TEST_P(KernelPathTest, selectingThePathMakesItActive) { EXPECT_EQ(activeKernelPath(), GetParam()); }

TEST_P(KernelPathTest, matrixOperationsGiveThePlainBits) {
    Generator gen(0x5eed'0001);
    BitChecker apply(op("apply")), product(op("mul")), transposed(op("transpose")), determinant(op("det"));
    for (const Regime regime : ALL_REGIMES) {
        for (int i = 0; i < CASES_PER_REGIME; ++i) {
            const PGL4 a = gen.matrix(regime);
            const PGL4 b = gen.matrix(regime);
            const HomVec4 v = gen.vec(regime);
            apply.check(a.apply(v), detail::applyPlain(a, v), [&] { return describe(a) + describe(v); });
            product.check(mul(a, b), detail::mulPlain(a, b), [&] { return describe(a) + describe(b); });
            transposed.check(a.transpose(), detail::transposePlain(a), [&] { return describe(a); });
            determinant.check(a.det(), detail::detPlain(a), [&] { return describe(a); });
        }
    }
}

}  // namespace
