#pragma once
// The camera of p3_render and the paths it moves along from frame to frame.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/pgl4.hpp"

namespace p3_render {

enum class CameraPath { orbit, flight };

struct Camera {
    p3_kernel::HomVec4 eye = p3_kernel::HomVec4::init(0, 0, 0, 1);
    p3_kernel::HomVec4 target = p3_kernel::HomVec4::init(0, 0, -1, 1);
    /// Any vector outside the span of eye and target; the picture's up is its part orthogonal to both.
    p3_kernel::HomVec4 up = p3_kernel::HomVec4::init(0, 1, 0, 0);
    double fov_deg = 70.0;
    /// A camera matrix that replaces pglPerspective · view rotation while the camera stays where it starts (the
    /// geodesics scene's own projection).
    std::optional<p3_kernel::PGL4> fixed;
};

/// The view rotation of `camera` (pglLookAt), with another up when the camera's lies in the span of eye and
/// target; a message when eye and target are the same point of P³.
[[nodiscard]] std::variant<p3_kernel::PGL4, std::string> viewRotation(const Camera& camera);

/// The camera of frame `frame` of `frames` along `path`, starting from `start` (frame 0 is `start`):
///  - orbit: the eye circles the target about the picture's up axis, at its distance, once over the frames;
///  - flight: eye and target move together along the geodesic from the eye through the target, π radians (once
///    around P³) over the frames.
/// `view` is viewRotation(start).
[[nodiscard]] Camera cameraOnPath(const Camera& start, const p3_kernel::PGL4& view, CameraPath path,
                                  std::uint32_t frame, std::uint32_t frames);

/// pglPerspective(fov, aspect) · view rotation of `camera` (which viewRotation accepted).
[[nodiscard]] p3_kernel::PGL4 cameraTransform(const Camera& camera, double aspect);

}  // namespace p3_render
