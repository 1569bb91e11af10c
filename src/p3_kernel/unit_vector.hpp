#pragma once
// Helpers of the isometry and camera builders. Not installed.

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "p3_kernel/pgl4.hpp"

namespace p3_kernel::detail {

/// `v` made unit: each component divided by the largest |component| (so that no square below overflows or
/// underflows, and that component becomes exactly ±1), then each divided by n = sqrt(u0·u0 + u1·u1 + ...), summed
/// left to right. A zero vector, or one with an infinite or NaN component, gives NaN components (0/0, ∞/∞).
template <std::size_t N>
[[nodiscard]] std::array<double, N> unitVector(const std::array<double, N>& v) noexcept {
    double largest = 0.0;
    // A NaN fails the comparison and is skipped here; it still turns every component to NaN below.
    for (const double e : v) largest = std::fabs(e) > largest ? std::fabs(e) : largest;
    std::array<double, N> u{};
    for (std::size_t i = 0; i < N; ++i) u[i] = v[i] / largest;
    double sum = u[0] * u[0];
    for (std::size_t i = 1; i < N; ++i) sum = sum + u[i] * u[i];
    const double n = std::sqrt(sum);
    for (double& e : u) e = e / n;
    return u;
}

/// Whether any component is NaN.
template <std::size_t N>
[[nodiscard]] bool anyNaN(const std::array<double, N>& v) noexcept {
    for (const double e : v) {
        if (std::isnan(e)) return true;
    }
    return false;
}

/// The matrix every builder returns for input it cannot build from: sixteen quiet NaNs.
[[nodiscard]] inline PGL4 nanMatrix() noexcept {
    PGL4 m{};
    m.data.fill(std::numeric_limits<double>::quiet_NaN());
    return m;
}

}  // namespace p3_kernel::detail
