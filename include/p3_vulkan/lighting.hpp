#pragma once
// What the projective pipeline reads beside positions when it draws surfaces: per-vertex attributes and the
// lighting of a scene, in the byte layouts its shaders use (std430 for the vertices, std140 for the lighting).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_vulkan/export.hpp"

namespace p3_vulkan {

/// Attributes of one vertex, read at the same index as its position (stride 48 bytes).
struct SurfaceVertex {
    /// The dual vector of the surface's tangent plane at the vertex: orthogonal to every point of the plane. The
    /// normal at a point q is this vector made orthogonal to q and unit; interpolated between vertices it gives
    /// smooth normals. Its sign does not matter (a plane of P³ is one-sided). All zero: no normal.
    std::array<float, 4> plane{};
    /// Linear RGBA, multiplied by the light.
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    /// Texture coordinates, passed to the fragment stage for a later texture binding.
    std::array<float, 2> uv{};
    std::array<float, 2> reserved{};
};
static_assert(sizeof(SurfaceVertex) == 48 && offsetof(SurfaceVertex, color) == 16 &&
              offsetof(SurfaceVertex, uv) == 32 && std::is_trivially_copyable_v<SurfaceVertex>);

/// A point light at a point of P³.
struct PointLight {
    std::array<float, 4> position{};  ///< a unit representative (see pointLight)
    std::array<float, 4> color{};     ///< rgb, and in a the intensity
};
static_assert(sizeof(PointLight) == 32);

inline constexpr std::uint32_t max_point_lights = 8;

/// The lighting of surfaces, bound as a uniform buffer at binding 4 (bind_uniform) for draws of a projective
/// pipeline with a triangle topology. With q a fragment's point, n the normal there and c its colour:
///   colour = c · (ambient + Σ light.rgb · light.a · |⟨n, t⟩| / max(sin²(d), falloff_floor))
/// with t the unit tangent at q of the shorter geodesic towards the light and d the Fubini–Study distance to it
/// (geodesic spheres of radius d in S³ have area 4π·sin²(d)); then fogged by the distance from the eye,
/// mix(colour, fog.rgb, fog.a · clamp((d_eye/(π/2) − fog_start)/(1 − fog_start), 0, 1)). The defaults draw the
/// vertex colours unlit and unfogged.
struct SurfaceLighting {
    std::array<float, 4> ambient{1.0f, 1.0f, 1.0f, 0.0f};  ///< rgb
    std::array<float, 4> fog{0.0f, 0.0f, 0.0f, 0.0f};      ///< rgb, and in a the fog's amount at π/2 (0: none)
    float fog_start = 0.0f;                                ///< where fog begins, as a fraction of π/2
    float falloff_floor = 1e-3f;                           ///< the least sin²(d) a light's fall-off divides by
    std::uint32_t light_count = 0;                         ///< lights used, at most max_point_lights
    std::uint32_t reserved = 0;
    std::array<PointLight, max_point_lights> lights{};
};
static_assert(sizeof(SurfaceLighting) == 48 + 32 * max_point_lights && offsetof(SurfaceLighting, lights) == 48 &&
              std::is_trivially_copyable_v<SurfaceLighting>);

/// A light at `at` (made unit in double precision, then rounded to floats) of colour rgb and `intensity`.
[[nodiscard]] P3_VULKAN_EXPORT PointLight pointLight(const p3_kernel::HomVec4& at, std::array<float, 3> rgb,
                                                     float intensity) noexcept;

}  // namespace p3_vulkan
