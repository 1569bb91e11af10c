#pragma once
// Flying through elliptic space: every motion is an isometry of S³ applied in the eye's frame (the eye at
// (0, 0, 0, 1), looking down −z, y up), composed on the left of the view rotation. Moving is a rotation in a
// plane that contains w, turning a rotation in a plane that does not; so flying straight on is travelling along
// a geodesic of P³, which closes after π radians: the eye is back where it started, seeing the scene's far side
// on the way.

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

}  // namespace p3_view
