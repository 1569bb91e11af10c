#include "flight.hpp"

#include <GLFW/glfw3.h>

#include "p3_kernel/isometries.hpp"

namespace p3_view {

p3_kernel::PGL4 fly(const p3_kernel::PGL4& view, const Motion& m) noexcept {
    using p3_kernel::PGL4;
    PGL4 v = view;
    // Turning left brings what was on the left ahead: a rotation of the world about +y by −yaw, and likewise
    // for pitch (about +x) and roll (about −z, so the picture turns clockwise).
    if (m.yaw != 0) v = p3_kernel::pglRotate(0, 1, 0, -m.yaw) * v;
    if (m.pitch != 0) v = p3_kernel::pglRotate(1, 0, 0, -m.pitch) * v;
    if (m.roll != 0) v = p3_kernel::pglRotate(0, 0, 1, m.roll) * v;
    // Moving by d brings the point at distance d ahead to the eye: the elliptic translation by d in the opposite
    // direction.
    const double dx = m.right, dy = m.up, dz = -m.forward;
    if (dx != 0 || dy != 0 || dz != 0) {
        const double length2 = (dx * dx + dy * dy) + dz * dz;
        double length = 0;
        // The distance is the length of the step; one coordinate alone (the usual case) is exact.
        if (dx == 0 && dy == 0) {
            length = dz < 0 ? -dz : dz;
        } else if (dy == 0 && dz == 0) {
            length = dx < 0 ? -dx : dx;
        } else if (dx == 0 && dz == 0) {
            length = dy < 0 ? -dy : dy;
        } else {
            length = __builtin_sqrt(length2);
        }
        v = p3_kernel::pglTranslateElliptic(-dx, -dy, -dz, length) * v;
    }
    return v;
}

void KeyEvents::key(int key, int action) noexcept {
    if (action != GLFW_PRESS) return;
    if (key == GLFW_KEY_ESCAPE) pending_.quit = true;
    if (key == GLFW_KEY_F12) ++pending_.screenshots;
}

KeyActions KeyEvents::take() noexcept {
    const KeyActions taken = pending_;
    pending_ = {};
    return taken;
}

}  // namespace p3_view
