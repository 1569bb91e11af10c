#include "scenes.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>

#include "p3_base/detail/precondition.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_kernel/math.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_mesh/generate.hpp"
#include "p3_mesh/load.hpp"
#include "p3_mesh/model_mesh.hpp"

namespace p3_render {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using Rgb = std::array<float, 3>;

namespace {

constexpr double degrees = std::numbers::pi / 180.0;

// The fog and the sky behind everything: fully fogged surfaces melt into it.
constexpr Rgb fog_color = {0.40f, 0.47f, 0.60f};

std::array<float, 4> unitFloats(const HomVec4& v) {
    const double n = std::sqrt(((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w);
    if (!(n > 0) || !std::isfinite(n)) return {0, 0, 0, 0};
    return {static_cast<float>(v.x / n), static_cast<float>(v.y / n), static_cast<float>(v.z / n),
            static_cast<float>(v.w / n)};
}

// Appends a placed mesh to the scene's triangle list; `tint`, when given, replaces the mesh's own colours.
void append(Scene& scene, const p3_mesh::Mesh& mesh, std::optional<std::array<float, 4>> tint) {
    const auto base = static_cast<std::uint32_t>(scene.positions.size());
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        p3_vulkan::SurfaceVertex v;
        if (!mesh.planes.empty()) v.plane = unitFloats(mesh.planes[i]);
        if (tint) {
            v.color = *tint;
        } else if (!mesh.colors.empty()) {
            v.color = mesh.colors[i];
        } else {
            v.color = {0.80f, 0.76f, 0.70f, 1.0f};
        }
        if (!mesh.uvs.empty()) v.uv = mesh.uvs[i];
        scene.vertices.push_back(v);
    }
    scene.positions.insert(scene.positions.end(), mesh.positions.begin(), mesh.positions.end());
    for (const std::uint32_t index : mesh.indices) scene.indices.push_back(base + index);
}

// Generated meshes are valid by construction; a refusal here is a fault of this program.
p3_mesh::Mesh place(const p3_mesh::ModelMesh& model, const PGL4& isometry, std::string_view name) {
    p3_mesh::MeshResult placed = p3_mesh::placeModel(model, {isometry, 1.0}, name);
    p3_base::detail::require(std::holds_alternative<p3_mesh::Mesh>(placed), "p3_render: a generated mesh was refused");
    return std::get<p3_mesh::Mesh>(std::move(placed));
}

// The isometry that carries the origin `distance` radians along (x, y, z), after turning by `turn`.
PGL4 at(double x, double y, double z, double distance, const PGL4& turn = PGL4::identity()) {
    return p3_kernel::pglTranslateElliptic(x, y, z, distance) * turn;
}

// A checkerboard from the generated grid: every triangle gets corners of its own, coloured by its cell.
p3_mesh::ModelMesh checkerboard(double size, std::uint32_t cells) {
    const p3_mesh::ModelMesh grid = p3_mesh::makeGrid(size, size, cells, cells);
    p3_mesh::ModelMesh out;
    const std::array<float, 4> light = {0.70f, 0.68f, 0.62f, 1.0f}, dark = {0.16f, 0.17f, 0.20f, 1.0f};
    for (std::size_t k = 0; k < grid.indices.size(); ++k) {
        const std::size_t cell = k / 6;  // two triangles per cell
        const std::size_t cx = cell % cells, cy = cell / cells;
        const std::uint32_t source = grid.indices[k];
        out.positions.push_back(grid.positions[source]);
        if (!grid.normals.empty()) out.normals.push_back(grid.normals[source]);
        out.colors.push_back((cx + cy) % 2 == 0 ? light : dark);
        out.indices.push_back(static_cast<std::uint32_t>(k));
    }
    return out;
}

p3_vulkan::SurfaceLighting fogged(Rgb ambient, float fog_amount, float fog_start) {
    p3_vulkan::SurfaceLighting l;
    l.ambient = {ambient[0], ambient[1], ambient[2], 0.0f};
    l.fog = {fog_color[0], fog_color[1], fog_color[2], fog_amount};
    l.fog_start = fog_start;
    return l;
}

void addLight(p3_vulkan::SurfaceLighting& l, const HomVec4& at, Rgb rgb, float intensity) {
    l.lights[l.light_count++] = p3_vulkan::pointLight(at, rgb, intensity);
}

// Tori, icospheres and a checkered floor around the eye of the default camera, from 0.2 to 1.4 rad away and
// behind it too: what lies behind the eye comes back into the picture through the plane at infinity, turned
// half a circle about the picture's centre.
Scene world() {
    Scene s;
    s.background = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
    struct Body {
        bool torus;
        double size;        // torus major radius, sphere radius
        double x, y, z, d;  // direction and distance from the eye
        double tilt_deg;    // about x, then
        double spin_deg;    // about y
        std::array<float, 4> color;
    };
    const Body bodies[] = {
        {true, 0.040, -0.40, -0.10, -1.0, 0.22, 60, 20, {0.95f, 0.42f, 0.16f, 1}},  // copper
        {false, 0.045, 0.55, -0.05, -1.0, 0.34, 0, 0, {0.10f, 0.70f, 0.62f, 1}},    // teal
        {true, 0.100, 0.10, 0.34, -1.0, 0.62, 70, -30, {0.95f, 0.78f, 0.22f, 1}},   // gold
        {false, 0.120, -0.75, 0.30, -1.0, 0.88, 0, 0, {0.85f, 0.14f, 0.18f, 1}},    // crimson
        {true, 0.130, 0.75, 0.35, -1.0, 1.12, 65, -25, {0.55f, 0.32f, 0.95f, 1}},   // violet
        {false, 0.210, 0.15, 0.55, -1.0, 1.40, 0, 0, {0.92f, 0.92f, 0.96f, 1}},     // white
        {true, 0.090, 0.45, -0.35, 1.0, 0.50, 80, 10, {0.25f, 0.85f, 0.30f, 1}},    // green, behind
        {false, 0.160, 0.35, -0.45, 1.0, 1.00, 0, 0, {0.22f, 0.42f, 0.98f, 1}},     // blue, behind
    };
    const p3_mesh::ModelMesh torus = p3_mesh::makeTorus(1.0, 0.33, 48, 24);
    const p3_mesh::ModelMesh sphere = p3_mesh::makeIcosphere(1.0, 3);
    for (const Body& b : bodies) {
        p3_mesh::ModelMesh model = b.torus ? torus : sphere;
        for (auto& p : model.positions) {
            for (float& c : p) c *= static_cast<float>(b.size);
        }
        const PGL4 turn =
            p3_kernel::pglRotate(1, 0, 0, b.tilt_deg * degrees) * p3_kernel::pglRotate(0, 1, 0, b.spin_deg * degrees);
        append(s, place(model, at(b.x, b.y, b.z, b.d, turn), b.torus ? "torus" : "icosphere"), b.color);
    }
    // The floor: 0.12 rad below the line of sight, from just before the eye to 1.2 rad ahead, facing up.
    const PGL4 floor = at(0, 0, -1, 0.65) * at(0, -1, 0, 0.12) * p3_kernel::pglRotate(1, 0, 0, -90 * degrees);
    append(s, place(checkerboard(1.25, 12), floor, "grid"), std::nullopt);

    s.lighting = fogged({0.06f, 0.06f, 0.07f}, 0.85f, 0.15f);
    const auto point = [](double x, double y, double z, double d) { return at(x, y, z, d).apply({0, 0, 0, 1}); };
    addLight(s.lighting, point(-0.3, 0.6, -1.0, 0.45), {1.0f, 0.85f, 0.62f}, 0.04f);
    addLight(s.lighting, point(-0.2, 0.8, 0.2, 0.70), {0.62f, 0.75f, 1.0f}, 0.10f);
    addLight(s.lighting, point(0.0, 1.0, 0.4, 0.30), {1.0f, 1.0f, 1.0f}, 0.03f);
    return s;
}

// The edges of a cube and the twisted cubic (t, t², t³) around an eye inside the cube's lines of sight: the edges
// behind the eye run through the plane at infinity and come back from the opposite side.
Scene geodesics() {
    Scene s;
    s.background = {0.02f, 0.02f, 0.05f, 1.0f};
    Segments cube{{}, {1.0f, 0.8f, 0.3f}};
    const auto corner = [](int k) { return HomVec4{k & 1 ? 1.0 : -1.0, k & 2 ? 1.0 : -1.0, k & 4 ? 1.0 : -1.0, 1.0}; };
    for (int a = 0; a < 8; ++a) {
        for (int axis = 0; axis < 3; ++axis) {
            const int b = a ^ (1 << axis);
            if (b < a) continue;
            cube.pairs.push_back(corner(a));
            cube.pairs.push_back(corner(b));
        }
    }
    Segments cubic{{}, {0.3f, 0.7f, 1.0f}};
    const auto on = [](double t) { return HomVec4{0.9 * t, 0.9 * t * t - 0.5, 0.6 * t * t * t, 1.0}; };
    constexpr int segments = 240;
    for (int k = 0; k < segments; ++k) {
        cubic.pairs.push_back(on(-1.4 + 2.8 * k / segments));
        cubic.pairs.push_back(on(-1.4 + 2.8 * (k + 1) / segments));
    }
    s.segments = {std::move(cube), std::move(cubic)};
    return s;
}

// The mesh in `path`, centred on the camera's target, turned to show three sides and scaled so that it spans
// about 60 % of the picture's height.
std::variant<Scene, std::string> fromFile(const std::string& path, const Camera& camera) {
    p3_mesh::MeshResult loaded = p3_mesh::loadMesh(path, {PGL4::identity(), 1.0});
    if (auto* error = std::get_if<p3_mesh::MeshError>(&loaded)) return error->message;
    p3_mesh::Mesh mesh = std::get<p3_mesh::Mesh>(std::move(loaded));
    if (mesh.indices.empty()) return path + ": no triangles to draw";
    // With radius 1 and the identity the positions are the model's own (x, y, z, 1).
    HomVec4 lo = mesh.positions[0], hi = mesh.positions[0];
    for (const HomVec4& p : mesh.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), 1};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), 1};
    }
    const double cx = 0.5 * (lo.x + hi.x), cy = 0.5 * (lo.y + hi.y), cz = 0.5 * (lo.z + hi.z);
    double radius = 0;
    for (const HomVec4& p : mesh.positions) {
        radius = std::max(radius, std::hypot(p.x - cx, p.y - cy, p.z - cz));
    }
    if (!(radius > 0)) radius = 1;

    const auto view = viewRotation(camera);
    if (const auto* why = std::get_if<std::string>(&view)) return *why;
    const double d = p3_kernel::fsDistance(camera.eye, camera.target);
    // In elliptic space a ball of radius a at distance d looks atan(tan(a)/sin(d)) wide from the eye.
    const double half_angle = 0.3 * camera.fov_deg * degrees;
    const double r = radius / (p3_kernel::math::tan(half_angle) * p3_kernel::math::sin(d));
    const PGL4 world = std::get<PGL4>(view).transpose();
    const PGL4 to_target = p3_kernel::pglTranslateElliptic(0, 0, -1, d);
    const PGL4 turn = p3_kernel::pglRotate(1, 0, 0, 25 * degrees) * p3_kernel::pglRotate(0, 1, 0, 35 * degrees);
    const PGL4 onto = world * to_target * turn;
    // The chart again, now about the model's centre and with the world radius r; planes by the inverse transpose.
    const PGL4 points =
        onto *
        PGL4::fromRowMajor({{{1 / r, 0, 0, -cx / r}, {0, 1 / r, 0, -cy / r}, {0, 0, 1 / r, -cz / r}, {0, 0, 0, 1}}});
    const PGL4 planes = onto * PGL4::fromRowMajor({{{r, 0, 0, 0}, {0, r, 0, 0}, {0, 0, r, 0}, {cx, cy, cz, 1}}});
    for (HomVec4& p : mesh.positions) p = points.apply(p);
    for (HomVec4& p : mesh.planes) p = planes.apply(p);

    Scene s;
    s.background = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
    append(s, mesh, std::nullopt);
    s.lighting = fogged({0.05f, 0.05f, 0.06f}, 0.8f, 0.3f);
    const auto viewed = [&](double x, double y, double z) { return world.apply(HomVec4::init(x, y, z, 1)); };
    const double ahead = std::tan(d);
    addLight(s.lighting, viewed(-0.3 * ahead, 0.4 * ahead, -0.2 * ahead), {1.0f, 0.88f, 0.7f}, 0.12f);
    addLight(s.lighting, viewed(0.5 * ahead, -0.1 * ahead, -0.4 * ahead), {0.6f, 0.75f, 1.0f}, 0.05f);
    addLight(s.lighting, (world * to_target).apply(HomVec4::init(0.2, 0.5, -0.5, 1)), {1.0f, 1.0f, 1.0f}, 0.08f);
    return s;
}

}  // namespace

Camera defaultCamera(const std::string& name, double aspect) {
    Camera c;
    if (name == "geodesics") {
        // From 1.45 along the z axis of the cube turned 0.7 rad about y, then 0.45 rad about x. Standing still,
        // the camera keeps the picture's own projection: x and y scaled by the focal length 0.9, w the distance
        // along the view (negative behind the eye), and z = w/2 (Fubini–Study depth replaces it).
        const PGL4 turn = p3_kernel::pglRotate(1, 0, 0, 0.45) * p3_kernel::pglRotate(0, 1, 0, 0.7);
        const PGL4 back = turn.transpose();
        constexpr double focal = 0.9, eye_z = 1.45;
        c.eye = back.apply(HomVec4::init(0, 0, eye_z, 1));
        c.target = HomVec4::init(0, 0, 0, 1);
        c.up = back.apply(HomVec4::init(0, 1, 0, 0));
        c.fov_deg = 2 * std::atan(1 / focal) / degrees;
        c.fixed = PGL4::fromRowMajor(
                      {{{focal / aspect, 0, 0, 0}, {0, focal, 0, 0}, {0, 0, -0.5, 0.5 * eye_z}, {0, 0, -1, eye_z}}}) *
                  turn;
    } else if (name == "world") {
        c.target = HomVec4::init(0, 0, -0.55, 1);
        c.fov_deg = 75;
    } else {
        c.target = HomVec4::init(0, 0, -0.6, 1);
        c.fov_deg = 50;
    }
    return c;
}

std::variant<Scene, std::string> makeScene(const std::string& name, const Camera& camera) {
    if (name == "geodesics") return geodesics();
    if (name == "world") return world();
    if (!std::filesystem::path(name).has_extension()) {
        return "unknown scene '" + name + "' (built in: geodesics, world; or a .gltf, .glb or .obj file)";
    }
    return fromFile(name, camera);
}

}  // namespace p3_render
