#pragma once
// Meshes built in model space, in metres, with unit normals, colours and uvs: for tests, pictures and
// benchmarks. Arguments outside the stated ranges stop the program (a precondition), as they are the
// caller's constants, not input.

#include <cstdint>

#include "p3_mesh/export.hpp"
#include "p3_mesh/model_mesh.hpp"

namespace p3_mesh {

/// A torus around the z axis: tube centre circle of radius major_m, tube radius minor_m. `segments` around
/// the axis and `rings` around the tube, 2·segments·rings triangles, (segments + 1)·(rings + 1) vertices
/// (the seams repeated, so that uvs run from 0 to 1). Preconditions: 0 < minor_m < major_m, both finite;
/// 3 ≤ segments, rings and the vertex count at most MAX_VERTICES.
[[nodiscard]] P3_MESH_EXPORT ModelMesh makeTorus(double major_m, double minor_m, std::uint32_t segments,
                                                 std::uint32_t rings);

/// A sphere of radius radius_m about the origin: an icosahedron whose triangles are split in four
/// `subdivisions` times, 20·4^subdivisions triangles. Preconditions: radius_m > 0 and finite;
/// subdivisions ≤ 9.
[[nodiscard]] P3_MESH_EXPORT ModelMesh makeIcosphere(double radius_m, std::uint32_t subdivisions);

/// A flat rectangle in the plane z = 0 centred on the origin, size_x_m by size_y_m, cells_x by cells_y cells
/// of two triangles, normal +z. Preconditions: sizes > 0 and finite; cells ≥ 1; at most MAX_VERTICES vertices.
[[nodiscard]] P3_MESH_EXPORT ModelMesh makeGrid(double size_x_m, double size_y_m, std::uint32_t cells_x,
                                                std::uint32_t cells_y);

}  // namespace p3_mesh
