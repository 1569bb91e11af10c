// The kernel's batch operations over numpy arrays, in place and with the GIL released while they run.
//
// Points are arrays of shape (N, 4), one HomVec4 a row: a C-contiguous float64 row is the kernel's 32-byte
// value byte for byte, so the kernel reads and writes the caller's memory directly. Matrices are arrays of shape
// (N, 4, 4) indexed [n, row, col] as on paper, which in C order stores each matrix row by row; PGL4 stores
// column by column, so invert_matrices transposes each matrix into a PGL4 on the way in and back on the way out.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "arrays.hpp"
#include "bindings.hpp"
#include "p3_kernel/batch.hpp"

namespace py = pybind11;
using p3_kernel::HomVec4;
using p3_kernel::InverseReport;
using p3_kernel::PGL4;

namespace p3_python {
namespace {

std::span<const HomVec4> points(const py::array_t<double>& a) {
    return {reinterpret_cast<const HomVec4*>(a.data()), static_cast<std::size_t>(a.shape(0))};
}

std::span<HomVec4> mutablePoints(py::array_t<double>& a) {
    return {reinterpret_cast<HomVec4*>(a.mutable_data()), static_cast<std::size_t>(a.shape(0))};
}

// `out` checked as a writeable array of `rows` rows of the given shape, or a new one when None.
py::array_t<double> output(const py::object& out, std::initializer_list<py::ssize_t> shape, py::ssize_t rows,
                           const char* rows_name) {
    if (out.is_none()) {
        std::vector<py::ssize_t> dims(shape);
        dims[0] = rows;
        return py::array_t<double>(dims);
    }
    py::array_t<double> a = float64Array(out, {"out", shape, true});
    requireSameLength(a.shape(0), "out", rows, rows_name);
    return a;
}

py::array_t<double> transformPoints(const p3_kernel::PGL4& m, const py::object& in, const py::object& out) {
    const py::array_t<double> source = float64Array(in, {"points", {-1, 4}});
    py::array_t<double> target = output(out, {-1, 4}, source.shape(0), "points");
    requireNoPartialOverlap(source, "points", target, "out", true);
    {
        py::gil_scoped_release released;
        p3_kernel::transformPoints(m, points(source), mutablePoints(target));
    }
    return target;
}

py::array_t<double> normalizePoints(const py::object& in, const py::object& out) {
    const py::array_t<double> source = float64Array(in, {"points", {-1, 4}});
    py::array_t<double> target = output(out, {-1, 4}, source.shape(0), "points");
    requireNoPartialOverlap(source, "points", target, "out", true);
    {
        py::gil_scoped_release released;
        p3_kernel::normalizePoints(points(source), mutablePoints(target));
    }
    return target;
}

py::array_t<double> fsDistances(const py::object& a_in, const py::object& b_in, const py::object& out) {
    const py::array_t<double> a = float64Array(a_in, {"a", {-1, 4}});
    const py::array_t<double> b = float64Array(b_in, {"b", {-1, 4}});
    requireSameLength(b.shape(0), "b", a.shape(0), "a");
    py::array_t<double> target = output(out, {-1}, a.shape(0), "a");
    requireNoPartialOverlap(a, "a", target, "out", false);
    requireNoPartialOverlap(b, "b", target, "out", false);
    {
        py::gil_scoped_release released;
        p3_kernel::fsDistances(points(a), points(b),
                               {target.mutable_data(), static_cast<std::size_t>(target.shape(0))});
    }
    return target;
}

py::tuple invertMatrices(const py::object& in, double delta, std::uint32_t max_iter) {
    const py::array_t<double> source = float64Array(in, {"matrices", {-1, 4, 4}});
    const auto count = static_cast<std::size_t>(source.shape(0));
    py::array_t<double> inverses(std::vector<py::ssize_t>{source.shape(0), 4, 4});
    py::array_t<std::uint32_t> iterations(source.shape(0));
    py::array_t<bool> converged(source.shape(0));
    const double* from = source.data();
    double* to = inverses.mutable_data();
    std::uint32_t* counts = iterations.mutable_data();
    bool* done = converged.mutable_data();
    {
        py::gil_scoped_release released;
        // In blocks, so that the transposed copies stay small whatever N is.
        constexpr std::size_t block = 1024;
        std::vector<PGL4> matrices(std::min(count, block));
        std::vector<InverseReport> reports(matrices.size());
        for (std::size_t first = 0; first < count; first += block) {
            const std::size_t n = std::min(block, count - first);
            for (std::size_t k = 0; k < n; ++k) {
                const double* rows = from + (first + k) * 16;
                for (std::size_t r = 0; r < 4; ++r) {
                    for (std::size_t c = 0; c < 4; ++c) matrices[k].data[c * 4 + r] = rows[r * 4 + c];
                }
            }
            p3_kernel::invertMatrices(std::span(matrices).first(n), delta, max_iter, std::span(reports).first(n));
            for (std::size_t k = 0; k < n; ++k) {
                double* rows = to + (first + k) * 16;
                for (std::size_t r = 0; r < 4; ++r) {
                    for (std::size_t c = 0; c < 4; ++c) rows[r * 4 + c] = reports[k].inverse.data[c * 4 + r];
                }
                counts[first + k] = reports[k].iterations;
                done[first + k] = reports[k].converged;
            }
        }
    }
    return py::make_tuple(inverses, iterations, converged);
}

}  // namespace

void bindBatch(py::module_& m) {
    m.def("transform_points", &transformPoints, py::arg("m"), py::arg("points"), py::arg("out") = py::none(),
          "out[i] = m.apply(points[i]) for a float64 array of shape (N, 4), one point (x, y, z, w) a row, read in "
          "place. out: None for a new array, or a writeable float64 array of the same shape, which may be points "
          "itself; returns out. Bit for bit the C++ transformPoints; the GIL is released while it runs.");
    m.def("normalize_points", &normalizePoints, py::arg("points"), py::arg("out") = py::none(),
          "out[i] = points[i].normalize() for a float64 array of shape (N, 4), read in place. out: None for a new "
          "array, or a writeable float64 array of the same shape, which may be points itself; returns out.");
    m.def("fs_distances", &fsDistances, py::arg("a"), py::arg("b"), py::arg("out") = py::none(),
          "out[i] = fs_distance(a[i], b[i]) for float64 arrays of shape (N, 4), read in place. out: None for a new "
          "array of shape (N,), or a writeable float64 array of that shape apart from a and b; returns out.");
    m.def("invert_matrices", &invertMatrices, py::arg("matrices"), py::arg("delta"), py::arg("max_iter"),
          "For a float64 array of shape (N, 4, 4) indexed [n, row, col]: (inverses, iterations, converged), "
          "inverses[n] being matrices[n]'s inverse_with_report(delta, max_iter).inverse in the same [row, col] "
          "layout, iterations a uint32 array and converged a bool array of shape (N,). Each matrix is transposed "
          "into the kernel's column-major storage on the way (16 doubles at a time).");
}

}  // namespace p3_python
