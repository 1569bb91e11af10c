// The kernel's free functions: builders, isometries, the camera, distances, operators, the single-precision
// helpers, the run-time paths, and p3.math with the kernel's own elementary functions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "kernel_values.hpp"
#include "p3_kernel/builders.hpp"
#include "p3_kernel/camera.hpp"
#include "p3_kernel/fs_distance.hpp"
#include "p3_kernel/isometries.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/math.hpp"
#include "p3_kernel/operators.hpp"
#include "p3_kernel/simd.hpp"

namespace py = pybind11;
using p3_kernel::HomVec4;
using p3_kernel::KernelPath;
using p3_kernel::PGL4;

namespace p3_python {
namespace {

// Each Python number has already been converted to float by the std::array<float, 4> parameter, so
// the four lanes hold single-precision values in the order given.
p3_kernel::F32x4 lanes(const std::array<float, 4>& v) { return p3_kernel::f32x4(v[0], v[1], v[2], v[3]); }

// pglFromHomogeneous vets its matrix while the program is built; here the same test runs on the value given.
PGL4 fromHomogeneous(const py::object& rows) {
    // Parsing comes first, so a malformed argument raises TypeError or ValueError from
    // pgl4FromRows before any numeric check runs.
    const PGL4 m = pgl4FromRows(rows, "pgl_from_homogeneous");
    // The kernel's checks take a row-major matrix, while PGL4 stores columns. Element (r, c) sits
    // at data[c*4 + r]; for example (1, 2) is data[9].
    p3_kernel::RowMajor4x4 paper{};
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) paper[r][c] = m.data[c * 4 + r];
    }
    // Finiteness is tested before singularity, so a nan or infinite entry gets its own message and
    // never reaches the determinant test.
    if (!p3_kernel::detail::allEntriesFinite(paper)) {
        throw py::value_error("pgl_from_homogeneous: every entry must be finite");
    }
    if (p3_kernel::detail::isNumericallySingular(paper)) {
        throw py::value_error(
            "pgl_from_homogeneous: the matrix is numerically singular (|det| <= 1e-12 times the "
            "product of its rows' norms)");
    }
    // The column-major matrix is returned unchanged; the row-major copy only served the two
    // checks.
    return m;
}

// Registers the submodule p3.math. Each function takes and returns a Python float as a double.
void bindMath(py::module_& m) {
    py::module_ math = m.def_submodule(
        "math",
        "p3's own elementary functions: fixed sequences of IEEE double operations that give the same bits on every "
        "platform, within 1 ulp of the exact value.");
    // Each binding wraps the kernel call in a lambda with double parameters, which fixes the type
    // pybind11 converts the argument to.
    math.def(
        "sin", [](double x) { return p3_kernel::math::sin(x); }, py::arg("x"),
        "sin x for any float: nan for ±inf and nan, -0 for -0.");
    math.def(
        "cos", [](double x) { return p3_kernel::math::cos(x); }, py::arg("x"),
        "cos x for any float: nan for ±inf and nan.");
    math.def(
        "tan", [](double x) { return p3_kernel::math::tan(x); }, py::arg("x"),
        "tan x for any float: nan for ±inf and nan, -0 for -0.");
    math.def(
        "acos", [](double x) { return p3_kernel::math::acos(x); }, py::arg("x"),
        "acos x in [0, π] for x in [-1, 1]; nan outside it and for nan.");
    math.def(
        "pow", [](double x, double y) { return p3_kernel::math::pow(x, y); }, py::arg("x"), py::arg("y"),
        "x raised to y, with the C standard's results for every special case.");
}

}  // namespace

// Registers the free functions on the module, grouped as in the kernel, and adds p3.math last.
void bindKernelFunctions(py::module_& m) {
    // Builders.
    m.def(
        "pgl_translate", [](double tx, double ty, double tz) { return p3_kernel::pglTranslate(tx, ty, tz); },
        py::arg("tx"), py::arg("ty"), py::arg("tz"),
        "Translation by (tx, ty, tz) in column 3: (x, y, z, w) goes to (x + tx·w, y + ty·w, z + tz·w, w).");
    m.def(
        "pgl_scale", [](double sx, double sy, double sz) { return p3_kernel::pglScale(sx, sy, sz); }, py::arg("sx"),
        py::arg("sy"), py::arg("sz"), "Scale of x, y, z by sx, sy, sz, w unchanged.");
    m.def(
        "pgl_rotate_z", [](double angle) { return p3_kernel::pglRotateZ(angle); }, py::arg("angle"),
        "Rotation by angle radians about the z axis, x turning towards y.");
    // Bound directly to fromHomogeneous. A badly shaped argument raises TypeError or ValueError
    // while parsing, and a non-finite or singular matrix raises ValueError.
    m.def("pgl_from_homogeneous", &fromHomogeneous, py::arg("rows"),
          "PGL4(rows) after the checks the C++ builder makes while compiling: ValueError for a non-finite entry or "
          "a numerically singular matrix (|det| <= 1e-12 times the product of the rows' norms).");

    // Isometries.
    m.def(
        "pgl_rotate",
        [](double ax, double ay, double az, double angle) { return p3_kernel::pglRotate(ax, ay, az, angle); },
        py::arg("ax"), py::arg("ay"), py::arg("az"), py::arg("angle"),
        "Rotation by angle radians about the axis (ax, ay, az) through the origin, right-handed, w unchanged; "
        "sixteen nans for a zero or non-finite axis.");
    // The binding does no range check: i and j reach the kernel as given, and whatever the kernel
    // returns for a bad axis is what Python sees.
    m.def(
        "pgl_rotate_plane", [](int i, int j, double angle) { return p3_kernel::pglRotatePlane(i, j, angle); },
        py::arg("i"), py::arg("j"), py::arg("angle"),
        "Rotation by angle radians in the plane of coordinate axes i and j (0..3 for x, y, z, w), e_i turning "
        "towards e_j; sixteen nans for i == j or an axis outside 0..3.");
    m.def(
        "pgl_translate_elliptic",
        [](double dx, double dy, double dz, double distance) {
            return p3_kernel::pglTranslateElliptic(dx, dy, dz, distance);
        },
        py::arg("dx"), py::arg("dy"), py::arg("dz"), py::arg("distance"),
        "The elliptic translation by distance radians along (dx, dy, dz): moves the origin along that geodesic.");

    // The camera.
    m.def(
        "pgl_look_at",
        [](const HomVec4& eye, const HomVec4& target, const HomVec4& up) {
            // The three points arrive as the bound HomVec4 class, so plain tuples are not accepted
            // here.
            return p3_kernel::pglLookAt(eye, target, up);
        },
        py::arg("eye"), py::arg("target"), py::arg("up"),
        "The view rotation of S³ that sends eye to (0, 0, 0, λ), target ahead on -z and up towards +y; sixteen "
        "nans for degenerate input.");
    // Two overloads share the name pgl_perspective. pybind11 tries them in registration order, so
    // two arguments select the reversed-depth camera with no far plane, and four arguments select
    // the near/far one below.
    m.def(
        "pgl_perspective", [](double fov_y, double aspect) { return p3_kernel::pglPerspective(fov_y, aspect); },
        py::arg("fov_y"), py::arg("aspect"),
        "The projective camera for P³ with f = 1/tan(fov_y/2): reversed depth with no far plane; sixteen nans for "
        "fov_y outside (0, π] or a non-positive aspect.");
    m.def(
        "pgl_perspective",
        [](double fov_y, double aspect, double near, double far) {
            return p3_kernel::pglPerspective(fov_y, aspect, near, far);
        },
        py::arg("fov_y"), py::arg("aspect"), py::arg("near"), py::arg("far"),
        "The ordinary Vulkan perspective for points with w = 1: z/w is 0 at z = -near and 1 at z = -far.");
    // The keyword is m although the lambda's parameter is t; Python callers write
    // eye_point(m=...).
    m.def(
        "eye_point", [](const PGL4& t) { return p3_kernel::eyePoint(t); }, py::arg("m"),
        "The point m sends to the centre of projection: the null vector of rows 0, 1 and 3; not normalised.");

    // Distances.
    m.attr("R_VOLDAN_KM") = p3_kernel::R_VOLDAN_KM;
    m.def(
        "fs_distance", [](const HomVec4& a, const HomVec4& b) { return p3_kernel::fsDistance(a, b); }, py::arg("a"),
        py::arg("b"),
        "Fubini–Study angle in radians, in [0, π/2]; 0 when either norm is below 1e-15 or the quotient is nan.");
    // Worked example from the formula: s_meters = (2π/3)·R_meters gives cos(π/3) = 0.5.
    m.def(
        "w_from_distance", [](double s, double r) { return p3_kernel::wFromDistance(s, r); }, py::arg("s_meters"),
        py::arg("R_meters"), "Weight of a distance along the sphere: cos(s_meters / (2·R_meters)).");
    // Inverse of w_from_distance: W = 0.5 gives 2·R_meters·acos(0.5) = (2π/3)·R_meters, which
    // recovers the distance of the example above.
    m.def(
        "s_from_w", [](double w, double r) { return p3_kernel::sFromW(w, r); }, py::arg("W"), py::arg("R_meters"),
        "Distance in metres back from a weight: (2·R_meters)·acos(clamp(W, -1, 1)); 0 for a nan W.");

    // Operators.
    m.attr("PROJECTOR_MAX_ITER") = p3_kernel::PROJECTOR_MAX_ITER;
    m.def(
        "compute_resonance", [](const PGL4& a) { return p3_kernel::computeResonance(a); }, py::arg("a"),
        "J = A − Aᵀ entry by entry.");
    m.def(
        "compute_projector", [](const PGL4& jc, double delta) { return p3_kernel::computeProjector(jc, delta); },
        py::arg("jc"), py::arg("delta"), "Π = I − (Jᵀ·X)·J with X the regularised inverse of J·Jᵀ.");
    m.def(
        "deformed_tensor_product",
        [](const PGL4& x, const PGL4& y, double epsilon) { return p3_kernel::deformedTensorProduct(x, y, epsilon); },
        py::arg("x"), py::arg("y"), py::arg("epsilon"), "mul(x, y) + ε·(x ∘ y), entry by entry.");

    // Single precision.
    m.def(
        "simd_dot4",
        [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
            // The lanes are summed in single precision, and the float result is returned to Python
            // as a float.
            return p3_kernel::simdDot4(lanes(a), lanes(b));
        },
        py::arg("a"), py::arg("b"),
        "((p0 + p1) + p2) + p3 with p = a·b lane by lane in single precision; a and b are 4 numbers each, rounded "
        "to single precision first.");
    m.def(
        "simd_normalize3",
        [](const std::array<float, 4>& v) {
            // The result has four lanes; the fourth is returned too, so callers see the full lane
            // set.
            const p3_kernel::F32x4 r = p3_kernel::simdNormalize3(lanes(v));
            return py::make_tuple(r[0], r[1], r[2], r[3]);
        },
        py::arg("v"),
        "v / sqrt(simd_dot4(v, v)) lane by lane in single precision; (0, 0, 0, 1) when the square is below 1e-15.");
    m.def(
        "cordic_inv_sqrt", [](double x) { return p3_kernel::cordicInvSqrt(x); }, py::arg("x"),
        "About 1/sqrt(x): a bit estimate and three Newton–Raphson steps; +0.0 for x <= 0.");

    // Run-time paths.
    m.def("active_kernel_path", &p3_kernel::activeKernelPath, "The path in use; at start-up the widest one supported.");
    m.def("is_kernel_path_supported", &p3_kernel::isKernelPathSupported, py::arg("path"),
          "Whether this processor (and this build) can run path.");
    m.def(
        "select_kernel_path",
        [](KernelPath path) {
            // Support is tested before selecting, so an unsupported path becomes a Python
            // ValueError naming it, and selectKernelPath only ever receives a supported path.
            if (!p3_kernel::isKernelPathSupported(path)) {
                throw py::value_error("select_kernel_path: " + std::string(p3_kernel::kernelPathName(path)) +
                                      " is not supported on this processor");
            }
            p3_kernel::selectKernelPath(path);
        },
        py::arg("path"),
        "Makes path the one in use, for tests and measurements (results are the same on every path). ValueError "
        "when it is not supported here.");
    // Copied into a std::string so pybind11 returns an ordinary Python str.
    m.def(
        "kernel_path_name", [](KernelPath path) { return std::string(p3_kernel::kernelPathName(path)); },
        py::arg("path"), "\"scalar\", \"sse2\" or \"avx2\".");

    // Called last, so the math submodule is attached after all the top-level functions.
    bindMath(m);
}

}  // namespace p3_python
