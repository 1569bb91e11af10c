#pragma once
// A triangle mesh placed in P³, and what a loader reports when it cannot make one.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "p3_kernel/hom_vec4.hpp"

namespace p3_mesh {

/// A triangle list in P³. Every per-vertex array is either empty or as long as `positions`.
struct Mesh {
    /// Points of P³, one per vertex.
    std::vector<p3_kernel::HomVec4> positions;
    /// planes[i] is the dual vector of the tangent plane at vertex i, so planes[i]·positions[i] = 0 up to
    /// rounding. Empty when the mesh has no triangle of non-zero area to take a normal from.
    std::vector<p3_kernel::HomVec4> planes;
    /// Linear RGBA; empty when the source had no colours.
    std::vector<std::array<float, 4>> colors;
    /// Texture coordinates; empty when the source had none.
    std::vector<std::array<float, 2>> uvs;
    /// Three per triangle, each below positions.size().
    std::vector<std::uint32_t> indices;
};

/// Why a mesh could not be loaded, placed or written: one line that names the file and the problem,
/// such as "torus.glb: accessor 2 reads past its buffer view".
struct MeshError {
    std::string message;
};

/// A mesh, or why there is none.
using MeshResult = std::variant<Mesh, MeshError>;

}  // namespace p3_mesh
