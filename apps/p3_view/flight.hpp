#pragma once
// Flying through elliptic space: every motion is an isometry of S³ applied in the eye's frame (the eye at
// (0, 0, 0, 1), looking down −z, y up), composed on the left of the view rotation. Moving is a rotation in a
// plane that contains w, turning a rotation in a plane that does not; so flying straight on is travelling along
// a geodesic of P³, which closes after π radians: the eye is back where it started, seeing the scene's far side
// on the way.

#include <cstdint>

#include "p3_kernel/pgl4.hpp"

namespace p3_view {

/// How far to move and turn in one step, in the eye's frame: radians of P³ along x (right), y (up) and −z
/// (forward), and radians of turning left (yaw), up (pitch) and clockwise (roll).
struct Motion {
    double right = 0, up = 0, forward = 0;
    double yaw = 0, pitch = 0, roll = 0;
};

/// The view rotation after `motion`: turns first, then the move, each an exact kernel rotation.
[[nodiscard]] p3_kernel::PGL4 fly(const p3_kernel::PGL4& view, const Motion& motion) noexcept;

/// What the keys with a one-off effect asked for since the last frame.
struct KeyActions {
    bool quit = false;              ///< Esc
    std::uint32_t screenshots = 0;  ///< F12, once per press
};

/// The one-off keys' events, gathered as the window system delivers them (its key callback) and taken once per
/// frame. A key's state at the next poll would miss a tap shorter than a frame; its press event does not.
class KeyEvents {
public:
    /// A key event with GLFW's key code and action (press, release, repeat); holding a key down (repeat) does
    /// not press it again.
    void key(int key, int action) noexcept;
    /// What was asked for since the last take.
    [[nodiscard]] KeyActions take() noexcept;

private:
    KeyActions pending_;
};

}  // namespace p3_view
