/*
 * Builds three procedural meshes as ModelMesh values: a torus, a sphere refined from an
 * icosahedron, and a flat rectangular grid. Each function checks its arguments with require and
 * fills positions, normals, colours and uvs in parallel, one entry per vertex. It then fills
 * indices, three per triangle. Geometry is computed in double and narrowed to float only when
 * stored, through toFloat. The torus and grid repeat their edge vertices so uvs reach 1, while the
 * sphere shares the vertex on each split edge through a midpoint map rebuilt at every level.
 */
#include "p3_mesh/generate.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "p3_base/detail/precondition.hpp"

namespace p3_mesh {
namespace {

using p3_base::detail::require;

std::array<float, 3> toFloat(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Rejects NaN, both infinities, zero and negatives; NaN fails isfinite first, so a later
// comparison such as minor_m < major_m never sees it.
bool positiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

ModelMesh makeTorus(double major_m, double minor_m, std::uint32_t segments, std::uint32_t rings) {
    require(positiveFinite(major_m) && positiveFinite(minor_m) && minor_m < major_m,
            "makeTorus: radii must be finite with 0 < minor_m < major_m");
    require(segments >= 3 && rings >= 3, "makeTorus: segments and rings must be at least 3");
    // One more column and row than segments and rings: the last ones repeat the first positions
    // with s or t equal to 1, so uvs end at 1 rather than wrapping to 0. Example: segments 3 and
    // rings 3 give 4 × 4 = 16 vertices and 3 × 3 × 6 = 54 indices.
    const std::size_t columns = std::size_t{segments} + 1;
    const std::size_t rows = std::size_t{rings} + 1;
    require(columns * rows <= MAX_VERTICES, "makeTorus: more than MAX_VERTICES vertices");
    ModelMesh mesh;
    mesh.positions.reserve(columns * rows);
    mesh.normals.reserve(columns * rows);
    mesh.colors.reserve(columns * rows);
    mesh.uvs.reserve(columns * rows);
    const double tau = 2.0 * std::numbers::pi;
    for (std::size_t i = 0; i < columns; ++i) {
        const double s = static_cast<double>(i) / segments;
        const double cu = std::cos(tau * s);
        const double su = std::sin(tau * s);
        for (std::size_t j = 0; j < rows; ++j) {
            const double t = static_cast<double>(j) / rings;
            const double cv = std::cos(tau * t);
            const double sv = std::sin(tau * t);
            // ring is the distance from the z axis; the normal below is the unit vector from the
            // tube centre and needs no normalising. Example: t = 0 gives ring = major_m + minor_m,
            // the outer equator, with normal (cu, su, 0).
            const double ring = major_m + minor_m * cv;
            mesh.positions.push_back(toFloat(ring * cu, ring * su, minor_m * sv));
            mesh.normals.push_back(toFloat(cv * cu, cv * su, sv));
            mesh.colors.push_back({static_cast<float>(0.5 + 0.5 * cu), static_cast<float>(0.5 + 0.5 * sv), 0.8f, 1.0f});
            mesh.uvs.push_back({static_cast<float>(s), static_cast<float>(t)});
        }
    }
    mesh.indices.reserve(6 * std::size_t{segments} * rings);
    for (std::size_t i = 0; i < segments; ++i) {
        for (std::size_t j = 0; j < rings; ++j) {
            // Around the axis, then around the tube: counter-clockwise seen from outside.
            const auto a = static_cast<std::uint32_t>(i * rows + j);
            // Vertices are stored column by column, index i * rows + j. With rings 3 (rows 4),
            // quad i = 0, j = 0 uses a = 0, b = 4, c = 5, d = 1, split into triangles (0, 4, 5)
            // and (0, 5, 1).
            const auto b = static_cast<std::uint32_t>((i + 1) * rows + j);
            const auto c = static_cast<std::uint32_t>((i + 1) * rows + j + 1);
            const auto d = static_cast<std::uint32_t>(i * rows + j + 1);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

ModelMesh makeIcosphere(double radius_m, std::uint32_t subdivisions) {
    require(positiveFinite(radius_m), "makeIcosphere: radius_m must be finite and positive");
    require(subdivisions <= 9, "makeIcosphere: at most 9 subdivisions");
    // g is the golden ratio; the twelve points are cyclic permutations of (0, ±1, ±g), and the
    // face list holds 60 indices, 20 triangles.
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> points = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                                                 {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                                                 {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    std::vector<std::uint32_t> faces = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                        4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                                        6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    const auto unit = [](std::array<double, 3> p) {
        const double n = std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
        return std::array<double, 3>{p[0] / n, p[1] / n, p[2] / n};
    };
    for (auto& p : points) p = unit(p);
    for (std::uint32_t level = 0; level < subdivisions; ++level) {
        // Declared inside the level loop, so each level starts empty; minmax makes an edge seen as
        // (a, b) from one triangle and (b, a) from its neighbour share one midpoint.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
        const auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            // try_emplace stores points.size() before the push_back below, so the stored index is
            // where the new point lands; a repeated edge returns the earlier index and adds
            // nothing.
            const auto [it, inserted] = midpoints.try_emplace(key, static_cast<std::uint32_t>(points.size()));
            if (inserted) {
                const auto& p = points[a];
                const auto& q = points[b];
                points.push_back(unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            }
            return it->second;
        };
        std::vector<std::uint32_t> next;
        next.reserve(faces.size() * 4);
        for (std::size_t f = 0; f < faces.size(); f += 3) {
            const std::uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
            const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles and one centre triangle, each keeping the parent's winding.
            // One level turns 12 points, 30 edges and 20 faces into 42 points and 80 faces.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        faces = std::move(next);
    }
    ModelMesh mesh;
    for (const auto& p : points) {
        mesh.positions.push_back(toFloat(radius_m * p[0], radius_m * p[1], radius_m * p[2]));
        mesh.normals.push_back(toFloat(p[0], p[1], p[2]));
        mesh.colors.push_back({static_cast<float>(0.5 + 0.5 * p[0]), static_cast<float>(0.5 + 0.5 * p[1]),
                               static_cast<float>(0.5 + 0.5 * p[2]), 1.0f});
        const double u = 0.5 + std::atan2(p[1], p[0]) / (2.0 * std::numbers::pi);
        // Clamping keeps rounding just past ±1 from sending acos to NaN. Example: (1, 0, 0) gives
        // u = 0.5 and v = 0.5, and (0, 0, 1) gives v = 0.
        const double v = std::acos(std::fmax(-1.0, std::fmin(1.0, p[2]))) / std::numbers::pi;
        mesh.uvs.push_back({static_cast<float>(u), static_cast<float>(v)});
    }
    mesh.indices = std::move(faces);
    return mesh;
}

ModelMesh makeGrid(double size_x_m, double size_y_m, std::uint32_t cells_x, std::uint32_t cells_y) {
    require(positiveFinite(size_x_m) && positiveFinite(size_y_m), "makeGrid: sizes must be finite and positive");
    require(cells_x >= 1 && cells_y >= 1, "makeGrid: at least one cell each way");
    const std::size_t columns = std::size_t{cells_x} + 1;
    const std::size_t rows = std::size_t{cells_y} + 1;
    require(columns * rows <= MAX_VERTICES, "makeGrid: more than MAX_VERTICES vertices");
    ModelMesh mesh;
    for (std::size_t j = 0; j < rows; ++j) {
        const double v = static_cast<double>(j) / cells_y;
        for (std::size_t i = 0; i < columns; ++i) {
            const double u = static_cast<double>(i) / cells_x;
            mesh.positions.push_back(toFloat((u - 0.5) * size_x_m, (v - 0.5) * size_y_m, 0.0));
            mesh.normals.push_back({0.0f, 0.0f, 1.0f});
            mesh.colors.push_back({static_cast<float>(u), static_cast<float>(v), 0.5f, 1.0f});
            mesh.uvs.push_back({static_cast<float>(u), static_cast<float>(v)});
        }
    }
    for (std::size_t j = 0; j < cells_y; ++j) {
        for (std::size_t i = 0; i < cells_x; ++i) {
            // Rows run along x, index j * columns + i. With cells_x 2 (columns 3), cell (0, 0) has
            // a = 0, b = 1, c = 4, d = 3, giving triangles (0, 1, 4) and (0, 4, 3),
            // counter-clockwise seen from +z.
            const auto a = static_cast<std::uint32_t>(j * columns + i);
            const auto b = a + 1;
            const auto c = static_cast<std::uint32_t>((j + 1) * columns + i + 1);
            const auto d = c - 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

}  // namespace p3_mesh
