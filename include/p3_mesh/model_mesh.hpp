#pragma once
// A mesh in model space, as files store it: single-precision coordinates in metres.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "p3_mesh/export.hpp"
#include "p3_mesh/mesh.hpp"
#include "p3_mesh/placement.hpp"

namespace p3_mesh {

/// A triangle list in model space. Every per-vertex array is either empty or as long as `positions`.
struct ModelMesh {
    std::vector<std::array<float, 3>> positions;  ///< metres
    std::vector<std::array<float, 3>> normals;    ///< empty: computed when placed
    std::vector<std::array<float, 4>> colors;     ///< linear RGBA
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;  ///< three per triangle
};

/// Most vertices a mesh may have, 2^24; a file that declares more is refused before anything is read.
inline constexpr std::size_t MAX_VERTICES = std::size_t{1} << 24;
/// Most indices a mesh may have, 2^26 (22,369,621 triangles).
inline constexpr std::size_t MAX_INDICES = std::size_t{1} << 26;

/// Checks `model` and places it (placement.hpp). Refused, with a message starting "name: ": more than
/// MAX_VERTICES vertices or MAX_INDICES indices, an index count not a multiple of 3, an index out of range,
/// a per-vertex array of the wrong length, a NaN or infinite coordinate, normal, colour or uv.
///
/// Without normals, each vertex gets the sum of the cross products (b − a) × (c − a) of its triangles
/// (weighted by area), in double, triangles in index order; a vertex none of whose triangles has area gets
/// the zero plane (0, 0, 0, 0), and `planes` stays empty when no triangle has area at all.
[[nodiscard]] P3_MESH_EXPORT MeshResult placeModel(const ModelMesh& model, const Placement& placement,
                                                   std::string_view name);

}  // namespace p3_mesh
