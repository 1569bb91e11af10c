#pragma once
// Checks of the numpy arrays the batch functions and the device read and write in place. An array of the wrong
// type, dtype, shape or layout is refused with a one-line message naming what was given and what is needed:
// converting it would be a silent copy, and a wrong layout read in place a silent wrong result.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>

namespace p3_python {

/// What an argument must be: its name in messages, its shape (-1 for any length) and whether it is written.
struct ArrayNeeds {
    const char* name;
    std::initializer_list<pybind11::ssize_t> shape;
    bool writeable = false;
};

/// `object` as a C-contiguous, aligned float64 array of `needs.shape`, without a copy. TypeError when it is not a
/// numpy.ndarray or not float64 (native byte order); ValueError for a wrong shape, a layout other than C order,
/// misalignment, or a read-only array where `needs.writeable`.
[[nodiscard]] pybind11::array_t<double> float64Array(pybind11::handle object, const ArrayNeeds& needs);

/// A new C-contiguous float64 array of `shape`.
[[nodiscard]] pybind11::array_t<double> newFloat64Array(std::initializer_list<pybind11::ssize_t> shape);

/// ValueError when arrays `a` and `b` share memory other than exactly (same start, same size): a partial overlap
/// would read values the call has already written. `same_allowed` false refuses even the exact alias.
void requireNoPartialOverlap(const pybind11::array& a, const char* a_name, const pybind11::array& b, const char* b_name,
                             bool same_allowed);

/// ValueError unless `length` equals `expected`; names both arrays.
void requireSameLength(pybind11::ssize_t length, const char* name, pybind11::ssize_t expected,
                       const char* expected_name);

}  // namespace p3_python
