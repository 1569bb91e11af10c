#pragma once
// What p3_render draws: the built-in scenes and meshes read from files, as one triangle list with its attributes,
// geodesic segments, the lighting and a starting camera.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "camera.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_vulkan/lighting.hpp"

namespace p3_render {

/// Geodesic segments between consecutive pairs of points, in one colour.
struct Segments {
    std::vector<p3_kernel::HomVec4> pairs;
    std::array<float, 3> color{};
};

struct Scene {
    /// One triangle list: every mesh of the scene, with its attributes at the same indices.
    std::vector<p3_kernel::HomVec4> positions;
    std::vector<p3_vulkan::SurfaceVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<Segments> segments;
    p3_vulkan::SurfaceLighting lighting{};
    std::array<float, 4> background{0.0f, 0.0f, 0.0f, 1.0f};
};

/// The camera a scene starts from, for pictures `aspect` times as wide as high: `name` a built-in scene or a file.
[[nodiscard]] Camera defaultCamera(const std::string& name, double aspect);

/// The built-in scene `name` (geodesics, world) or the mesh in the file `name`, placed at the camera's target
/// and scaled to fill about half the picture. A message (one line, naming the file) when the file cannot be read.
[[nodiscard]] std::variant<Scene, std::string> makeScene(const std::string& name, const Camera& camera);

}  // namespace p3_render
