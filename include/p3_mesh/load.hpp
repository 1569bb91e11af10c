#pragma once
// Meshes from glTF 2.0 (.gltf, .glb) and Wavefront OBJ files, placed in P³.
//
// What is read:
// - glTF: every primitive of every mesh in the file's order, in mesh-local coordinates (node transforms and
//   scenes are not applied). Each primitive must have mode TRIANGLES; any other mode is refused. POSITION
//   (float VEC3), NORMAL (float VEC3), COLOR_0 (float, or normalised unsigned byte or short, VEC3 or VEC4),
//   TEXCOORD_0 (float, or normalised unsigned byte or short, VEC2) and indices (unsigned byte, short or int,
//   or none: then the vertices in order). Normals are kept only when every primitive has them; colours and
//   uvs missing from some primitives are filled with (1, 1, 1, 1) and (0, 0). Every accessor, buffer view
//   and buffer is checked against its bounds before a byte is read; sparse accessors and accessors without
//   a buffer view are refused. Data URIs and a .glb's BIN chunk are read; external buffer files only by
//   loadMesh, relative to the file's folder, and never an absolute path or one that leaves the folder.
//   Images are neither decoded nor loaded.
// - OBJ: v (x y z, with an optional w of 1, or followed by r g b [a] vertex colours), vn, vt (u [v [w]]),
//   f (v, v/t, v//n, v/t/n; negative indices count back; polygons become fans from their first corner).
//   Numbers are read as float, correctly rounded. Normals are kept only when every face corner has one;
//   uvs missing from some corners are (0, 0). Grouping, smoothing, material, line and curve statements are
//   ignored; any other statement is refused.
//
// Both then go through placeModel (model_mesh.hpp): the same limits and checks, the same placement.
// A refused file leaves no trace: nothing global changes, and the result is the error alone.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "p3_mesh/export.hpp"
#include "p3_mesh/mesh.hpp"
#include "p3_mesh/model_mesh.hpp"
#include "p3_mesh/placement.hpp"

namespace p3_mesh {

/// The file formats a mesh is read from.
enum class MeshFormat { gltf, glb, obj };

/// Largest file read, 2 GiB.
inline constexpr std::size_t MAX_FILE_BYTES = std::size_t{1} << 31;

/// Reads the file at `path` (.gltf, .glb or .obj, case-insensitive) and places it. Messages start with
/// the path as given, e.g. "missing.gltf: cannot open: No such file or directory".
[[nodiscard]] P3_MESH_EXPORT MeshResult loadMesh(const std::filesystem::path& path, const Placement& placement);

/// Reads a file's bytes. No other file is opened: a glTF that refers to an external buffer is refused.
/// Messages start with `name_for_messages`.
[[nodiscard]] P3_MESH_EXPORT MeshResult loadMeshFromMemory(std::span<const std::byte> bytes, MeshFormat format,
                                                           std::string_view name_for_messages,
                                                           const Placement& placement);

/// The model-space mesh of a file's bytes, checked as loadMeshFromMemory checks it, before placement.
[[nodiscard]] P3_MESH_EXPORT std::variant<ModelMesh, MeshError> readModelFromMemory(std::span<const std::byte> bytes,
                                                                                    MeshFormat format,
                                                                                    std::string_view name);

}  // namespace p3_mesh
