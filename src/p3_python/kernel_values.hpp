#pragma once
// Conversions of Python values to kernel values shared by the module's parts.

#include <pybind11/pybind11.h>

#include "p3_kernel/pgl4.hpp"

namespace p3_python {

/// The matrix with element (r, c) = rows[r][c], from 4 sequences of 4 numbers or a float64 array of shape (4, 4).
/// TypeError or ValueError naming `what` otherwise.
[[nodiscard]] p3_kernel::PGL4 pgl4FromRows(pybind11::handle rows, const char* what);

}  // namespace p3_python
