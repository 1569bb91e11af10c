/*
 * These functions check numpy arrays coming from Python without copying them, and they raise a
 * Python exception with a one-line message on the first failed check. float64Array checks, in
 * order, that the object is an ndarray, that its dtype is float64, its shape, C contiguity,
 * alignment and, when asked, writability. It then returns the same object as an array_t. Every
 * error goes through fail.
 */
#include "arrays.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace py = pybind11;

namespace p3_python {
namespace {

std::string shapeText(std::initializer_list<py::ssize_t> shape) {
    std::string text = "(";
    bool first = true;
    for (const py::ssize_t n : shape) {
        if (!first) text += ", ";
        // A -1 in the shape prints as N, and a one-element shape keeps Python's tuple comma: {-1}
        // gives "(N,)" and {-1, 4} gives "(N, 4)".
        text += n < 0 ? std::string("N") : std::to_string(n);
        first = false;
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

std::string shapeText(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t k = 0; k < a.ndim(); ++k) {
        if (k > 0) text += ", ";
        text += std::to_string(a.shape(k));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

[[noreturn]] void fail(PyObject* type, const std::string& message) {
    // The Python error is set first, then error_already_set is thrown, which pybind11 turns back
    // into that exception for the caller.
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace

py::array_t<double> float64Array(py::handle object, const ArrayNeeds& needs) {
    const std::string needed = "a float64 array of shape " + shapeText(needs.shape);
    const std::string prefix = std::string(needs.name) + ": expected " + needed;
    if (!py::isinstance<py::array>(object)) {
        fail(PyExc_TypeError, prefix + ", got " + std::string(py::str(py::type::of(object).attr("__name__"))) +
                                  " (numpy.asarray(x, dtype=numpy.float64) makes one)");
    }
    const auto a = py::reinterpret_borrow<py::array>(object);
    if (!a.dtype().equal(py::dtype::of<double>())) {
        fail(PyExc_TypeError,
             prefix + ", got dtype " + std::string(py::str(a.dtype())) + " (convert it with .astype(numpy.float64))");
    }
    // The number of dimensions must match, and each fixed size must be equal. For example, {-1, 4}
    // accepts (0, 4) and (100, 4) but refuses (100, 3) and (400,).
    bool shape_ok = a.ndim() == static_cast<py::ssize_t>(needs.shape.size());
    if (shape_ok) {
        py::ssize_t k = 0;
        for (const py::ssize_t n : needs.shape) {
            shape_ok = shape_ok && (n < 0 || a.shape(k) == n);
            ++k;
        }
    }
    if (!shape_ok) fail(PyExc_ValueError, prefix + ", got shape " + shapeText(a));
    if ((a.flags() & py::array::c_style) == 0) {
        fail(PyExc_ValueError,
             prefix + " in C order, got a non-contiguous or Fortran-order one (numpy.ascontiguousarray makes one)");
    }
    if ((a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0) {
        fail(PyExc_ValueError, prefix + ", aligned to 8 bytes, got a misaligned one");
    }
    if (needs.writeable && !a.writeable()) fail(PyExc_ValueError, prefix + ", writeable, got a read-only one");
    // This borrows the same object, so the caller works on the original memory.
    return py::reinterpret_borrow<py::array_t<double>>(object);
}

py::array_t<double> newFloat64Array(std::initializer_list<py::ssize_t> shape) {
    return py::array_t<double>(std::vector<py::ssize_t>(shape));
}

void requireNoPartialOverlap(const py::array& a, const char* a_name, const py::array& b, const char* b_name,
                             bool same_allowed) {
    const auto a_begin = reinterpret_cast<std::uintptr_t>(a.data());
    const auto b_begin = reinterpret_cast<std::uintptr_t>(b.data());
    const auto a_end = a_begin + static_cast<std::uintptr_t>(a.nbytes());
    const auto b_end = b_begin + static_cast<std::uintptr_t>(b.nbytes());
    // Byte ranges are half-open, so arrays that only touch at a boundary pass, and an empty array
    // never overlaps anything.
    if (a.nbytes() == 0 || b.nbytes() == 0 || a_end <= b_begin || b_end <= a_begin) return;
    // An exact alias, with the same start and end, passes only when same_allowed is set.
    if (same_allowed && a_begin == b_begin && a_end == b_end) return;
    fail(PyExc_ValueError, std::string(a_name) + " and " + b_name + " overlap in memory" +
                               (same_allowed ? "; pass the same array to work in place, or separate arrays" : ""));
}

void requireSameLength(py::ssize_t length, const char* name, py::ssize_t expected, const char* expected_name) {
    if (length == expected) return;
    fail(PyExc_ValueError, std::string(name) + " has " + std::to_string(length) + " rows but " + expected_name +
                               " has " + std::to_string(expected) + "; they must be equal");
}

}  // namespace p3_python
