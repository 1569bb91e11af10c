// Geodesics drawn by the projective pipeline on the device, judged against the geometry of P³: pixel tests with
// analytic expectations, run with the validation layer on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "p3_kernel/camera.hpp"
#include "p3_kernel/pgl4.hpp"
#include "p3_rhi/frame_graph.hpp"
#include "p3_vulkan/device.hpp"
#include "picture.hpp"

namespace {

// SPIR-V words of the flat shaders, passed to createGraphicsPipeline in the user-pipeline test.
constexpr std::uint32_t flat_vert_spirv[] = {
#include "flat_vert.spv.inc"
};
constexpr std::uint32_t flat_frag_spirv[] = {
#include "flat_frag.spv.inc"
};

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_rhi::GpuCommand;
using p3_vulkan::Device;

// Each consecutive pair of points is one geodesic. r, g and b are the colour handed to
// P3RenderGeodesicsCommand.
struct Geodesics {
    std::vector<HomVec4> points;  // consecutive pairs
    float r, g, b;
};

using p3_test::Picture;
using p3_test::samePicture;

// Counts texels where any of the four channels differs; it walks a's texels, so b must be at least
// as large.
std::size_t differingPixels(const Picture& a, const Picture& b) {
    std::size_t n = 0;
    for (std::size_t t = 0; t < a.texels.size(); t += 4) {
        n += a.texels[t] != b.texels[t] || a.texels[t + 1] != b.texels[t + 1] || a.texels[t + 2] != b.texels[t + 2] ||
             a.texels[t + 3] != b.texels[t + 3];
    }
    return n;
}

class RenderTest : public p3_test::ValidatedDeviceTest {
protected:
    // Draws the sets in order with transform `t` into a cleared width × height target with a depth buffer.
    Picture draw(const std::vector<Geodesics>& sets, const PGL4& t, bool fs_depth, std::uint32_t width = 64,
                 std::uint32_t height = 64) {
        p3_rhi::GraphicsPipelineDescriptor pd;
        pd.type = p3_rhi::PipelineType::p3_projective;
        pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
        pd.depth.fs_depth = fs_depth;
        const auto pipeline = device->createProjectivePipeline(pd);
        // EXPECT rather than ASSERT, because this function returns a Picture.
        EXPECT_TRUE(pipeline) << pipeline.error().message;
        const p3_rhi::ImageId color =
            device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(width, height)).value();
        const p3_rhi::ImageId depth =
            device
                ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, width, height,
                                                              p3_rhi::ImageUsage::depth_stencil_attachment))
                .value();
        const p3_rhi::BufferId matrix = device->createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
        // The transform is uploaded first. Colour is cleared to zeros and depth to 1.0, so every
        // fragment of the first set passes the depth test.
        std::vector<GpuCommand> commands = {{p3_rhi::P3UploadPgl4Command{matrix, std::span(&t, 1)}},
                                            {p3_rhi::ClearCommand{color, 0, 0, 0, 0, 0}},
                                            {p3_rhi::ClearCommand{depth, 0, 0, 0, 0, 1.0f}}};
        std::vector<p3_rhi::BufferId> buffers;
        for (const Geodesics& set : sets) {
            const auto count = static_cast<std::uint32_t>(set.points.size());
            // One positions buffer per set, sized to that set's point count.
            buffers.push_back(device->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(count)).value());
            commands.push_back({p3_rhi::P3UploadPositionsCommand{buffers.back(), set.points}});
        }
        // The pass's colour list is the fixture's one-element array, refilled with this call's
        // target.
        colors_[0] = color;
        // The transform is bound at binding 0, with the size of one PGL4, before the pass begins.
        commands.push_back({p3_rhi::BindUniformCommand{matrix, 0, sizeof(PGL4), 0}});
        commands.push_back({p3_rhi::BeginPassCommand{colors_, depth}});
        commands.push_back({pipeline.value()});
        for (std::size_t k = 0; k < sets.size(); ++k) {
            commands.push_back({p3_rhi::P3RenderGeodesicsCommand{
                buffers[k], static_cast<std::uint32_t>(sets[k].points.size()), sets[k].r, sets[k].g, sets[k].b}});
        }
        commands.push_back({p3_rhi::EndPassCommand{}});
        const p3_vulkan::Status s = device->submit(commands);
        EXPECT_TRUE(s) << s.error().message;
        // Four 16-bit values per pixel; the colour tests below compare them as half-float bits,
        // such as 0x3400 for 0.25.
        Picture picture{width, height, std::vector<std::uint16_t>(std::size_t{width} * height * 4)};
        EXPECT_TRUE(device->readImage(color, std::as_writable_bytes(std::span(picture.texels))));
        for (const p3_rhi::BufferId b : buffers) EXPECT_TRUE(device->destroyBuffer(b));
        EXPECT_TRUE(device->destroyBuffer(matrix));
        EXPECT_TRUE(device->destroyImage(color));
        EXPECT_TRUE(device->destroyImage(depth));
        return picture;
    }

    p3_rhi::ImageId colors_[1]{};
};

// Clip x = x, y = y, z = (w − z)/2, w = w − z: world points with z > w lie behind the view, and every projected
// depth is 1/2.
const PGL4 through_infinity = PGL4::fromRowMajor({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -0.5, 0.5}, {0, 0, -1, 1}}});

// Clip x = x, y = y, z = w/2, w = w: the eye point is (0, 0, 1, 0), and every projected depth is 1/2.
const PGL4 flat_view = PGL4::fromRowMajor({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0.5}, {0, 0, 0, 1}}});

// The first set holds two geodesics. The third starts at z = 3 > w, behind the view under
// through_infinity.
std::vector<Geodesics> scene() {
    return {
        {{{-0.8, -0.6, 0, 1}, {0.7, 0.5, 0, 1}, {-0.9, 0.9, 0.3, 1}, {0.2, -0.9, 0.1, 1}}, 1, 0.5f, 0.25f},
        // Through infinity: leaves right, comes back from the left.
        {{{0.5, 0.1, 0, 1}, {0.25, 0.1, 1, 0.5}}, 0.25f, 1, 0.5f},
        {{{0.1, 0.3, 3, 1}, {-0.3, -0.2, 0.2, 1}}, 0.5f, 0.25f, 1},
    };
}

// Multiplies all four coordinates by the same factor. In P³ that names the same points, and a
// negative factor flips the sign of every representative.
std::vector<Geodesics> scaled(std::vector<Geodesics> sets, double factor) {
    for (Geodesics& s : sets) {
        for (HomVec4& p : s.points) p = {p.x * factor, p.y * factor, p.z * factor, p.w * factor};
    }
    return sets;
}

TEST_F(RenderTest, everyRepresentativeDrawsTheSamePicture) {
    const Picture reference = draw(scene(), through_infinity, true);
    std::size_t lit = 0;
    // Counts pixels whose alpha, the fourth value, is nonzero.
    for (std::size_t t = 3; t < reference.texels.size(); t += 4) lit += reference.texels[t] != 0;
    EXPECT_GT(lit, 100u) << "the scene draws something";
    // −1 and powers of two scale exactly in binary, so the picture must match bit for bit.
    for (const double exact : {-1.0, 0x1p-10, 0x1p10, -0x1p10}) {
        EXPECT_TRUE(samePicture(reference, draw(scaled(scene(), exact), through_infinity, true),
                                "geodesics_scaled_" + std::to_string(exact)))
            << "× " << exact;
    }
    // Not exact in binary: the transformed coordinates round differently, which may move an edge pixel.
    for (const double inexact : {1e-3, 1e3, -7.0}) {
        // Up to 8 edge pixels may differ; the count is also recorded as a property in gtest's
        // report.
        const std::size_t n = differingPixels(reference, draw(scaled(scene(), inexact), through_infinity, true));
        EXPECT_LE(n, 8u) << "× " << inexact;
        RecordProperty("differing_pixels_x" + std::to_string(inexact), static_cast<int>(n));
    }
}

TEST_F(RenderTest, aGeodesicInFrontOfTheEyeIsTheStraightSegmentBetweenItsProjections) {
    constexpr std::uint32_t size = 64;
    const HomVec4 a{-0.5, -0.25, 0, 1}, b{0.75, 0.5, 0, 1};
    // flat_view keeps x, y and w, so a and b, at w = 1, project to their own x and y.
    const Picture p = draw({{{a, b}, 1, 1, 1}}, flat_view, false, size, size);
    // Pixel centres in clip coordinates; y points up.
    const auto clipX = [&](std::uint32_t x) { return (x + 0.5) / size * 2 - 1; };
    const auto clipY = [&](std::uint32_t y) { return 1 - (y + 0.5) / size * 2; };
    const double pixel = 2.0 / size;
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            if (!p.lit(x, y)) continue;
            ++lit;
            // Distance from the pixel centre to the segment, in pixels.
            const double px = clipX(x) - a.x, py = clipY(y) - a.y;
            const double dx = b.x - a.x, dy = b.y - a.y;
            // t is the foot of the perpendicular clamped to [0, 1], so the distance is to the
            // nearest point of the segment, not of the whole line.
            const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            // Divided by the pixel width of 2 / 64 = 0.03125 clip units.
            const double distance = std::hypot(px - t * dx, py - t * dy) / pixel;
            EXPECT_LE(distance, 1.0) << "pixel (" << x << ", " << y << ") is lit, " << distance << " pixels away";
        }
    }
    // a.x = −0.5 lands in column 16 and b.x = 0.75 in column 56. With row(), a.y = −0.25 lands in
    // row 40 and b.y = 0.5 in row 16.
    const auto column = [&](double cx) { return static_cast<std::uint32_t>((cx + 1) / 2 * size); };
    const auto row = [&](double cy) { return static_cast<std::uint32_t>((1 - cy) / 2 * size); };
    // The 3 × 3 neighbourhood, so an endpoint is covered if it is lit or touches a lit pixel.
    const auto litNear = [&](std::uint32_t x, std::uint32_t y) {
        for (std::uint32_t yy = y - 1; yy <= y + 1; ++yy) {
            for (std::uint32_t xx = x - 1; xx <= x + 1; ++xx) {
                if (p.lit(xx, yy)) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(litNear(column(a.x), row(a.y))) << "the first end is covered";
    EXPECT_TRUE(litNear(column(b.x), row(b.y))) << "the second end is covered";
    // Columns 16 to 56 are the 40 the segment spans.
    EXPECT_GE(lit, 40u) << "a pixel or more in each of the 40 columns it spans";
}

TEST_F(RenderTest, aGeodesicThroughInfinityLeavesOneEdgeAndComesBackFromTheOther) {
    // a projects to x = 0.5 with w = 1; b to x = 0.25 / −0.5 = −0.5 with w = −0.5. Their dot product is
    // 0.625 ≥ 0, so the drawn arc is the one through infinity: x from 0.5 to +1, and from −1 to −0.5.
    constexpr std::uint32_t width = 64, height = 33;  // row 16 is y = 0
    const Picture p = draw({{{{0.5, 0, 0, 1}, {0.25, 0, 1, 0.5}}, 1, 1, 1}}, through_infinity, false, width, height);
    // With height 33, row 16 has its centre at 1 − 16.5 / 33 · 2 = 0, the line the geodesic runs
    // along.
    const std::uint32_t row = 16;
    for (std::uint32_t x = 0; x < width; ++x) {
        const double cx = (x + 0.5) / width * 2 - 1;
        // A margin of 0.05 past each projection lets the pixel at each end go either way.
        if ((cx > 0.55 && cx < 1) || (cx > -1 && cx < -0.55)) {
            EXPECT_TRUE(p.lit(x, row)) << "pixel (" << x << ", " << row << ") on the outer rays is dark";
        }
        // The short arc between −0.5 and 0.5 must stay dark, since the long arc through infinity
        // is the one drawn.
        if (cx > -0.45 && cx < 0.45) {
            EXPECT_FALSE(p.lit(x, row)) << "pixel (" << x << ", " << row << ") between the projections is lit";
        }
    }
    // Every row but 16 must stay dark.
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y == row) continue;
        for (std::uint32_t x = 0; x < width; ++x) EXPECT_FALSE(p.lit(x, y)) << "pixel (" << x << ", " << y << ")";
    }
}

TEST_F(RenderTest, fubiniStudyDepthLetsTheNearerGeodesicWinInEitherOrder) {
    // Two geodesics along row y = 0 that overlap for x in [−0.3, 0.5], both at projected depth 1/2. The eye point
    // of flat_view is (0, 0, 1, 0): the red one, at z = 2, is nearer to it in P³ than the blue one at z = 0.5,
    // which is given by negative representatives.
    constexpr std::uint32_t width = 64, height = 33;
    // Under flat_view the clip z is w / 2, so both geodesics get the same projected depth and only
    // the depth written by the fragment shader can tell them apart.
    const Geodesics red{{{-0.5, 0, 2, 1}, {0.5, 0, 2, 1}}, 1, 0, 0};
    // Negated, its ends are (−0.3, 0, 0.5, 1) and (0.7, 0, 0.5, 1). That gives the overlap with
    // red from −0.3 to 0.5.
    const Geodesics blue{{{0.3, 0, -0.5, -1}, {-0.7, 0, -0.5, -1}}, 0, 0, 1};
    const Picture red_first = draw({red, blue}, flat_view, true, width, height);
    const Picture blue_first = draw({blue, red}, flat_view, true, width, height);
    // With fs_depth on, the draw order must not change a single pixel.
    EXPECT_TRUE(samePicture(red_first, blue_first, "geodesics_depth_order"));
    const std::uint32_t row = 16;
    for (std::uint32_t x = 24; x < 46; ++x) {  // x from −0.25 to 0.45: both geodesics cover these pixels
        EXPECT_NE(red_first.red(x, row), 0) << "pixel (" << x << ", " << row << "): the nearer red geodesic loses";
    }
    // Without it, equal projected depths leave the decision to the draw order.
    const Picture plain_red_first = draw({red, blue}, flat_view, false, width, height);
    const Picture plain_blue_first = draw({blue, red}, flat_view, false, width, height);
    // Without fs_depth both geodesics keep depth 1/2 in the overlap, so its colour follows the
    // draw order and the two pictures differ there.
    EXPECT_GE(differingPixels(plain_red_first, plain_blue_first), 20u);

    // Straight ahead of an ordinary perspective camera (near plane 0.1), far nearer than its near plane and
    // next to the farthest distance there is, π/2: the nearer still wins in either order.
    const PGL4 camera = p3_kernel::pglPerspective(1.0, double{width} / height, 0.1, 100.0);
    const double half_pi = std::numbers::pi / 2;
    for (const auto& [near, far] : {std::pair{5e-5, 1e-4}, std::pair{half_pi - 2e-4, half_pi - 1e-4}}) {
        // The midpoint (0, 0, −sin d, cos d) is a unit vector whose dot product with (0, 0, 0, 1)
        // is cos d, so it lies at distance d from that point. The ends are ±0.3 · sin d to either
        // side in x.
        const auto ahead = [](double d, float r, float b) {
            const double sd = std::sin(d), cd = std::cos(d);
            return Geodesics{{{-0.3 * sd, 0, -sd, cd}, {0.3 * sd, 0, -sd, cd}}, r, 0, b};
        };
        for (const bool near_first : {true, false}) {
            const Geodesics n = ahead(near, 1, 0), f = ahead(far, 0, 1);
            const Picture p = draw(near_first ? std::vector{n, f} : std::vector{f, n}, camera, true, width, height);
            // Central columns, where both geodesics cover the row.
            for (std::uint32_t x = 26; x < 39; ++x) {
                EXPECT_NE(p.red(x, row), 0) << near << " against " << far << ", pixel " << x;
            }
        }
    }
}

// Two passes into one image, the second drawing over what the first drew, run as one frame graph: the same
// picture as the two passes submitted one after the other, with no synchronization message.
TEST_F(RenderTest, aFrameGraphRunsItsPassesInOrder) {
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    const p3_rhi::PipelineId pipeline = device->createProjectivePipeline(pd).value();
    const auto target = [&] {
        return device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(32, 32)).value();
    };
    const auto depth_image = [&] {
        return device
            ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 32, 32,
                                                          p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    };
    // One colour and depth image pair for the frame graph and another for plain submits, so the
    // two runs can be compared.
    const p3_rhi::ImageId graph_color[] = {target()}, single_color[] = {target()};
    const p3_rhi::ImageId graph_depth = depth_image(), single_depth = depth_image();
    // Dot products 0.6 and 0.55: both drawn between their projections, not through infinity.
    const std::vector<HomVec4> first = {{-0.5, -0.4, 0, 1}, {0.4, 0.5, 0, 1}};
    const std::vector<HomVec4> second = {{-0.5, 0.45, 0, 1}, {0.45, -0.5, 0, 1}};
    const p3_rhi::BufferId a = device->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(2)).value();
    const p3_rhi::BufferId b = device->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(2)).value();
    const p3_rhi::BufferId matrix = device->createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
    // Both runs draw from the same position and transform buffers, uploaded once here.
    ASSERT_TRUE(
        device->submit(std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{a, first}},
                                               {p3_rhi::P3UploadPositionsCommand{b, second}},
                                               {p3_rhi::P3UploadPgl4Command{matrix, std::span(&flat_view, 1)}}}));

    // The scene pass clears both images and draws a in red. The overlay pass leaves them uncleared
    // and draws b in blue over what the scene drew.
    const auto passes = [&](std::span<const p3_rhi::ImageId> color, p3_rhi::ImageId depth) {
        return std::pair{std::vector<GpuCommand>{{p3_rhi::ClearCommand{color[0], 0, 0, 0, 0, 0}},
                                                 {p3_rhi::ClearCommand{depth, 0, 0, 0, 0, 1.0f}},
                                                 {p3_rhi::BindUniformCommand{matrix, 0, 128, 0}},
                                                 {p3_rhi::BeginPassCommand{color, depth}},
                                                 {pipeline},
                                                 {p3_rhi::P3RenderGeodesicsCommand{a, 2, 1, 0, 0}},
                                                 {p3_rhi::EndPassCommand{}}},
                         std::vector<GpuCommand>{{p3_rhi::BindUniformCommand{matrix, 0, 128, 0}},
                                                 {p3_rhi::BeginPassCommand{color, depth}},
                                                 {pipeline},
                                                 {p3_rhi::P3RenderGeodesicsCommand{b, 2, 0, 0, 1}},
                                                 {p3_rhi::EndPassCommand{}}}};
    };
    const auto [graph_scene, graph_overlay] = passes(graph_color, graph_depth);
    // A pass touches only the images it declares.
    const p3_rhi::ImageId scene_writes[] = {graph_color[0], graph_depth};
    const auto [single_scene, single_overlay] = passes(single_color, single_depth);

    p3_rhi::FrameGraph graph = p3_rhi::FrameGraph::init(*std::pmr::new_delete_resource());
    // The fields in order are the name, the images read, the images written, the commands and the
    // pass type. The overlay reads the colour the scene wrote, which makes it depend on the scene.
    ASSERT_EQ(graph.addPass({"scene", {}, scene_writes, graph_scene, p3_rhi::PassType::p3_geodesic}),
              p3_rhi::AllocError::none);
    ASSERT_EQ(graph.addPass({"overlay", graph_color, scene_writes, graph_overlay, p3_rhi::PassType::p3_geodesic}),
              p3_rhi::AllocError::none);
    // A successful run advances the graph's frame index from 0 to 1.
    const p3_vulkan::Status ran = device->execute(graph);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(graph.frame_index(), 1u);
    // The same commands run as two separate submits on the second image pair.
    ASSERT_TRUE(device->submit(single_scene));
    ASSERT_TRUE(device->submit(single_overlay));

    Picture together{32, 32, std::vector<std::uint16_t>(32 * 32 * 4)};
    // A copy with the same size and zeroed texels, overwritten by the read below.
    Picture apart = together;
    ASSERT_TRUE(device->readImage(graph_color[0], std::as_writable_bytes(std::span(together.texels))));
    ASSERT_TRUE(device->readImage(single_color[0], std::as_writable_bytes(std::span(apart.texels))));
    EXPECT_TRUE(samePicture(apart, together, "frame_graph_passes"));
    std::size_t red = 0, blue = 0;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            if (!together.lit(x, y)) continue;
            (together.red(x, y) != 0 ? red : blue) += 1;
        }
    }
    // Each diagonal spans about 15 columns; where they cross, the overlay's blue is on top.
    EXPECT_GE(red, 12u);
    EXPECT_GE(blue, 14u);

    // A refusal names the pass and the command's place in it, and the frame does not advance.
    const std::vector<GpuCommand> bad = {{p3_rhi::BeginPassCommand{graph_color, graph_depth}},
                                         {pipeline},
                                         {p3_rhi::P3RenderGeodesicsCommand{a, 4, 1, 1, 1}},
                                         {p3_rhi::EndPassCommand{}}};
    ASSERT_EQ(graph.addPass({"too many points", {}, scene_writes, bad, p3_rhi::PassType::p3_geodesic}),
              p3_rhi::AllocError::none);
    const p3_vulkan::Status refused = device->execute(graph);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("pass 2 (too many points), command 2 (p3_render_geodesics)"),
              std::string::npos)
        << refused.error().message;
    // The refused run must leave the frame index at 1.
    EXPECT_EQ(graph.frame_index(), 1u);
    // Releases the memory the graph took from new_delete_resource.
    graph.deinit();
}

// draw_indexed with the projective pipeline draws what p3_render_geodesics draws, through an index list.
TEST_F(RenderTest, anIndexedDrawOfTheProjectivePipelineDrawsTheSameGeodesics) {
    // Four points, which give two geodesics.
    const std::vector<HomVec4> points = scene()[0].points;  // two pairs
    const Picture direct = draw({{points, 1, 1, 1}}, through_infinity, true, 48, 40);

    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    pd.depth.fs_depth = true;
    const p3_rhi::PipelineId pipeline = device->createProjectivePipeline(pd).value();
    const p3_rhi::ImageId colors[] = {device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(48, 40)).value()};
    const p3_rhi::ImageId depth =
        device
            ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 48, 40,
                                                          p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    // Identity indices, so the indexed draw visits the same pairs in the same order as the direct
    // draw.
    const std::uint32_t indices[4] = {0, 1, 2, 3};
    // 16 bytes holding four 4-byte unsigned indices, in an upload heap so writeBuffer can fill it
    // from the host.
    const p3_rhi::BufferDescriptor uints{
        16, 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint, p3_rhi::HeapType::upload, false};
    const p3_rhi::BufferId index_buffer = device->createBuffer(uints).value();
    ASSERT_TRUE(device->writeBuffer(index_buffer, 0, std::as_bytes(std::span(indices))));
    const p3_rhi::BufferId positions = device->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(4)).value();
    const p3_rhi::BufferId matrix = device->createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
    // Builds a complete frame around one drawing command; the refused cases below reuse it with
    // other commands.
    const auto frame = [&](const GpuCommand& drawing) {
        return std::vector<GpuCommand>{{p3_rhi::P3UploadPositionsCommand{positions, points}},
                                       {p3_rhi::P3UploadPgl4Command{matrix, std::span(&through_infinity, 1)}},
                                       {p3_rhi::ClearCommand{colors[0], 0, 0, 0, 0, 0}},
                                       {p3_rhi::ClearCommand{depth, 0, 0, 0, 0, 1.0f}},
                                       {p3_rhi::BeginPassCommand{colors, depth}},
                                       drawing,
                                       {p3_rhi::EndPassCommand{}}};
    };
    // No vertex buffer is given. The index buffer picks points from the positions buffer, and
    // those points are transformed by matrix. The count of 4 matches the four indices.
    const p3_vulkan::Status s = device->submit(
        frame({p3_rhi::DrawCommand{pipeline, p3_rhi::BufferId::invalid(), index_buffer, matrix, positions, 4, 1}}));
    ASSERT_TRUE(s) << s.error().message;
    Picture indexed{48, 40, std::vector<std::uint16_t>(48 * 40 * 4)};
    ASSERT_TRUE(device->readImage(colors[0], std::as_writable_bytes(std::span(indexed.texels))));
    EXPECT_TRUE(samePicture(direct, indexed, "geodesics_indexed"));

    // Each command must be refused, with a message containing the listed words.
    const struct {
        const char* name;
        GpuCommand drawing;
        const char* words;
    } refused[] = {
        {"indices past their buffer",
         {p3_rhi::DrawCommand{pipeline, p3_rhi::BufferId::invalid(), index_buffer, matrix, positions, 6, 1}},
         "exceed"},
        {"points as indices",
         {p3_rhi::DrawCommand{pipeline, p3_rhi::BufferId::invalid(), positions, matrix, positions, 4, 1}},
         "32-bit"},
        {"a user graphics pipeline",
         {p3_rhi::DrawCommand{p3_rhi::PipelineId::graphics(1), p3_rhi::BufferId::invalid(), index_buffer, matrix,
                              positions, 4, 1}},
         "another device"},
    };
    for (const auto& r : refused) {
        const p3_vulkan::Status no = device->submit(frame(r.drawing));
        ASSERT_FALSE(no) << r.name;
        EXPECT_NE(no.error().message.find(r.words), std::string::npos) << r.name << ": " << no.error().message;
    }
    const std::vector<GpuCommand> outside = {
        {p3_rhi::DrawCommand{pipeline, p3_rhi::BufferId::invalid(), index_buffer, matrix, positions, 4, 1}}};
    // The same draw with no BeginPass around it.
    EXPECT_NE(device->submit(outside).error().message.find("inside a pass"), std::string::npos);
    // 16 bytes written at offset 8 would end at 24, past the 16-byte buffer.
    EXPECT_EQ(device->writeBuffer(index_buffer, 8, std::as_bytes(std::span(indices))).error().code,
              p3_vulkan::ErrorCode::invalid_command);
}

// A user's graphics pipeline: a triangle from a vertex buffer, coloured from a uniform buffer, y up.
TEST_F(RenderTest, aUsersGraphicsPipelineDrawsATriangle) {
    p3_rhi::GraphicsPipelineDescriptor gd;  // the defaults: triangles into the P³ render target with depth
    // The only binding is a uniform buffer at binding 0, which BindUniformCommand below fills.
    const p3_vulkan::BindingKind kinds[] = {p3_vulkan::BindingKind::uniform_buffer};
    const auto pipeline =
        device->createGraphicsPipeline(gd, {flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, kinds});
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    constexpr std::uint32_t size = 32;
    const p3_rhi::ImageId colors[] = {
        device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(size, size)).value()};
    const p3_rhi::ImageId depth =
        device
            ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, size, size,
                                                          p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    // The upper-left half of the picture: (−1, −1), (1, 1), (−1, 1) with y up. Two leading floats of padding
    // are skipped by bind_vertex_buffer's offset.
    const float vertices[] = {9, 9, -1, -1, 1, 1, -1, 1};
    const std::uint32_t indices[] = {0, 1, 2};
    // Red 0.25 is expected back as the half-float bits 0x3400.
    const float color[] = {0.25f, 0.5f, 1.0f, 1.0f};
    const p3_rhi::BufferId vertex_buffer =
        device
            ->createBuffer({sizeof vertices, 8, p3_rhi::BufferType::vertex, p3_rhi::Format::rg32_float,
                            p3_rhi::HeapType::upload, false})
            .value();
    const p3_rhi::BufferId index_buffer =
        device
            ->createBuffer({sizeof indices, 4, p3_rhi::BufferType::index, p3_rhi::Format::r32_uint,
                            p3_rhi::HeapType::upload, false})
            .value();
    const p3_rhi::BufferId uniform = device->createBuffer(p3_rhi::BufferDescriptor::initUniform(sizeof color)).value();
    ASSERT_TRUE(device->writeBuffer(vertex_buffer, 0, std::as_bytes(std::span(vertices))));
    ASSERT_TRUE(device->writeBuffer(index_buffer, 0, std::as_bytes(std::span(indices))));
    ASSERT_TRUE(device->writeBuffer(uniform, 0, std::as_bytes(std::span(color))));
    const std::vector<GpuCommand> commands = {
        {p3_rhi::ClearCommand{colors[0], 0, 0, 0, 0, 0}},
        {p3_rhi::ClearCommand{depth, 0, 0, 0, 0, 1.0f}},
        {p3_rhi::BindUniformCommand{uniform, 0, sizeof color, 0}},
        {p3_rhi::BindVertexBufferCommand{vertex_buffer, 8}},
        {p3_rhi::BeginPassCommand{colors, depth}},
        {p3_rhi::DrawCommand{pipeline.value(), vertex_buffer, index_buffer, p3_rhi::BufferId::invalid(),
                             p3_rhi::BufferId::invalid(), 3, 1}},
        {p3_rhi::EndPassCommand{}},
    };
    const p3_vulkan::Status s = device->submit(commands);
    ASSERT_TRUE(s) << s.error().message;
    Picture p{size, size, std::vector<std::uint16_t>(size * size * 4)};
    ASSERT_TRUE(device->readImage(colors[0], std::as_writable_bytes(std::span(p.texels))));
    // Inside: clip y > x, that is x + y < 31 in pixels counted from the top-left corner; a pixel of margin.
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            // The + 2 keeps one pixel of margin on the inner side of the diagonal. Pixels with x +
            // y from 29 to 32 are left unchecked.
            if (x + y + 2 < 31) {
                EXPECT_TRUE(p.lit(x, y)) << "pixel (" << x << ", " << y << ") is inside the triangle";
                EXPECT_EQ(p.red(x, y), 0x3400) << "pixel (" << x << ", " << y << ")";
            } else if (x + y > 32) {
                EXPECT_FALSE(p.lit(x, y)) << "pixel (" << x << ", " << y << ") is outside the triangle";
            }
        }
    }
    // Refused before recording: no uniform bound, and a geodesic topology for a user's pipeline.
    std::vector<GpuCommand> unbound = commands;
    // Drops the BindUniformCommand at index 2, leaving binding 0 unbound.
    unbound.erase(unbound.begin() + 2);
    EXPECT_NE(device->submit(unbound).error().message.find("binding 0 is not bound"), std::string::npos);
    p3_rhi::GraphicsPipelineDescriptor geodesic = gd;
    // A user pipeline with geodesic_list topology must fail with invalid_descriptor.
    geodesic.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    EXPECT_EQ(
        device->createGraphicsPipeline(geodesic, {flat_vert_spirv, flat_frag_spirv, p3_rhi::Format::rg32_float, kinds})
            .error()
            .code,
        p3_vulkan::ErrorCode::invalid_descriptor);
}

TEST_F(RenderTest, geodesicsAreRefusedBeforeAnythingRuns) {
    p3_rhi::GraphicsPipelineDescriptor pd;
    pd.type = p3_rhi::PipelineType::p3_projective;
    pd.topology = p3_rhi::PrimitiveTopology::geodesic_list;
    const auto pipeline = device->createProjectivePipeline(pd).value();
    const p3_rhi::ImageId color = device->createImage(p3_rhi::ImageDescriptor::initP3RenderTarget(8, 8)).value();
    const p3_rhi::ImageId rgba8 = device
                                      ->createImage(p3_rhi::ImageDescriptor::init2D(
                                          p3_rhi::Format::rgba8_unorm, 8, 8, p3_rhi::ImageUsage::color_attachment))
                                      .value();
    const p3_rhi::ImageId depth =
        device
            ->createImage(p3_rhi::ImageDescriptor::init2D(p3_rhi::Format::depth32_float, 8, 8,
                                                          p3_rhi::ImageUsage::depth_stencil_attachment))
            .value();
    // Room for 2 points, so the count of 4 in the cases below is out of range.
    const p3_rhi::BufferId points = device->createBuffer(p3_rhi::BufferDescriptor::initP3Positions(2)).value();
    const p3_rhi::BufferId matrix = device->createBuffer(p3_rhi::BufferDescriptor::initP3Transforms(1)).value();
    const p3_rhi::ImageId just_color[] = {color};
    const p3_rhi::ImageId just_rgba8[] = {rgba8};
    const GpuCommand bind_matrix{p3_rhi::BindUniformCommand{matrix, 0, 128, 0}};
    const GpuCommand open{p3_rhi::BeginPassCommand{just_color, depth}};
    const GpuCommand close{p3_rhi::EndPassCommand{}};
    const GpuCommand draw2{p3_rhi::P3RenderGeodesicsCommand{points, 2, 1, 1, 1}};
    // Each list lacks one thing a geodesic draw needs. Its message must name the cause and also
    // contain "command " to point at where it happened.
    const struct {
        const char* name;
        std::vector<GpuCommand> list;
        const char* words;
    } cases[] = {
        {"outside a pass", {bind_matrix, {pipeline}, draw2}, "inside a pass"},
        {"no pipeline bound", {bind_matrix, open, draw2, close}, "no p3_projective pipeline"},
        {"attachments of other formats",
         {bind_matrix, {p3_rhi::BeginPassCommand{just_rgba8, depth}}, {pipeline}, draw2, close},
         "formats"},
        {"no depth attachment for a pipeline with depth",
         {bind_matrix, {p3_rhi::BeginPassCommand{just_color, std::nullopt}}, {pipeline}, draw2, close},
         "formats"},
        {"a count beyond the buffer",
         {bind_matrix, open, {pipeline}, {p3_rhi::P3RenderGeodesicsCommand{points, 4, 1, 1, 1}}, close},
         "exceed"},
        {"no transform bound", {open, {pipeline}, draw2, close}, "no transform"},
        {"a compute pipeline bound for drawing",
         {bind_matrix, open, {device->transformPipeline()}, draw2, close},
         "not a p3_projective pipeline"},
    };
    for (const auto& c : cases) {
        const p3_vulkan::Status s = device->submit(c.list);
        ASSERT_FALSE(s) << c.name;
        EXPECT_NE(s.error().message.find(c.words), std::string::npos) << c.name << ": " << s.error().message;
        EXPECT_NE(s.error().message.find("command "), std::string::npos) << c.name << ": " << s.error().message;
    }
    p3_rhi::GraphicsPipelineDescriptor dots = pd;
    dots.topology = p3_rhi::PrimitiveTopology::point_list;
    // The projective pipeline refuses a point_list topology as unsupported and a graphics pipeline
    // type as an invalid descriptor.
    EXPECT_EQ(device->createProjectivePipeline(dots).error().code, p3_vulkan::ErrorCode::unsupported_command);
    p3_rhi::GraphicsPipelineDescriptor graphics = pd;
    graphics.type = p3_rhi::PipelineType::graphics;
    EXPECT_EQ(device->createProjectivePipeline(graphics).error().code, p3_vulkan::ErrorCode::invalid_descriptor);
}

}  // namespace
