#pragma once
// Model-space meshes written as files that loadMesh reads back to the same floats.

#include <filesystem>
#include <optional>

#include "p3_mesh/export.hpp"
#include "p3_mesh/mesh.hpp"
#include "p3_mesh/model_mesh.hpp"

namespace p3_mesh {

/// Writes v (with r g b when the model has colours; alpha is not stored), vt, vn and f lines, every number
/// in the fewest digits that read back to the same float. Returns the error, or nothing on success.
[[nodiscard]] P3_MESH_EXPORT std::optional<MeshError> writeObj(const std::filesystem::path& path,
                                                               const ModelMesh& model);

/// Writes one mesh of one primitive with 32-bit indices, in one buffer: a data URI in a .gltf, the BIN
/// chunk of a .glb (`binary`). Returns the error, or nothing on success.
[[nodiscard]] P3_MESH_EXPORT std::optional<MeshError> writeGltf(const std::filesystem::path& path,
                                                                const ModelMesh& model, bool binary);

}  // namespace p3_mesh
