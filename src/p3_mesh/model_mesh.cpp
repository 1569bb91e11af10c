/*
 * Validates a ModelMesh and converts it into a Mesh through a Placement. checkModel runs first, so
 * placeModel can index positions through any index without further checks. Positions pass through
 * placePoint one by one. Each vertex's normal and position, either from the file or summed from
 * triangle cross products, go to placePlane. Colours, uvs and indices are copied unchanged.
 */
#include "p3_mesh/model_mesh.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "readers.hpp"

namespace p3_mesh {
namespace {

template <std::size_t N>
bool allFinite(const std::vector<std::array<float, N>>& values, std::size_t& bad) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (const float v : values[i]) {
            if (!std::isfinite(v)) {
                bad = i;
                return false;
            }
        }
    }
    return true;
}

}  // namespace

namespace detail {

// Order: size limits, index count a multiple of 3, attribute lengths, finiteness, then index
// range. An attribute of length 0 counts as absent. Example: 4 positions with 3 normals fail as "3
// normals for 4 vertices".
std::optional<MeshError> checkModel(const ModelMesh& model, std::string_view name) {
    const std::size_t n = model.positions.size();
    if (n > MAX_VERTICES) {
        return fail(name, std::to_string(n) + " vertices, more than the limit of " + std::to_string(MAX_VERTICES));
    }
    if (model.indices.size() > MAX_INDICES) {
        return fail(name, std::to_string(model.indices.size()) + " indices, more than the limit of " +
                              std::to_string(MAX_INDICES));
    }
    if (model.indices.size() % 3 != 0) {
        return fail(name, std::to_string(model.indices.size()) + " indices, not a multiple of 3");
    }
    const auto checkLength = [&](std::size_t size, const char* what) -> std::optional<MeshError> {
        if (size != 0 && size != n) {
            return fail(name, std::to_string(size) + " " + what + " for " + std::to_string(n) + " vertices");
        }
        return std::nullopt;
    };
    for (const auto& error : {checkLength(model.normals.size(), "normals"), checkLength(model.colors.size(), "colours"),
                              checkLength(model.uvs.size(), "uvs")}) {
        if (error) return *error;
    }
    std::size_t bad = 0;
    if (!allFinite(model.positions, bad)) return fail(name, "position " + std::to_string(bad) + " is NaN or infinite");
    if (!allFinite(model.normals, bad)) return fail(name, "normal " + std::to_string(bad) + " is NaN or infinite");
    if (!allFinite(model.colors, bad)) return fail(name, "colour " + std::to_string(bad) + " is NaN or infinite");
    if (!allFinite(model.uvs, bad)) return fail(name, "uv " + std::to_string(bad) + " is NaN or infinite");
    for (std::size_t i = 0; i < model.indices.size(); ++i) {
        if (model.indices[i] >= n) {
            return fail(name, "index " + std::to_string(model.indices[i]) + " out of range (" + std::to_string(n) +
                                  " vertices)");
        }
    }
    return std::nullopt;
}

}  // namespace detail

MeshResult placeModel(const ModelMesh& model, const Placement& placement, std::string_view name) {
    if (auto error = detail::checkModel(model, name)) return std::move(*error);
    const std::size_t n = model.positions.size();
    Mesh mesh;
    mesh.positions.reserve(n);
    for (const auto& p : model.positions)
        mesh.positions.push_back(
            placePoint(placement, static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])));

    // Normals in double: the file's, or area-weighted sums of the triangles' cross products.
    std::vector<std::array<double, 3>> normals(n, std::array<double, 3>{0.0, 0.0, 0.0});
    // With no vertices there is nothing to copy, so normals are left to the triangle pass.
    bool have_normals = !model.normals.empty() && n != 0;
    if (have_normals) {
        for (std::size_t i = 0; i < n; ++i)
            normals[i] = {static_cast<double>(model.normals[i][0]), static_cast<double>(model.normals[i][1]),
                          static_cast<double>(model.normals[i][2])};
    } else {
        // Cross products are summed unnormalised; their length is twice the triangle's area, so
        // larger triangles pull harder. Example: a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) gives
        // cross (0, 0, 1).
        for (std::size_t t = 0; t < model.indices.size(); t += 3) {
            const auto& a = model.positions[model.indices[t]];
            const auto& b = model.positions[model.indices[t + 1]];
            const auto& c = model.positions[model.indices[t + 2]];
            const double ux = static_cast<double>(b[0]) - static_cast<double>(a[0]);
            const double uy = static_cast<double>(b[1]) - static_cast<double>(a[1]);
            const double uz = static_cast<double>(b[2]) - static_cast<double>(a[2]);
            const double vx = static_cast<double>(c[0]) - static_cast<double>(a[0]);
            const double vy = static_cast<double>(c[1]) - static_cast<double>(a[1]);
            const double vz = static_cast<double>(c[2]) - static_cast<double>(a[2]);
            const double cx0 = uy * vz;
            const double cx1 = uz * vy;
            const double cy0 = uz * vx;
            const double cy1 = ux * vz;
            const double cz0 = ux * vy;
            const double cz1 = uy * vx;
            const std::array<double, 3> cross{cx0 - cx1, cy0 - cy1, cz0 - cz1};
            // A degenerate triangle adds nothing; normals count as present once any triangle
            // contributes.
            if (cross[0] == 0.0 && cross[1] == 0.0 && cross[2] == 0.0) continue;
            have_normals = true;
            for (std::size_t k = 0; k < 3; ++k) {
                auto& sum = normals[model.indices[t + k]];
                sum = {sum[0] + cross[0], sum[1] + cross[1], sum[2] + cross[2]};
            }
        }
    }
    // Without any normal, planes stays empty; otherwise it gets exactly one entry per vertex.
    if (have_normals) {
        mesh.planes.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& nm = normals[i];
            const auto& p = model.positions[i];
            // A vertex whose normal is zero (in no triangle, only in degenerate ones, or zero in
            // the file) gets an all-zero entry so the planes stay aligned with positions.
            if (nm[0] == 0.0 && nm[1] == 0.0 && nm[2] == 0.0) {
                mesh.planes.push_back(p3_kernel::HomVec4::init(0.0, 0.0, 0.0, 0.0));
            } else {
                mesh.planes.push_back(placePlane(placement, nm[0], nm[1], nm[2], static_cast<double>(p[0]),
                                                 static_cast<double>(p[1]), static_cast<double>(p[2])));
            }
        }
    }
    mesh.colors = model.colors;
    mesh.uvs = model.uvs;
    mesh.indices = model.indices;
    return mesh;
}

}  // namespace p3_mesh
