#pragma once
// The file readers behind loadMesh: bytes in, a model-space mesh or a message out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "p3_mesh/load.hpp"
#include "p3_mesh/mesh.hpp"
#include "p3_mesh/model_mesh.hpp"

namespace p3_mesh::detail {

using ModelResult = std::variant<ModelMesh, MeshError>;

/// "name: what".
MeshError fail(std::string_view name, std::string_view what);

/// Why `model` cannot be placed or written (placeModel's checks), or nothing.
std::optional<MeshError> checkModel(const ModelMesh& model, std::string_view name);

/// A glTF file's JSON (binary = false) or a .glb. External buffers are read relative to *base_dir
/// when it is given, and refused when it is null.
ModelResult readGltf(std::span<const std::byte> bytes, bool binary, std::string_view name,
                     const std::filesystem::path* base_dir);

/// An OBJ file.
ModelResult readObj(std::span<const std::byte> bytes, std::string_view name);

}  // namespace p3_mesh::detail
