#pragma once
// Homogeneous points of P³: four doubles taken up to a non-zero factor and, on
// the unit sphere, up to sign. Every result is reproducible bit for bit: each
// product is rounded before it is added and sums run left to right.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/detail/fp.hpp"
#include "p3_kernel/export.hpp"

namespace p3_kernel {

/// Below this absolute value a `w` counts as zero: the point lies at infinity.
inline constexpr double W_EPS = 1e-6;

/// The four standard affine charts of P³, named by the coordinate that is non-zero on them.
enum class AffineCard : std::uint8_t { UW = 0, UX = 1, UY = 2, UZ = 3 };

struct HomVec4;

namespace detail {
// HomVec4::dot and pickBestCard compiled by the library, for units whose flags could change inline arithmetic.
[[nodiscard]] P3_KERNEL_EXPORT double runDot(const HomVec4& a, const HomVec4& b) noexcept;
[[nodiscard]] P3_KERNEL_EXPORT AffineCard runPickBestCard(const HomVec4& v) noexcept;
// HomVec4::normalize through the library's widest path.
[[nodiscard]] P3_KERNEL_EXPORT HomVec4 runNormalize(const HomVec4& v) noexcept;
}  // namespace detail

/// Point of P³: the 4-vector (x, y, z, w), exactly 32 bytes in this order. Any four doubles are a valid value.
struct HomVec4 {
    double x, y, z, w;

    /// The vector (x, y, z, w) as given.
    [[nodiscard]] P3_KERNEL_UNIT_ABI static constexpr HomVec4 init(double x, double y, double z, double w) noexcept {
        return {x, y, z, w};
    }

    /// The ordinary point with Cartesian coordinates (x, y, z): the vector (x, y, z, 1).
    [[nodiscard]] P3_KERNEL_UNIT_ABI static constexpr HomVec4 fromCartesian(double x, double y, double z) noexcept {
        return {x, y, z, 1.0};
    }

    /// Euclidean inner product ((x·b.x + y·b.y) + z·b.z) + w·b.w, each product rounded before it is added.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double dot(const HomVec4& b) const noexcept {
        if (!std::is_constant_evaluated()) {
#if P3_KERNEL_UNSAFE_MATH_UNIT
            return detail::runDot(*this, b);
#else
            // The four products two at a time (the same four roundings); the sum stays left to right.
            using v2d = double __attribute__((vector_size(16)));
            const v2d p01 = detail::rounded(v2d{x, y} * v2d{b.x, b.y});
            const v2d p23 = detail::rounded(v2d{z, w} * v2d{b.z, b.w});
            return ((p01[0] + p01[1]) + p23[0]) + p23[1];
#endif
        }
        return ((x * b.x + y * b.y) + z * b.z) + w * b.w;
    }

    /// Euclidean norm sqrt(((x·x + y·y) + z·z) + w·w), without rescaling: squares may overflow or underflow.
    [[nodiscard]] P3_KERNEL_EXPORT double norm() const noexcept;

    /// (x/n, y/n, z/n, w/n) with n = norm(); (0, 0, 0, 1) when n < 1e-15. A NaN norm gives NaN coordinates.
    [[nodiscard]] P3_KERNEL_UNIT_ABI HomVec4 normalize() const noexcept;

    /// (x/w, y/w, z/w); if |w| < W_EPS, the direction (x/n, y/n, z/n) with n = norm() of all four
    /// coordinates, or (0, 0, 0) when n < 1e-15. A NaN w takes the first form.
    [[nodiscard]] P3_KERNEL_EXPORT std::array<double, 3> cartesian3() const noexcept;

    /// Whether both norms are at least `tol` and |dot(b)| / (norm()·b.norm()) > 1 − tol; ignores scale and sign.
    [[nodiscard]] P3_KERNEL_EXPORT bool isSamePoint(const HomVec4& b, double tol) const noexcept;

    /// isSamePoint(−b, tol), which equals isSamePoint(b, tol): v and −v are one point of P³.
    [[nodiscard]] P3_KERNEL_EXPORT bool isAntipodalTo(const HomVec4& b, double tol) const noexcept;

    /// The chart of the coordinate with the largest absolute value, ties going to UW, then UX, then UY;
    /// every comparison with a NaN is false, so a NaN y or z, or an all-NaN vector, gives UZ.
    [[nodiscard]] P3_KERNEL_UNIT_ABI constexpr AffineCard pickBestCard() const noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
        // A unit that may assume no NaN could drop the comparisons that decide NaN input.
        if (!std::is_constant_evaluated()) return detail::runPickBestCard(*this);
#endif
        const double aw = detail::constexprAbs(w);
        const double ax = detail::constexprAbs(x);
        const double ay = detail::constexprAbs(y);
        const double az = detail::constexprAbs(z);
        // Inclusive comparisons: ties go to the earlier chart.
        if (aw >= ax && aw >= ay && aw >= az) return AffineCard::UW;
        if (ax >= ay && ax >= az) return AffineCard::UX;
        if (ay >= az) return AffineCard::UY;
        return AffineCard::UZ;
    }

    /// Exact IEEE equality of the four coordinates (so 0 == −0 and NaN != NaN); isSamePoint is the geometric test.
    P3_KERNEL_UNIT_ABI friend constexpr bool operator==(const HomVec4&, const HomVec4&) = default;
};

// The GPU format homvec4_f64 stores HomVec4 values byte for byte.
static_assert(sizeof(HomVec4) == 32 && alignof(HomVec4) == 8);
static_assert(std::is_trivially_copyable_v<HomVec4> && std::is_standard_layout_v<HomVec4>);
static_assert(offsetof(HomVec4, x) == 0 && offsetof(HomVec4, y) == 8 && offsetof(HomVec4, z) == 16 &&
              offsetof(HomVec4, w) == 24);

// Inline: one square root and one or two vector divisions, less than a call costs.
inline HomVec4 HomVec4::normalize() const noexcept {
#if P3_KERNEL_UNSAFE_MATH_UNIT
    return detail::runNormalize(*this);
#else
    using v2d = double __attribute__((vector_size(16)));
    const v2d xy{x, y};
    const v2d zw{z, w};
    const v2d sxy = detail::rounded(xy * xy);
    const v2d szw = detail::rounded(zw * zw);
    // norm(), then a true division of every coordinate: multiplying by 1/n differs in the last bit.
    const double n = __builtin_sqrt(((sxy[0] + sxy[1]) + szw[0]) + szw[1]);
    // Strict: a norm of exactly 1e-15 still divides; a NaN norm falls through and propagates.
    if (n < 1e-15) return {0.0, 0.0, 0.0, 1.0};
    const v2d rxy = xy / v2d{n, n};
    const v2d rzw = zw / v2d{n, n};
    return {rxy[0], rxy[1], rzw[0], rzw[1]};
#endif
}

/// a.dot(b): ((a.x·b.x + a.y·b.y) + a.z·b.z) + a.w·b.w.
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr double dot(const HomVec4& a, const HomVec4& b) noexcept { return a.dot(b); }

/// (−x, −y, −z, −w), each sign bit flipped: the same point of P³ (isSamePoint and isAntipodalTo hold).
[[nodiscard]] P3_KERNEL_UNIT_ABI constexpr HomVec4 operator-(const HomVec4& v) noexcept {
    return {-v.x, -v.y, -v.z, -v.w};
}

/// a.isSamePoint(b, tol).
[[nodiscard]] P3_KERNEL_UNIT_ABI inline bool isSamePoint(const HomVec4& a, const HomVec4& b, double tol) noexcept {
    return a.isSamePoint(b, tol);
}

/// a.isAntipodalTo(b, tol).
[[nodiscard]] P3_KERNEL_UNIT_ABI inline bool isAntipodalTo(const HomVec4& a, const HomVec4& b, double tol) noexcept {
    return a.isAntipodalTo(b, tol);
}

}  // namespace p3_kernel
