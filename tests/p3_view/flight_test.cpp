#include "flight.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;
using p3_view::fly;
using p3_view::Motion;

constexpr double pi = std::numbers::pi;
const HomVec4 eye = HomVec4::init(0, 0, 0, 1);

// Where the view sends a point given in the eye's frame before the motion.
HomVec4 seenAfter(const Motion& m, const HomVec4& before) { return fly(PGL4::identity(), m).apply(before); }

bool near(const HomVec4& a, const HomVec4& b) {
    const HomVec4 d = HomVec4::init(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
    return d.norm() < 1e-12;
}

TEST(Flight, eachMotionBringsWhatWasInItsDirectionToTheCentre) {
    struct Row {
        const char* name;
        Motion motion;
        HomVec4 before;  // in the eye's frame before the motion
        HomVec4 after;   // where it is seen afterwards
    };
    const double a = 0.3;
    const double s = std::sin(a), c = std::cos(a);
    const Row rows[] = {
        // Moving forward by a reaches the point a ahead: it becomes the eye.
        {"forward", {.forward = a}, HomVec4::init(0, 0, -s, c), eye},
        {"back", {.forward = -a}, HomVec4::init(0, 0, s, c), eye},
        {"right", {.right = a}, HomVec4::init(s, 0, 0, c), eye},
        {"up", {.up = a}, HomVec4::init(0, s, 0, c), eye},
        // Turning left by a quarter turn brings what was on the left straight ahead.
        {"yaw left", {.yaw = pi / 2}, HomVec4::init(-1, 0, 0, 0), HomVec4::init(0, 0, -1, 0)},
        {"pitch up", {.pitch = pi / 2}, HomVec4::init(0, 1, 0, 0), HomVec4::init(0, 0, -1, 0)},
        // Turning leaves the eye where it is; moving along x leaves the y axis alone.
        {"turning keeps the eye", {.yaw = 0.7, .pitch = -0.2, .roll = 1.1}, eye, eye},
        {"moving keeps the orthogonal directions", {.right = a}, HomVec4::init(0, 1, 0, 0), HomVec4::init(0, 1, 0, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(near(seenAfter(r.motion, r.before), r.after))
            << seenAfter(r.motion, r.before).x << " " << seenAfter(r.motion, r.before).y << " "
            << seenAfter(r.motion, r.before).z << " " << seenAfter(r.motion, r.before).w;
    }
}

TEST(Flight, straightOnForPiComesBackToTheStartUpsideDown) {
    // 100 steps of π/100: the geodesic closes. The eye is the same point of P³ (its antipode on S³), looking
    // the same way, and the picture is turned by half a turn: the view is a roll by π of the start, as a
    // transformation of P³ (as a matrix, its negative).
    const PGL4 start = fly(PGL4::identity(), {.yaw = 0.4, .pitch = 0.1});
    PGL4 v = start;
    for (int k = 0; k < 100; ++k) v = fly(v, {.forward = pi / 100});
    const PGL4 rolled = fly(start, {.roll = pi});
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(v.data[k], -rolled.data[k], 1e-13) << k;
    // Halfway round, the start is as far as anything gets: π/2 behind.
    PGL4 half = start;
    for (int k = 0; k < 50; ++k) half = fly(half, {.forward = pi / 100});
    const HomVec4 start_eye = start.transpose().apply(eye);
    EXPECT_NEAR(half.apply(start_eye).w, 0.0, 1e-13);
}

TEST(KeyEvents, aTapWithinOneFrameCountsAndHoldingAKeyPressesItOnce) {
    using Event = std::pair<int, int>;  // key, action
    struct Row {
        const char* name;
        std::vector<Event> events;  // between two frames
        bool quit;
        std::uint32_t screenshots;
    };
    const Row rows[] = {
        {"Esc tapped", {{GLFW_KEY_ESCAPE, GLFW_PRESS}, {GLFW_KEY_ESCAPE, GLFW_RELEASE}}, true, 0},
        {"F12 tapped", {{GLFW_KEY_F12, GLFW_PRESS}, {GLFW_KEY_F12, GLFW_RELEASE}}, false, 1},
        {"F12 tapped twice",
         {{GLFW_KEY_F12, GLFW_PRESS},
          {GLFW_KEY_F12, GLFW_RELEASE},
          {GLFW_KEY_F12, GLFW_PRESS},
          {GLFW_KEY_F12, GLFW_RELEASE}},
         false,
         2},
        {"F12 held", {{GLFW_KEY_F12, GLFW_PRESS}, {GLFW_KEY_F12, GLFW_REPEAT}, {GLFW_KEY_F12, GLFW_REPEAT}}, false, 1},
        {"a release alone", {{GLFW_KEY_F12, GLFW_RELEASE}, {GLFW_KEY_ESCAPE, GLFW_RELEASE}}, false, 0},
        {"motion keys", {{GLFW_KEY_W, GLFW_PRESS}, {GLFW_KEY_W, GLFW_RELEASE}}, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        p3_view::KeyEvents events;
        for (const auto& [key, action] : r.events) events.key(key, action);
        const p3_view::KeyActions taken = events.take();
        EXPECT_EQ(taken.quit, r.quit);
        EXPECT_EQ(taken.screenshots, r.screenshots);
        // Taken once: the next frame starts with nothing asked.
        const p3_view::KeyActions next = events.take();
        EXPECT_FALSE(next.quit);
        EXPECT_EQ(next.screenshots, 0u);
    }
}

}  // namespace
