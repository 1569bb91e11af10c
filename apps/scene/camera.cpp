#include "camera.hpp"

#include <cmath>
#include <numbers>

#include "p3_kernel/camera.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_kernel/math.hpp"

namespace p3_render {

using p3_kernel::HomVec4;
using p3_kernel::PGL4;

namespace {

bool finite(const PGL4& m) {
    for (const double v : m.data) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

std::variant<PGL4, std::string> viewRotation(const Camera& camera) {
    // An up along the view is no up: then any other axis will do.
    const HomVec4 ups[] = {camera.up, HomVec4::init(0, 0, -1, 0), HomVec4::init(1, 0, 0, 0), HomVec4::init(0, 1, 0, 0)};
    for (const HomVec4& up : ups) {
        const PGL4 view = p3_kernel::pglLookAt(camera.eye, camera.target, up);
        if (finite(view)) return view;
    }
    return std::string("the camera's target must be another point of P³ than its eye");
}

Camera cameraOnPath(const Camera& start, const PGL4& view, CameraPath path, std::uint32_t frame, std::uint32_t frames) {
    // Built in view coordinates, where the eye is (0, 0, 0, 1) and the target lies down −z, then taken back to
    // the world by the transpose of the view rotation.
    const PGL4 world = view.transpose();
    const double d = p3_kernel::fsDistance(start.eye, start.target);
    const double phase = static_cast<double>(frame) / static_cast<double>(frames);
    Camera c = start;
    c.fixed.reset();
    c.up = world.apply(HomVec4::init(0, 1, 0, 0));
    if (path == CameraPath::orbit) {
        const PGL4 to_target = p3_kernel::pglTranslateElliptic(0, 0, -1, d);
        const PGL4 turn = p3_kernel::pglRotate(0, 1, 0, 2 * std::numbers::pi * phase);
        c.eye = (world * to_target * turn * to_target.transpose()).apply(HomVec4::init(0, 0, 0, 1));
    } else {
        const double t = std::numbers::pi * phase;
        c.eye = world.apply(HomVec4::init(0, 0, -p3_kernel::math::sin(t), p3_kernel::math::cos(t)));
        c.target = world.apply(HomVec4::init(0, 0, -p3_kernel::math::sin(t + d), p3_kernel::math::cos(t + d)));
    }
    return c;
}

PGL4 cameraTransform(const Camera& camera, double aspect) {
    if (camera.fixed) return *camera.fixed;
    const auto view = viewRotation(camera);
    return p3_kernel::pglPerspective(camera.fov_deg * std::numbers::pi / 180.0, aspect) * std::get<PGL4>(view);
}

}  // namespace p3_render
