// The kernel's value types: HomVec4, PGL4 and InverseReport with the C++ operators, and the enumerations.
// Printing goes through the kernel's own operator<<, which writes the shortest digits that read back to the
// same bits.
#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "bindings.hpp"
#include "kernel_values.hpp"
#include "p3_kernel/hom_vec4.hpp"
#include "p3_kernel/io.hpp"
#include "p3_kernel/kernel_paths.hpp"
#include "p3_kernel/pgl4.hpp"

namespace py = pybind11;
using p3_kernel::AffineCard;
using p3_kernel::HomVec4;
using p3_kernel::InverseReport;
using p3_kernel::KernelPath;
using p3_kernel::PGL4;

namespace p3_python {
namespace {

// Routes through the kernel's operator<< for T. This gives __repr__ of HomVec4 and PGL4, and the
// inverse field in InverseReport's repr, the kernel's own formatting.
template <class T>
std::string printed(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// Sets the Python error indicator to the given exception type and message. It then throws
// error_already_set, which pybind11 turns back into that same exception when the call unwinds to
// Python, so callers choose IndexError, TypeError or ValueError.
[[noreturn]] void fail(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// (row, col) checked, so that a bad index is an IndexError instead of the kernel's precondition stop.
std::size_t index(py::ssize_t row, py::ssize_t col) {
    // Both ends are bounded, so negative indices are rejected rather than counted from the end as
    // Python lists do: m[-1, 0] raises IndexError.
    if (row < 0 || row > 3 || col < 0 || col > 3) {
        fail(PyExc_IndexError,
             "PGL4: row and column must be in 0..3, got (" + std::to_string(row) + ", " + std::to_string(col) + ")");
    }
    // Column-major offset. For example (row 2, col 3) gives 3·4 + 2 = 14.
    return static_cast<std::size_t>(col) * 4 + static_cast<std::size_t>(row);
}

// Only a two-element tuple passes. m[(0,)] raises IndexError here, while a non-tuple key such as
// m[0] already fails pybind11's argument matching for the py::tuple parameter.
std::pair<py::ssize_t, py::ssize_t> rowCol(const py::tuple& key) {
    if (key.size() != 2) fail(PyExc_IndexError, "PGL4: index with [row, col]");
    // A non-integer index fails this cast and raises pybind11's cast error, not IndexError.
    return {key[0].cast<py::ssize_t>(), key[1].cast<py::ssize_t>()};
}

// Builds a fresh (4, 4) array and transposes the column-major storage into it, so a[row, col]
// equals element (row, col).
py::array_t<double> rowsOf(const PGL4& m) {
    py::array_t<double> a({4, 4});
    auto r = a.mutable_unchecked<2>();
    for (py::ssize_t row = 0; row < 4; ++row) {
        for (py::ssize_t col = 0; col < 4; ++col) r(row, col) = m.data[static_cast<std::size_t>(col * 4 + row)];
    }
    return a;
}

// numpy's __array__(dtype=None, copy=None): the values as an array, converted only when a dtype is asked for.
py::object asArray(py::array_t<double> values, const py::object& dtype) {
    // With no dtype the new float64 array is returned itself; otherwise astype produces a
    // converted array. The copy argument is accepted only to match numpy's signature and is
    // ignored.
    if (dtype.is_none()) return values;
    return values.attr("astype")(dtype);
}

}  // namespace

// Accepts two input forms: a numpy array, checked strictly, or a sequence of four sequences of
// four numbers. Any other object fails with a message that names `what`.
PGL4 pgl4FromRows(py::handle rows, const char* what) {
    PGL4 m{};
    if (py::isinstance<py::array>(rows)) {
        const auto a = py::reinterpret_borrow<py::array>(rows);
        // The dtype must be exactly float64. float32 or integer arrays raise TypeError even though
        // they could be converted.
        if (!a.dtype().equal(py::dtype::of<double>())) {
            fail(PyExc_TypeError, std::string(what) + ": expected a float64 array of shape (4, 4), got dtype " +
                                      std::string(py::str(a.dtype())));
        }
        // The shape is checked after the dtype, so a float64 array of the wrong shape raises
        // ValueError, not TypeError.
        if (a.ndim() != 2 || a.shape(0) != 4 || a.shape(1) != 4) {
            fail(PyExc_ValueError, std::string(what) + ": expected a float64 array of shape (4, 4), got shape " +
                                       std::string(py::str(a.attr("shape"))));
        }
        // The dtype already equals float64, so forcecast converts nothing here. unchecked<2> reads
        // through the array's strides, so transposed or sliced views are read element by element
        // correctly.
        const auto typed = py::reinterpret_borrow<py::array_t<double, py::array::forcecast>>(rows);
        const auto r = typed.unchecked<2>();
        for (py::ssize_t row = 0; row < 4; ++row) {
            for (py::ssize_t col = 0; col < 4; ++col) m.data[static_cast<std::size_t>(col * 4 + row)] = r(row, col);
        }
        return m;
    }
    // The message is built once and reused by every sequence-path failure.
    const std::string needed = std::string(what) + ": expected 4 rows of 4 numbers (rows[row][col]) or a 4x4 array";
    // A str is excluded because a four-character string is itself a sequence of length 4. Three or
    // five rows fail the length check.
    if (!py::isinstance<py::sequence>(rows) || py::isinstance<py::str>(rows) || py::len(rows) != 4) {
        fail(PyExc_TypeError, needed + ", got " + std::string(py::str(py::type::of(rows).attr("__name__"))));
    }
    const auto outer = py::reinterpret_borrow<py::sequence>(rows);
    for (std::size_t row = 0; row < 4; ++row) {
        // Each row may be any non-string sequence of length 4, such as a list or a tuple, checked
        // the same way as the outer one.
        const py::object line = outer[row];
        if (!py::isinstance<py::sequence>(line) || py::isinstance<py::str>(line) || py::len(line) != 4) {
            fail(PyExc_TypeError, needed + "; row " + std::to_string(row) + " is not 4 numbers");
        }
        const auto cells = py::reinterpret_borrow<py::sequence>(line);
        for (std::size_t col = 0; col < 4; ++col) {
            const py::object cell = cells[col];
            // PyFloat_AsDouble accepts floats, ints and objects with __float__ or __index__. It
            // signals failure by returning -1.0 with an error set, so both must be tested, since
            // -1.0 is a legitimate entry.
            const double v = PyFloat_AsDouble(cell.ptr());
            if (v == -1.0 && PyErr_Occurred()) {
                // The pending error is cleared so that fail can replace it with a TypeError naming
                // the row, column and element type. Any conversion failure, including an
                // OverflowError from a huge int, is reported this way.
                PyErr_Clear();
                fail(PyExc_TypeError, needed + "; element [" + std::to_string(row) + "][" + std::to_string(col) +
                                          "] is a " + std::string(py::str(py::type::of(cell).attr("__name__"))));
            }
            m.data[col * 4 + row] = v;
        }
    }
    return m;
}

// Registers the constants, enumerations and classes. HomVec4 is registered before PGL4 and
// InverseReport, and before the free functions that take these types.
void bindKernelTypes(py::module_& m) {
    m.attr("W_EPS") = p3_kernel::W_EPS;

    py::enum_<AffineCard>(m, "AffineCard",
                          "The four standard affine charts of P³, named by the coordinate that is non-zero on them.")
        .value("UW", AffineCard::UW)
        .value("UX", AffineCard::UX)
        .value("UY", AffineCard::UY)
        .value("UZ", AffineCard::UZ);

    py::enum_<KernelPath>(m, "KernelPath", "An implementation of the kernel's run-time fast paths.")
        .value("scalar", KernelPath::scalar, "the plain definitions, one double at a time")
        .value("sse2", KernelPath::sse2, "128-bit lanes: every x86-64 processor")
        .value("avx2", KernelPath::avx2, "256-bit lanes, chosen at start-up where the processor has AVX2");

    // The coordinates are exposed read-write, so a HomVec4 can be changed in place from Python.
    // __iter__ yields x, y, z, w in order, so tuple(v) and unpacking work; pickling stores the
    // same four floats.
    py::class_<HomVec4>(m, "HomVec4",
                        "Point of P³: the 4-vector (x, y, z, w), taken up to a non-zero factor. Any four floats are a "
                        "valid value; == compares the coordinates exactly (0 == -0, nan != nan).")
        .def(py::init([](double x, double y, double z, double w) {
                 // Stores the four values exactly as given, with no normalisation.
                 return HomVec4{x, y, z, w};
             }),
             py::arg("x"), py::arg("y"), py::arg("z"), py::arg("w"), "The vector (x, y, z, w) as given.")
        .def_readwrite("x", &HomVec4::x)
        .def_readwrite("y", &HomVec4::y)
        .def_readwrite("z", &HomVec4::z)
        .def_readwrite("w", &HomVec4::w)
        .def_static(
            "from_cartesian", [](double x, double y, double z) { return HomVec4::fromCartesian(x, y, z); },
            py::arg("x"), py::arg("y"), py::arg("z"),
            "The ordinary point with Cartesian coordinates (x, y, z): (x, y, z, 1).")
        .def(
            "dot", [](const HomVec4& a, const HomVec4& b) { return a.dot(b); }, py::arg("b"),
            "Euclidean inner product ((x·b.x + y·b.y) + z·b.z) + w·b.w, each product rounded before it is added.")
        .def(
            "norm", [](const HomVec4& a) { return a.norm(); },
            "Euclidean norm sqrt(((x·x + y·y) + z·z) + w·w), without rescaling.")
        .def(
            "normalize", [](const HomVec4& a) { return a.normalize(); },
            "(x/n, y/n, z/n, w/n) with n = norm(); (0, 0, 0, 1) when n < 1e-15.")
        .def(
            "cartesian3",
            [](const HomVec4& a) {
                // The kernel returns three values, which are handed to Python as a tuple (x', y',
                // z').
                const auto c = a.cartesian3();
                return py::make_tuple(c[0], c[1], c[2]);
            },
            "(x/w, y/w, z/w); if |w| < W_EPS, the direction (x/n, y/n, z/n) with n = norm(), or (0, 0, 0) when "
            "n < 1e-15.")
        .def(
            "is_same_point", [](const HomVec4& a, const HomVec4& b, double tol) { return a.isSamePoint(b, tol); },
            py::arg("b"), py::arg("tol"),
            "Whether both norms are at least tol and |dot(b)| / (norm()·b.norm()) > 1 − tol; ignores scale and sign.")
        .def(
            "is_antipodal_to", [](const HomVec4& a, const HomVec4& b, double tol) { return a.isAntipodalTo(b, tol); },
            py::arg("b"), py::arg("tol"), "is_same_point(-b, tol), which equals is_same_point(b, tol).")
        .def(
            "pick_best_card", [](const HomVec4& a) { return a.pickBestCard(); },
            "The chart of the coordinate with the largest absolute value, ties going to UW, then UX, then UY.")
        .def(
            "__neg__", [](const HomVec4& a) { return -a; }, "(-x, -y, -z, -w): the same point of P³.")
        .def(
            "__eq__", [](const HomVec4& a, const HomVec4& b) { return a == b; }, py::is_operator())
        .def(
            "__ne__", [](const HomVec4& a, const HomVec4& b) { return !(a == b); }, py::is_operator())
        .def("__repr__", [](const HomVec4& a) { return printed(a); })
        .def("__iter__", [](const HomVec4& a) { return py::iter(py::make_tuple(a.x, a.y, a.z, a.w)); })
        .def(
            "__array__",
            [](const HomVec4& a, const py::object& dtype, const py::object&) {
                // A new one-dimensional float64 array is filled in x, y, z, w order, then
                // converted only if a dtype was asked for.
                py::array_t<double> values(4);
                auto r = values.mutable_unchecked<1>();
                r(0) = a.x, r(1) = a.y, r(2) = a.z, r(3) = a.w;
                return asArray(std::move(values), dtype);
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(), "The coordinates as an array of shape (4,).")
        .def(py::pickle(
            [](const HomVec4& a) { return py::make_tuple(a.x, a.y, a.z, a.w); },
            [](const py::tuple& t) {
                // Rebuilds from the four-element state tuple written by the pickle function above.
                // Each element is cast to double.
                return HomVec4{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(), t[3].cast<double>()};
            }));

    // Indexing goes through rowCol and index, so get, set, m[r, c] and m[r, c] = v share one
    // bounds rule. The * and @ operators each have a PGL4 overload and a HomVec4 overload, chosen
    // by the right operand's type. Pickling saves the 16 column-major entries and restores them
    // through PGL4::init.
    py::class_<PGL4>(m, "PGL4",
                     "Projective transformation of P³: a 4×4 matrix taken up to a non-zero factor, acting on column "
                     "vectors from the left. Indexed m[row, col] as on paper; stored column-major (data).")
        .def(py::init([](const py::object& rows) { return pgl4FromRows(rows, "PGL4"); }), py::arg("rows"),
             "The matrix with element (r, c) = rows[r][c]: 4 sequences of 4 numbers, or a float64 array of shape "
             "(4, 4) indexed [row, col].")
        .def_static("identity", &PGL4::identity, "1 on the diagonal, +0.0 elsewhere.")
        .def_static(
            "init", [](const std::array<double, 16>& data) { return PGL4::init(data); }, py::arg("data"),
            "The matrix whose column-major storage is the 16 numbers of data: element (r, c) is data[c*4 + r].")
        .def_static(
            "from_row_major", [](const py::object& rows) { return pgl4FromRows(rows, "PGL4.from_row_major"); },
            py::arg("rows"), "The matrix with element (r, c) = rows[r][c]; the same as PGL4(rows).")
        .def_property(
            "data", [](const PGL4& a) { return py::tuple(py::cast(a.data)); },
            [](PGL4& a, const std::array<double, 16>& data) { a.data = data; },
            "The 16 entries in storage order (column-major): element (r, c) is data[c*4 + r].")
        .def(
            "get", [](const PGL4& a, py::ssize_t row, py::ssize_t col) { return a.data[index(row, col)]; },
            py::arg("row"), py::arg("col"), "Element (row, col); IndexError outside 0..3.")
        .def(
            "set", [](PGL4& a, py::ssize_t row, py::ssize_t col, double val) { a.data[index(row, col)] = val; },
            py::arg("row"), py::arg("col"), py::arg("val"),
            "Stores val as element (row, col); IndexError outside 0..3.")
        .def(
            "__getitem__",
            [](const PGL4& a, const py::tuple& key) {
                // Unpacks and range-checks the key before reading, so m[4, 0] raises IndexError
                // instead of reaching the kernel.
                const auto [row, col] = rowCol(key);
                return a.data[index(row, col)];
            },
            "m[row, col].")
        .def(
            "__setitem__",
            [](PGL4& a, const py::tuple& key, double val) {
                // Same checks as reading; the value is written only after both have passed.
                const auto [row, col] = rowCol(key);
                a.data[index(row, col)] = val;
            },
            "m[row, col] = val.")
        .def(
            "apply", [](const PGL4& a, const HomVec4& v) { return a.apply(v); }, py::arg("v"),
            "M·v, each row summed left to right from 0.0; not normalised, not dehomogenised.")
        .def(
            "transpose", [](const PGL4& a) { return a.transpose(); }, "result(r, c) = self(c, r).")
        .def(
            "det", [](const PGL4& a) { return a.det(); }, "Laplace expansion along row 0, in a fixed order.")
        .def(
            "normalize_det", [](const PGL4& a) { return a.normalizeDet(); },
            "Each entry times |det|^(-1/4), giving determinant ±1 with the sign kept; unchanged when |det| < 1e-15.")
        .def(
            "inverse", [](const PGL4& a, double delta, std::uint32_t max_iter) { return a.inverse(delta, max_iter); },
            py::arg("delta"), py::arg("max_iter"),
            "Newton–Schulz approximation of (M + delta·I)^-1, at most max_iter iterations; never fails.")
        .def(
            "inverse_with_report",
            [](const PGL4& a, double delta, std::uint32_t max_iter) { return a.inverseWithReport(delta, max_iter); },
            py::arg("delta"), py::arg("max_iter"),
            "inverse(delta, max_iter), with how many iterations ran and whether the residual fell below 1e-12.")
        .def(
            "to_numpy", [](const PGL4& a) { return rowsOf(a); }, "A new float64 array of shape (4, 4), [row, col].")
        .def(
            "__array__",
            [](const PGL4& a, const py::object& dtype, const py::object&) { return asArray(rowsOf(a), dtype); },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none(),
            "The matrix as an array of shape (4, 4), [row, col].")
        .def(
            "__mul__", [](const PGL4& a, const PGL4& b) { return a * b; }, py::is_operator(),
            "A·B: (a * b) * v applies b first.")
        .def(
            "__mul__", [](const PGL4& a, const HomVec4& v) { return a * v; }, py::is_operator(), "M·v.")
        .def(
            "__matmul__", [](const PGL4& a, const PGL4& b) { return a * b; }, py::is_operator(), "a * b.")
        .def(
            "__matmul__", [](const PGL4& a, const HomVec4& v) { return a * v; }, py::is_operator(), "m * v.")
        .def(
            "__neg__", [](const PGL4& a) { return -a; }, "Every entry with its sign bit flipped.")
        .def(
            "__eq__", [](const PGL4& a, const PGL4& b) { return a == b; }, py::is_operator())
        .def(
            "__ne__", [](const PGL4& a, const PGL4& b) { return !(a == b); }, py::is_operator())
        .def("__repr__", [](const PGL4& a) { return printed(a); })
        .def(py::pickle([](const PGL4& a) { return py::tuple(py::cast(a.data)); },
                        [](const py::tuple& t) { return PGL4::init(t.cast<std::array<double, 16>>()); }));

    // All fields are read-only, so a report always reflects the call that produced it.
    py::class_<InverseReport>(m, "InverseReport", "What PGL4.inverse_with_report found.")
        .def_readonly("inverse", &InverseReport::inverse, "The iterate, bit for bit PGL4.inverse.")
        .def_readonly("iterations", &InverseReport::iterations, "Iterations run, at most max_iter.")
        .def_readonly("converged", &InverseReport::converged,
                      "Whether the loop stopped because max |M_delta·X − I| fell below 1e-12.")
        .def(
            "__eq__", [](const InverseReport& a, const InverseReport& b) { return a == b; }, py::is_operator())
        .def(
            "__ne__", [](const InverseReport& a, const InverseReport& b) { return !(a == b); }, py::is_operator())
        .def("__repr__", [](const InverseReport& r) {
            // The repr is assembled by hand: the matrix uses the kernel's printing, and converged
            // is written as Python's True or False.
            return "InverseReport(inverse=" + printed(r.inverse) + ", iterations=" + std::to_string(r.iterations) +
                   ", converged=" + (r.converged ? "True" : "False") + ")";
        });

    // The module-level functions below mirror the methods, calling the kernel's free functions
    // with the same arguments.
    m.def(
        "dot", [](const HomVec4& a, const HomVec4& b) { return p3_kernel::dot(a, b); }, py::arg("a"), py::arg("b"),
        "a.dot(b).");
    m.def(
        "is_same_point",
        [](const HomVec4& a, const HomVec4& b, double tol) { return p3_kernel::isSamePoint(a, b, tol); }, py::arg("a"),
        py::arg("b"), py::arg("tol"), "a.is_same_point(b, tol).");
    m.def(
        "is_antipodal_to",
        [](const HomVec4& a, const HomVec4& b, double tol) { return p3_kernel::isAntipodalTo(a, b, tol); },
        py::arg("a"), py::arg("b"), py::arg("tol"), "a.is_antipodal_to(b, tol).");
    m.def(
        "mul", [](const PGL4& a, const PGL4& b) { return p3_kernel::mul(a, b); }, py::arg("a"), py::arg("b"),
        "A·B: in mul(a, b).apply(v), b acts first.");
    m.def(
        "transpose", [](const PGL4& a) { return p3_kernel::transpose(a); }, py::arg("m"), "m.transpose().");
    m.def(
        "det", [](const PGL4& a) { return p3_kernel::det(a); }, py::arg("m"), "m.det().");
    m.def(
        "is_same_transform",
        [](const PGL4& a, const PGL4& b, double tol) { return p3_kernel::isSameTransform(a, b, tol); }, py::arg("a"),
        py::arg("b"), py::arg("tol"),
        "Whether a and b are one transformation of P³ up to a non-zero factor (the 16 entries as one vector, each "
        "matrix scaled by its largest |entry|, |<a, b>| / (|a|·|b|) > 1 − tol); false for a zero or non-finite "
        "matrix.");
}

}  // namespace p3_python
