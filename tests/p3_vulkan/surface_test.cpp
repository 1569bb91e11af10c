// Surfaces drawn by the projective pipeline, judged against the geometry of P³: triangles through infinity,
// invariance under v → λ·v, depth at every distance, geometry nearer than a camera's near plane, analytic light
// and fog, and multisampled edges. Every test runs with the validation layer on and ends with no message.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "p3_kernel/camera.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_vulkan/device.hpp"
#include "p3_vulkan/lighting.hpp"
#include "picture.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::GpuCommand;
using p3_rhi::PrimitiveTopology;
using p3_test::halfToFloat;
using p3_test::Picture;
using p3_test::samePicture;
using p3_vulkan::Device;
using p3_vulkan::SurfaceLighting;
using p3_vulkan::SurfaceVertex;

// One drawable: projective points, the indices into them, optional per-vertex attributes and a
// topology. draw() uploads each field into its own buffer. Attributes go to a vertex buffer only
// when there are some; otherwise the draw gets an invalid buffer id.
struct Mesh {
    std::vector<HomVec4> points;
    std::vector<std::uint32_t> indices;
    std::vector<SurfaceVertex> attributes;  // empty: white, no normals
    PrimitiveTopology topology = PrimitiveTopology::triangle_list;
};

// What draw() needs for one frame. The camera is uploaded as the single transform. Every mesh gets
// its own pipeline, built from its topology together with the scene's sample count and line width.
struct Scene {
    PGL4 camera;
    // Order alone must not decide visibility: the depth test runs each pair of squares in both
    // orders.
    std::vector<Mesh> meshes;  // drawn in this order
    SurfaceLighting lighting{};
    std::uint32_t samples = 1;
    float line_width = 1.0f;
};

constexpr std::uint32_t width = 64;
constexpr std::uint32_t height = 48;
// 64 / 48 ≈ 1.333. This turns horizontal sizes into normalised device units, as in u = x·f/aspect.
constexpr double aspect = double{width} / height;

// Clip x = x, y = y, w = w: normalised device coordinates are x/w and y/w.
const PGL4 flat_camera = PGL4::fromRowMajor({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0.5}, {0, 0, 0, 1}}});

// The centre of pixel (px, py) in normalised device coordinates; y points up.
std::array<double, 2> ndc(double px, double py) {
    // Pixel centres sit half a pixel in. For example, pixel (0, 0) maps to (−0.984375, 0.979…) and
    // pixel (20, 30) maps to (−0.359, −0.271).
    return {2.0 * (px + 0.5) / width - 1.0, 1.0 - 2.0 * (py + 0.5) / height};
}

// Each test gets `device` from the validated fixture. The helpers below create, fill, draw and
// destroy resources on it.
class SurfaceTest : public p3_test::ValidatedDeviceTest {
protected:
    // Builds a projective pipeline that writes depth from the fragment shader. Its topology,
    // sample count and line width are taken from the caller.
    p3_rhi::PipelineId pipeline(PrimitiveTopology topology, std::uint32_t samples, float line_width = 1.0f) {
        p3_rhi::GraphicsPipelineDescriptor pd;
        pd.type = p3_rhi::PipelineType::p3_projective;
        pd.topology = topology;
        pd.depth.fs_depth = true;
        pd.sample_count = samples;
        pd.line_width = line_width;
        auto made = device->createProjectivePipeline(pd);
        // gtest streams the message only when the check fails, so error() is read only when there
        // is an error. On failure a default id is returned, so the submission itself fails and
        // reports.
        EXPECT_TRUE(made) << made.error().message;
        return made ? made.value() : p3_rhi::PipelineId{};
    }

    // Takes the created id directly; the result is not checked here.
    p3_rhi::BufferId buffer(const p3_rhi::BufferDescriptor& d) { return device->createBuffer(d).value(); }

    template <class T>
    p3_rhi::BufferId filled(const std::vector<T>& values, std::uint64_t stride, p3_rhi::BufferType type,
                            p3_rhi::Format format) {
        // The size is at least 16 bytes. Three 32-bit indices (12 bytes) get a 16-byte buffer, and
        // an empty vector still gets a buffer.
        const p3_rhi::BufferId b = buffer({std::max<std::uint64_t>(values.size() * sizeof(T), 16), stride, type, format,
                                           p3_rhi::HeapType::device_local, false});
        // Copies the raw bytes of the values, so T's layout must be what the buffer's format and
        // stride describe.
        EXPECT_TRUE(device->writeBuffer(b, 0, std::as_bytes(std::span(values))));
        return b;
    }

    // Draws the scene into a cleared 64×48 target; the status of the submission, and the picture.
    std::pair<p3_vulkan::Status, Picture> draw(const Scene& scene) {
        // A fresh colour target for every call; readImage later fills four 16-bit half floats per
        // texel from it.
        const p3_rhi::ImageId color =
            device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(width, height)).value();
        const p3_rhi::ImageId depth =
            device
                ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, width, height,
                                                              p3_rhi::ImageUsage::depth_stencil_attachment))
                .value();
        // Every buffer made for this frame is collected here and destroyed at the end, whether or
        // not the submission succeeded.
        std::vector<p3_rhi::BufferId> buffers;
        const p3_rhi::BufferId transform = buffer(p3_rhi::BufferDescriptor::initP3Transforms(1));
        const p3_rhi::BufferId lighting = buffer(p3_rhi::BufferDescriptor::initUniform(sizeof(SurfaceLighting)));
        // The lighting block is copied byte for byte from the scene into the uniform buffer.
        EXPECT_TRUE(device->writeBuffer(lighting, 0, std::as_bytes(std::span(&scene.lighting, 1))));
        buffers = {transform, lighting};
        // The camera upload and the lighting binding come first, ahead of the pass.
        std::vector<GpuCommand> commands = {{p3_rhi::P3UploadPgl4Command{transform, std::span(&scene.camera, 1)}},
                                            {p3_rhi::BindUniformCommand{lighting, 0, sizeof(SurfaceLighting), 4}}};
        // Draws are gathered apart from the uploads. Every upload can then precede BeginPass, and
        // every draw follows the clear, once the two lists are spliced together below.
        std::vector<GpuCommand> draws;
        for (const Mesh& m : scene.meshes) {
            const p3_rhi::BufferId points =
                buffer(p3_rhi::BufferDescriptor::initP3Positions(static_cast<std::uint32_t>(m.points.size())));
            commands.push_back({p3_rhi::P3UploadPositionsCommand{points, m.points}});
            // Indices are 32-bit: stride 4, format r32_uint.
            const p3_rhi::BufferId indices = filled(m.indices, 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint);
            const p3_rhi::BufferId attributes = m.attributes.empty()
                                                    ? p3_rhi::BufferId::invalid()
                                                    : filled(m.attributes, sizeof(SurfaceVertex),
                                                             p3_rhi::BufferType::vertex, p3_rhi::Format::undefined);
            buffers.insert(buffers.end(), {points, indices});
            if (!m.attributes.empty()) buffers.push_back(attributes);
            // The draw reads the mesh's attributes, indices and points, with the shared camera
            // transform, over all of m.indices.
            draws.push_back(
                {p3_rhi::DrawCommand{pipeline(m.topology, scene.samples, scene.line_width), attributes, indices,
                                     transform, points, static_cast<std::uint32_t>(m.indices.size()), 1}});
        }
        // The pass takes its colour attachments from the member array, so the new target goes into
        // its one slot before BeginPass is built.
        colors_[0] = color;
        commands.push_back({p3_rhi::BeginPassCommand{colors_, depth}});
        // Clears before any draw. The multisample test shows a multisampled pass drawn before a
        // clear is refused.
        commands.push_back({p3_rhi::ClearCommand{color, 0, 0, 0, 0, 1.0f}});
        commands.insert(commands.end(), draws.begin(), draws.end());
        commands.push_back({p3_rhi::EndPassCommand{}});
        // Everything runs as one submission: uploads, binding, pass, clear, draws.
        p3_vulkan::Status s = device->submit(commands);
        // Zeroed texels, width × height × 4 channels. A failed submission therefore returns an
        // all-zero picture.
        Picture picture{width, height, std::vector<std::uint16_t>(std::size_t{width} * height * 4)};
        if (s) {
            EXPECT_TRUE(device->readImage(color, std::as_writable_bytes(std::span(picture.texels))));
        }
        for (const p3_rhi::BufferId b : buffers) EXPECT_TRUE(device->destroyBuffer(b));
        EXPECT_TRUE(device->destroyImage(color));
        EXPECT_TRUE(device->destroyImage(depth));
        // Both halves are returned so a test can inspect a refused submission itself.
        return {std::move(s), std::move(picture)};
    }

    // Like draw(), but a failed submission is a test failure here. error() is streamed only on
    // failure.
    Picture picture(const Scene& scene) {
        auto [status, drawn] = draw(scene);
        EXPECT_TRUE(status) << status.error().message;
        return drawn;
    }

    // The single colour-attachment slot, shared by draw() and by the multisample test's hand-built
    // passes.
    p3_rhi::ImageId colors_[1]{};
};

// Whether the ray through (u, v) meets the cone of the triangle's representatives a, b, c in (x, y, w), or its
// negative: the coefficients of (u, v, 1) in the basis a, b, c all have one sign.
int analyticCoverage(const std::array<std::array<double, 3>, 3>& abc, double u, double v) {
    // The 3×3 determinant by cofactors along the first row, equal to p·(q×r).
    const auto det = [](const std::array<double, 3>& p, const std::array<double, 3>& q,
                        const std::array<double, 3>& r) {
        return p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
               p[2] * (q[0] * r[1] - q[1] * r[0]);
    };
    // The pixel's point in (x, y, w), with w = 1.
    const std::array<double, 3> ray = {u, v, 1.0};
    const double d = det(abc[0], abc[1], abc[2]);
    // Cramer's rule gives the ray's coordinates in the basis a, b, c. Each coordinate is one
    // determinant with a column replaced, divided by det(a, b, c).
    const double ca = det(ray, abc[1], abc[2]) / d, cb = det(abc[0], ray, abc[2]) / d,
                 cc = det(abc[0], abc[1], ray) / d;
    // Zero counts as either sign, so points exactly on an edge are covered. For the test's
    // triangle, the origin gives 0.4, 0, −0.6, which is mixed, so 0. The point (0, −0.95), just
    // below a–b, gives ≈ 0.51, 0.53, 0.03, so 1.
    return (ca >= 0 && cb >= 0 && cc >= 0) || (ca <= 0 && cb <= 0 && cc <= 0) ? 1 : 0;
}

TEST_F(SurfaceTest, aTriangleThroughInfinityCoversItsAnalyticRegionLeavingOneEdgeAndComingBackFromTheOther) {
    // c·a > 0, so c keeps its sign, and its w < 0: the triangle crosses the plane at infinity. It leaves the
    // picture through the bottom edge and comes back from the top.
    const std::array<std::array<double, 3>, 3> abc = {{{-0.9, -0.9, 1.0}, {0.9, -0.9, 1.0}, {-0.6, -0.6, -1.0}}};
    Mesh m;
    // z is 0 and the third coordinate becomes w. Under flat_camera, z never reaches x, y or w.
    for (const auto& p : abc) m.points.push_back({p[0], p[1], 0.0, p[2]});
    m.indices = {0, 1, 2};
    const Picture drawn = picture({flat_camera, {m}});
    // compared counts unambiguous pixels, and wrong counts those drawn differently from the
    // analytic answer. top and bottom count lit pixels in the first and last rows.
    std::size_t compared = 0, wrong = 0, top = 0, bottom = 0;
    for (std::uint32_t py = 0; py < height; ++py) {
        for (std::uint32_t px = 0; px < width; ++px) {
            // Only pixels the region covers or misses wholly: the centre and the four corners agree.
            const auto [u, v] = ndc(px, py);
            const int centre = analyticCoverage(abc, u, v);
            bool clear = true;
            // Corners lie half a pixel off the centre on each axis. Any disagreement means an edge
            // crosses the pixel, and the pixel is skipped.
            for (const double dx : {-0.5, 0.5}) {
                for (const double dy : {-0.5, 0.5}) {
                    const auto [cu, cv] = ndc(px + dx, py + dy);
                    clear = clear && analyticCoverage(abc, cu, cv) == centre;
                }
            }
            if (!clear) continue;
            ++compared;
            wrong += drawn.lit(px, py) != (centre == 1);
            top += py == 0 && drawn.lit(px, py);
            bottom += py == height - 1 && drawn.lit(px, py);
        }
    }
    // More than 2304 of the 3072 pixels must be unambiguous, which bounds how many pixels the
    // edges may leave unjudged.
    EXPECT_GT(compared, std::size_t{width} * height * 3 / 4);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(top, 0u) << "comes back from the top edge";
    EXPECT_GT(bottom, 0u) << "leaves through the bottom edge";
}

// Two lit triangles through infinity and a strip in front, with per-vertex planes and colours.
Scene litScene(double lambda) {
    // One sample and 1-pixel lines. The lighting is filled in below.
    Scene s{p3_kernel::pglPerspective(1.0, aspect) * p3_kernel::pglTranslateElliptic(0, 0, 1, 0.2), {}, {}, 1, 1.0f};
    // Multiplies all four coordinates by lambda. For lambda ≠ 0 the projective point is the same,
    // and a negative lambda gives the opposite representative.
    const auto scaled = [lambda](HomVec4 p) { return HomVec4{p.x * lambda, p.y * lambda, p.z * lambda, p.w * lambda}; };
    Mesh through;
    through.points = {scaled({-0.9, -0.6, -1.0, 0.5}), scaled({0.8, -0.7, -1.2, 0.4}), scaled({0.3, 0.9, 1.5, 0.6}),
                      scaled({-0.5, 0.6, -0.8, 0.9})};
    // Two triangles sharing the edge 0–2.
    through.indices = {0, 1, 2, 0, 2, 3};
    for (std::size_t k = 0; k < through.points.size(); ++k) {
        SurfaceVertex v;
        // The planes differ only in their fourth component, and the green channel rises 0.5, 0.6,
        // 0.7, 0.8 with k. Attributes therefore vary across each triangle.
        v.plane = {0.3f, -0.2f, 0.9f, 0.1f * static_cast<float>(k)};
        v.color = {0.9f, 0.5f + 0.1f * static_cast<float>(k), 0.3f, 1.0f};
        through.attributes.push_back(v);
    }
    Mesh strip;
    // Four strip indices make the triangles (0, 1, 2) and (1, 2, 3).
    strip.topology = PrimitiveTopology::triangle_strip;
    strip.points = {scaled({-0.3, -0.3, -1.0, 1.2}), scaled({0.3, -0.3, -1.0, 1.2}), scaled({-0.3, 0.3, -1.0, 1.1}),
                    scaled({0.3, 0.3, -1.0, 1.1})};
    strip.indices = {0, 1, 2, 3};
    s.meshes = {through, strip};
    s.lighting.ambient = {0.2f, 0.2f, 0.25f, 0.0f};
    // The fourth fog component is the amount of fog at full strength, as expectedLight uses it.
    s.lighting.fog = {0.1f, 0.2f, 0.4f, 0.8f};
    // Only the first light_count entries of lights are read.
    s.lighting.light_count = 2;
    s.lighting.lights[0] = p3_vulkan::pointLight({0.4, 0.5, -0.6, 1.0}, {1.0f, 0.9f, 0.8f}, 0.2f);
    s.lighting.lights[1] = p3_vulkan::pointLight({-1.0, 0.2, 0.3, 0.2}, {0.3f, 0.4f, 1.0f}, 0.1f);
    return s;
}

TEST_F(SurfaceTest, everyRepresentativeDrawsTheSameLitPicture) {
    const Picture reference = picture(litScene(1.0));
    std::size_t lit = 0;
    for (std::uint32_t py = 0; py < height; ++py) {
        for (std::uint32_t px = 0; px < width; ++px) lit += reference.lit(px, py);
    }
    // At least 768 lit pixels, so matching pictures cannot come from a mostly empty frame.
    EXPECT_GT(lit, std::size_t{width} * height / 4) << "the scene covers much of the picture";
    // Tiny, huge and negative scales alike. std::to_string names each comparison, for example
    // "0.000977" for 2⁻¹⁰.
    for (const double lambda : {-1.0, 0x1p-10, 0x1p10, -0x1p20}) {
        EXPECT_TRUE(samePicture(reference, picture(litScene(lambda)), "surfaces_scaled_" + std::to_string(lambda)))
            << "× " << lambda;
    }
    // The strip's two triangles are the list's.
    Scene listed = litScene(1.0);
    listed.meshes[1].topology = PrimitiveTopology::triangle_list;
    // These list indices are the strip's two triangles, in the strip's order.
    listed.meshes[1].indices = {0, 1, 2, 1, 2, 3};
    EXPECT_TRUE(samePicture(reference, picture(listed), "surfaces_strip_as_list"));
}

// A small square facing the eye at Fubini–Study distance d straight ahead, in one colour.
Mesh squareAt(double d, std::array<float, 4> rgba) {
    // The centre (0, 0, −s, c) is a unit vector at angle d from (0, 0, 0, 1), so its Fubini–Study
    // distance from there is d.
    const double s = std::sin(d), c = std::cos(d);
    Mesh m;
    for (const auto& [x, y] : {std::pair{-0.3, -0.3}, {0.3, -0.3}, {-0.3, 0.3}, {0.3, 0.3}}) {
        // Dividing x·s and y·s by the depth s leaves ±0.3. The square therefore covers the same
        // part of the view at every d.
        m.points.push_back({x * s, y * s, -s, c});
        SurfaceVertex v;
        v.color = rgba;
        m.attributes.push_back(v);
    }
    // Two triangles sharing the diagonal 1–2.
    m.indices = {0, 1, 2, 1, 2, 3};
    return m;
}

TEST_F(SurfaceTest, theNearerSurfaceWinsAtEveryDistanceInEitherOrder) {
    // An ordinary Vulkan perspective with its near plane at 0.1: the projective pipeline ignores it.
    const PGL4 camera = p3_kernel::pglPerspective(1.0, aspect, 0.1, 100.0);
    const double half_pi = std::numbers::pi / 2;
    // Pairs of (near, far) distances in radians. They range from far inside the near plane up to
    // just short of π/2.
    const std::array<std::array<double, 2>, 4> rows = {
        {{5e-5, 1e-4}, {1e-4, 2e-4}, {0.7, 0.7001}, {half_pi - 2e-4, half_pi - 1e-4}}};
    for (const auto& [near, far] : rows) {
        const Mesh red = squareAt(near, {1.0f, 0.0f, 0.0f, 1.0f});
        const Mesh blue = squareAt(far, {0.0f, 0.0f, 1.0f, 1.0f});
        for (const bool red_first : {true, false}) {
            Scene s{camera, red_first ? std::vector{red, blue} : std::vector{blue, red}, {}, 1, 1.0f};
            const Picture drawn = picture(s);
            std::size_t covered = 0, blue_shows = 0;
            for (std::uint32_t py = 0; py < height; ++py) {
                for (std::uint32_t px = 0; px < width; ++px) {
                    if (!drawn.lit(px, py)) continue;
                    ++covered;
                    // Every lit pixel is pure red (1, 0, 0) or pure blue (0, 0, 1). A lit pixel
                    // with no red is blue showing through.
                    blue_shows += drawn.red(px, py) == 0;
                }
            }
            // With the test's f, the square is about 0.3·f ≈ 0.549 ndc high each way, roughly 26 ×
            // 26 pixels, well over 100.
            EXPECT_GT(covered, 100u) << near << " / " << far;
            EXPECT_EQ(blue_shows, 0u) << near << " / " << far << (red_first ? ", red first" : ", blue first");
        }
    }
}

TEST_F(SurfaceTest, geometryThroughInfinityAndNearerThanTheNearPlaneIsDrawnWithoutGaps) {
    const PGL4 camera = p3_kernel::pglPerspective(1.0, aspect, 0.1, 100.0);
    // f ≈ 1.830, the scale the test's expected positions use for this camera.
    const double f = 1.0 / std::tan(0.5);
    // A geodesic from in front of the eye to behind it: its image is the line through the origin in the direction
    // (−0.5·f/aspect, 0.1·f), at parameters |t| ≥ 1 (t = (α + β)/(α − β) of the point α·a + β·b).
    Mesh through;
    // Two indices per geodesic.
    through.topology = PrimitiveTopology::geodesic_list;
    through.points = {{-0.5, 0.1, -1.0, 1.0}, {-0.5, 0.1, 1.0, 1.0}};
    through.indices = {0, 1};
    // Geodesics across the view at 1e-3, 1e-4 and 5e-5 rad from the eye, far nearer than the near plane.
    Mesh near = through;
    near.points.clear();
    near.indices.clear();
    for (const double d : {1e-3, 1e-4, 5e-5}) {
        const auto k = static_cast<std::uint32_t>(near.points.size());
        // The first geodesic (d = 1e-3) gets 0.5, d = 1e-4 gets 0, and the last gets −0.5. Each is
        // scaled by sin d / f, so after the divide by the depth sin d and the factor f, each lands
        // at v = 0.5, 0 or −0.5.
        const double y = (near.points.empty() ? 0.5 : d == 1e-4 ? 0.0 : -0.5) * std::sin(d) / f;
        // x = ±sin d lands at u = ±f/aspect ≈ ±1.37, beyond both sides, so each geodesic spans the
        // full width.
        near.points.push_back({-std::sin(d), y, -std::sin(d), std::cos(d)});
        near.points.push_back({std::sin(d), y, -std::sin(d), std::cos(d)});
        near.indices.insert(near.indices.end(), {k, k + 1});
    }
    const Picture drawn = picture({camera, {through, near}});
    // Inverts the y of ndc(): v = 0.5 gives row 11.5, v = 0 gives 23.5 and v = −0.5 gives 35.5.
    const auto row_of = [](double v) { return (1.0 - v) / 2.0 * height - 0.5; };
    // True if any of the three rows around the rounded row is lit in column px, allowing for the
    // rasteriser's choice of row.
    const auto column_lit_near = [&](std::uint32_t px, double row) {
        for (int dy = -1; dy <= 1; ++dy) {
            const long py = std::lround(row) + dy;
            if (py >= 0 && py < long{height} && drawn.lit(px, static_cast<std::uint32_t>(py))) return true;
        }
        return false;
    };
    std::size_t gaps = 0, checked = 0;
    for (std::uint32_t px = 0; px < width; ++px) {
        const double u = ndc(px, 0)[0];
        // The parameter on the through-line whose u is this column's centre. The direction's u is
        // −0.5·f/aspect ≈ −0.686, so px = 0 (u ≈ −0.984) gives t ≈ 1.43 and v ≈ 0.26.
        const double t = u / (-0.5 * f / aspect);
        // Only where the image exists: |t| ≥ 1, plus a margin, which means |u| ≳ 0.70 on either
        // side. Also only where the row stays inside the picture.
        if (std::abs(t) >= 1.02 && std::abs(0.1 * f * t) < 0.98) {
            ++checked;
            gaps += !column_lit_near(px, row_of(0.1 * f * t));
        }
        for (const double v : {0.5, 0.0, -0.5}) {
            ++checked;
            gaps += !column_lit_near(px, row_of(v));
        }
    }
    // 64 × 3 = 192 checks come from the three near lines, so at least 17 columns of the
    // through-line must also be checked.
    EXPECT_GT(checked, std::size_t{width} * 3 + 16);
    EXPECT_EQ(gaps, 0u);

    // A square 1e-4 rad from the eye covers the middle of the picture.
    const Picture square = picture({camera, {squareAt(1e-4, {1.0f, 1.0f, 1.0f, 1.0f})}});
    const double half = 0.3 * f;  // the square's half-width in normalised device coordinates, vertically
    for (std::uint32_t py = 0; py < height; ++py) {
        for (std::uint32_t px = 0; px < width; ++px) {
            const auto [u, v] = ndc(px, py);
            // Scaled so the square's edge is at 1 on both axes. The horizontal half-width is 0.549
            // / 1.333 ≈ 0.412.
            const double su = std::abs(u) / (half / aspect), sv = std::abs(v) / half;
            // Well inside must be lit and well outside unlit. The band from 0.9 to 1.1 is left to
            // the rasteriser's edge rules.
            if (su < 0.9 && sv < 0.9) {
                EXPECT_TRUE(square.lit(px, py)) << px << ", " << py;
            }
            if (su > 1.1 || sv > 1.1) {
                EXPECT_FALSE(square.lit(px, py)) << px << ", " << py;
            }
        }
    }
}

// The expected colour of the flat quad's point at pixel (px, py), by the documented formulas in double.
std::array<double, 3> expectedLight(const SurfaceLighting& l, double f, double w0, std::array<double, 3> base,
                                    double px, double py) {
    const auto [u, v] = ndc(px, py);
    // The quad's point seen at this pixel. The view direction (u·aspect/f, v/f, −1) with w = w0
    // has the same form as the quad's points (x, y, −1, w0).
    std::array<double, 4> q = {u * aspect / f, v / f, -1.0, w0};
    const auto dot = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    };
    const auto unit = [&](std::array<double, 4> a) {
        const double n = std::sqrt(dot(a, a));
        for (double& x : a) x /= n;
        return a;
    };
    q = unit(q);
    // Points of the form (x, y, −1, w0) satisfy w0·(−1) + 1·w0 = 0, so the quad lies on this
    // plane.
    const std::array<double, 4> n = unit({0.0, 0.0, w0, 1.0});
    std::array<double, 3> light = {static_cast<double>(l.ambient[0]), static_cast<double>(l.ambient[1]),
                                   static_cast<double>(l.ambient[2])};
    for (std::uint32_t i = 0; i < l.light_count; ++i) {
        std::array<double, 4> p{};
        for (std::size_t k = 0; k < 4; ++k) p[k] = static_cast<double>(l.lights[i].position[k]);
        // Takes the light's representative on q's side, so a light given by either sign lights the
        // same.
        if (dot(p, q) < 0) {
            for (double& x : p) x = -x;
        }
        std::array<double, 4> t = p;
        // The part of p orthogonal to q: the direction at q towards the light.
        for (std::size_t k = 0; k < 4; ++k) t[k] -= dot(p, q) * q[k];
        // Absolute value, so the plane is lit the same from either side.
        const double diffuse = std::abs(dot(n, unit(t)));
        // Clamped to 1 so rounding cannot make 1 − c² negative. c ≥ 0 after the flip.
        const double c = std::min(1.0, dot(p, q));
        // Falloff is 1/(1 − c²), floored by falloff_floor so a light on the surface stays finite.
        // For example, c = 0.8 gives 1/0.36 ≈ 2.78.
        const double falloff = 1.0 / std::max(1.0 - c * c, static_cast<double>(l.falloff_floor));
        for (std::size_t k = 0; k < 3; ++k) {
            light[k] += static_cast<double>(l.lights[i].color[k]) * static_cast<double>(l.lights[i].color[3]) *
                        diffuse * falloff;
        }
    }
    // Distance from (0, 0, 0, 1) in radians, from 0 to π/2.
    const double d_eye = std::acos(std::abs(q[3]));
    // The fraction of the way from fog_start to π/2, times the fog amount. At the centre pixel
    // here, q₃ = 0.7/√1.49 ≈ 0.574, so d ≈ 0.960 ≈ 0.611·π/2. With fog_start 0.2 and amount 1,
    // that gives fog ≈ 0.51.
    const double fog =
        static_cast<double>(l.fog[3]) * std::clamp((d_eye / (std::numbers::pi / 2) - static_cast<double>(l.fog_start)) /
                                                       (1.0 - static_cast<double>(l.fog_start)),
                                                   0.0, 1.0);
    std::array<double, 3> out{};
    // Lit base colour fading into the fog colour.
    for (std::size_t k = 0; k < 3; ++k) out[k] = base[k] * light[k] * (1.0 - fog) + static_cast<double>(l.fog[k]) * fog;
    return out;
}

TEST_F(SurfaceTest, lightAndFogOnAFlatQuadMatchTheirDefinitions) {
    const double f = 1.0 / std::tan(0.5);
    // The quad: points (x, y, −1, w0) for |x|, |y| ≤ 0.6 (no two of its corners more than π/2 apart on S³, so its
    // triangles are the ones around their first points), the plane (0, 0, w0, 1).
    const double w0 = 0.7;
    const std::array<double, 3> base = {0.8, 0.6, 0.4};
    Mesh quad;
    // Corners reach v = 0.6·f ≈ 1.10, past the top and bottom. The quad fills the full height and
    // |u| up to 0.82.
    for (const auto& [x, y] : {std::pair{-0.6, -0.6}, {0.6, -0.6}, {-0.6, 0.6}, {0.6, 0.6}}) {
        quad.points.push_back({x, y, -1.0, w0});
        SurfaceVertex v;
        v.plane = {0.0f, 0.0f, static_cast<float>(w0), 1.0f};
        v.color = {0.8f, 0.6f, 0.4f, 1.0f};
        quad.attributes.push_back(v);
    }
    quad.indices = {0, 1, 2, 1, 2, 3};
    // A named change to the default lighting; every case starts from SurfaceLighting{}.
    struct Case {
        const char* name;
        std::function<void(SurfaceLighting&)> set;
    };
    const std::vector<Case> cases = {
        {"ambient only",
         [](SurfaceLighting& l) {
             l.ambient = {0.5f, 0.25f, 1.0f, 0.0f};
         }},
        {"one light off the plane",
         [](SurfaceLighting& l) {
             l.ambient = {0.1f, 0.1f, 0.1f, 0.0f};
             l.light_count = 1;
             l.lights[0] = p3_vulkan::pointLight({0.3, 0.2, -0.5, 1.0}, {1.0f, 0.8f, 0.6f}, 0.05f);
         }},
        {"two lights, one across the plane at infinity",
         [](SurfaceLighting& l) {
             l.ambient = {0.0f, 0.0f, 0.0f, 0.0f};
             l.light_count = 2;
             l.lights[0] = p3_vulkan::pointLight({-0.4, 0.1, -0.9, 0.8}, {0.5f, 1.0f, 0.5f}, 0.03f);
             l.lights[1] = p3_vulkan::pointLight({0.2, -0.3, 0.4, -1.0}, {1.0f, 0.2f, 0.2f}, 0.04f);
         }},
        {"fog from the eye",
         [](SurfaceLighting& l) {
             l.fog = {0.0f, 0.5f, 1.0f, 1.0f};
             l.fog_start = 0.2f;
         }},
    };
    for (const Case& c : cases) {
        Scene s{p3_kernel::pglPerspective(1.0, aspect), {quad}, {}, 1, 1.0f};
        c.set(s.lighting);
        const Picture drawn = picture(s);
        double worst = 0.0;
        std::size_t sampled = 0;
        // Every third pixel in each direction, enough samples without checking every texel.
        for (std::uint32_t py = 2; py < height; py += 3) {
            for (std::uint32_t px = 3; px < width; px += 3) {
                const auto [u, v] = ndc(px, py);
                // Keeps 0.05 of the quad's half-width clear of its edges.
                if (std::abs(u * aspect / f) > 0.55 || std::abs(v / f) > 0.55) continue;  // the quad's inside only
                ++sampled;
                const std::array<double, 3> want = expectedLight(s.lighting, f, w0, base, px, py);
                for (std::size_t k = 0; k < 3; ++k) {
                    // at() gives the texel's first channel, and k steps through red, green and
                    // blue.
                    const auto got = static_cast<double>(halfToFloat(drawn.texels[drawn.at(px, py) + k]));
                    // Relative error above 1, absolute error below.
                    worst = std::max(worst, std::abs(got - want[k]) / std::max(1.0, want[k]));
                }
            }
        }
        // Half floats hold 11 significant bits; the shader works in single precision.
        EXPECT_GT(sampled, 100u);
        EXPECT_LT(worst, 2e-3) << c.name;
        // Recorded into the test report, so the error is visible even when it passes.
        RecordProperty(std::string("worst_relative_error_") + c.name, std::to_string(worst));
    }
}

TEST_F(SurfaceTest, theDeviceReadingTheIndicesOfCloseTogetherPointsDrawsTheSamePicture) {
    // Points within π/4 of the first: the device reads the list's indices itself and reuses vertices. With one
    // far point more in the buffer (never drawn) the vertex stage reads them: the same triangles.
    Scene close = litScene(1.0);
    Mesh grid;
    for (int y = 0; y <= 6; ++y) {
        for (int x = 0; x <= 8; ++x) {
            // 9 × 7 = 63 points. w varies with x − y, so the points are not all at one distance.
            grid.points.push_back({-0.2 + 0.05 * x, -0.15 + 0.05 * y, -1.0, 0.8 + 0.02 * (x - y)});
            SurfaceVertex v;
            v.plane = {0.1f * static_cast<float>(x % 3), 0.2f, 1.0f, 0.3f};
            v.color = {0.2f + 0.1f * static_cast<float>(y), 0.7f, 0.4f, 1.0f};
            grid.attributes.push_back(v);
        }
    }
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // k is the cell's lower-left point. k + 1 is to its right, k + 9 above it and k + 10
            // diagonally opposite: two triangles per cell, 48 cells, 288 indices.
            const std::uint32_t k = y * 9 + x;
            grid.indices.insert(grid.indices.end(), {k, k + 1, k + 9, k + 1, k + 10, k + 9});
        }
    }
    close.meshes = {grid};
    Scene spread = close;
    // Never indexed. A default attribute is added so attributes and points stay equal in number.
    spread.meshes[0].points.push_back({0.0, 0.0, 1.0, -0.8});
    spread.meshes[0].attributes.emplace_back();
    const Picture pulled = picture(spread);
    // Read after the spread draw, so only the close draw is counted: it must use the
    // device-indexed path exactly once.
    const std::uint64_t before = device->stats().device_indexed_draws;
    EXPECT_TRUE(samePicture(pulled, picture(close), "surfaces_device_indexed"));
    EXPECT_EQ(device->stats().device_indexed_draws, before + 1);
}

TEST_F(SurfaceTest, fourSamplesSmoothEdgesAndAMultisampledPassMustBeClearedFirst) {
    Mesh triangle;
    triangle.points = {{-0.8, -0.7, 0.0, 1.0}, {0.9, -0.5, 0.0, 1.0}, {-0.2, 0.85, 0.0, 1.0}};
    triangle.indices = {0, 1, 2};
    const auto partial = [](const Picture& p) {
        std::size_t n = 0;
        for (std::uint32_t py = 0; py < height; ++py) {
            for (std::uint32_t px = 0; px < width; ++px) {
                const float a = halfToFloat(p.texels[p.at(px, py) + 3]);
                // Strictly between 0 and 1: the pixel is partly covered.
                n += a > 0.0f && a < 1.0f;
            }
        }
        return n;
    };
    Scene one{flat_camera, {triangle}, {}, 1, 1.0f};
    Scene four = one;
    four.samples = 4;
    const Picture aliased = picture(one);
    const Picture smooth = picture(four);
    EXPECT_EQ(partial(aliased), 0u);
    EXPECT_GT(partial(smooth), 40u) << "edge pixels are partly covered";
    // Pixel (20, 30) is at (−0.359, −0.271), inside all three edges, so it is fully covered in
    // both pictures.
    EXPECT_EQ(aliased.texels[aliased.at(20, 30) + 3], smooth.texels[smooth.at(20, 30) + 3]) << "inside, alike";

    // Refused before anything runs: a multisampled pass drawn before it is cleared, and two sample counts in one
    // pass.
    const p3_rhi::ImageId color =
        device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(width, height)).value();
    const p3_rhi::BufferId transform = buffer(p3_rhi::BufferDescriptor::initP3Transforms(1));
    const p3_rhi::BufferId points = buffer(p3_rhi::BufferDescriptor::initP3Positions(3));
    const p3_rhi::BufferId lighting = buffer(p3_rhi::BufferDescriptor::initUniform(sizeof(SurfaceLighting)));
    const p3_rhi::BufferId indices = filled(triangle.indices, 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint);
    colors_[0] = color;
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    // No depth target, matching the pass opened with no depth image below.
    pd.depth_format = p3_rhi::Format::undefined;
    pd.sample_count = 4;
    const p3_rhi::PipelineId four_samples = device->createProjectivePipeline(pd).value();
    pd.sample_count = 1;
    const p3_rhi::PipelineId one_sample = device->createProjectivePipeline(pd).value();
    // No attributes; three indices from the triangle's index buffer.
    const auto drawWith = [&](p3_rhi::PipelineId p) {
        return GpuCommand{p3_rhi::DrawCommand{p, p3_rhi::BufferId::invalid(), indices, transform, points, 3, 1}};
    };
    const GpuCommand setup[] = {{p3_rhi::P3UploadPgl4Command{transform, std::span(&flat_camera, 1)}},
                                {p3_rhi::P3UploadPositionsCommand{points, triangle.points}},
                                {p3_rhi::BindUniformCommand{lighting, 0, sizeof(SurfaceLighting), 4}}};
    const GpuCommand open{p3_rhi::BeginPassCommand{colors_, std::nullopt}};
    const GpuCommand clear{p3_rhi::ClearCommand{color, 0, 0, 0, 0, 1.0f}};
    const GpuCommand close{p3_rhi::EndPassCommand{}};
    struct Refused {
        const char* name;
        std::vector<GpuCommand> tail;
        const char* words;
    };
    // Each list must fail as a whole, with a message containing the given words.
    const Refused refused[] = {
        {"not cleared", {open, drawWith(four_samples), close}, "starts undefined"},
        {"two sample counts", {open, clear, drawWith(four_samples), drawWith(one_sample), close}, "samples in a pass"},
    };
    for (const Refused& r : refused) {
        std::vector<GpuCommand> list(std::begin(setup), std::end(setup));
        list.insert(list.end(), r.tail.begin(), r.tail.end());
        const p3_vulkan::Status s = device->submit(list);
        ASSERT_FALSE(s) << r.name;
        EXPECT_NE(s.error().message.find(r.words), std::string::npos) << r.name << ": " << s.error().message;
    }
    // Two samples are refused when the pipeline is created, not at submission.
    pd.sample_count = 2;
    EXPECT_EQ(device->createProjectivePipeline(pd).error().code, p3_vulkan::ErrorCode::unsupported_command);
    for (const p3_rhi::BufferId b : {transform, points, lighting, indices}) EXPECT_TRUE(device->destroyBuffer(b));
    EXPECT_TRUE(device->destroyImage(color));
}

TEST_F(SurfaceTest, linesWiderThanOnePixelWhereTheDeviceDrawsThem) {
    Mesh line;
    line.topology = PrimitiveTopology::geodesic_list;
    // y = 0.01 puts the 3-pixel band at v from −0.0525 to 0.0725, which takes in the centres of
    // rows 22, 23 and 24 (0.0625, 0.0208, −0.0208). With y = 0, the band's edges would fall
    // exactly on the centres of rows 22 and 25.
    line.points = {{-0.9, 0.01, 0.0, 1.0}, {0.9, 0.01, 0.0, 1.0}};
    line.indices = {0, 1};
    Scene s{flat_camera, {line}, {}, 1, 3.0f};
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.topology = PrimitiveTopology::geodesic_list;
    pd.line_width = 3.0f;
    auto made = device->createProjectivePipeline(pd);
    // The only accepted refusal is the device's limit on line width, with the stated message.
    if (!made) {
        EXPECT_EQ(made.error().code, p3_vulkan::ErrorCode::limit_exceeded) << made.error().message;
        EXPECT_NE(made.error().message.find("1 pixel wide only"), std::string::npos) << made.error().message;
        return;
    }
    const Picture drawn = picture(s);
    // Columns at u ≈ −0.67, 0.02 and 0.58, all well inside the line's ends at ±0.9.
    for (const std::uint32_t px : {10u, 32u, 50u}) {
        std::uint32_t rows = 0;
        for (std::uint32_t py = 0; py < height; ++py) rows += drawn.lit(px, py);
        EXPECT_EQ(rows, 3u) << "column " << px;
    }
}

}  // namespace
