// The extension module p3._core; the package p3 (python/p3/__init__.py) re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_core, m) {
    m.doc() =
        "p3: the projective geometry kernel of P³ (points HomVec4, transformations PGL4, Fubini–Study distances, "
        "batch operations over numpy arrays) and its Vulkan executor (Device).";
#if P3_PYTHON_DEVICE
    // Binding the error classes is compiled in only when the device part is built, and runs before
    // anything that could raise them.
    p3_python::bindErrors(m);
#endif
    p3_python::bindKernelTypes(m);
    p3_python::bindKernelFunctions(m);
    p3_python::bindBatch(m);
#if P3_PYTHON_DEVICE
    p3_python::bindDevice(m);
#endif
    // Reports to Python whether this build includes the Vulkan device bindings.
    m.attr("has_device") = bool{P3_PYTHON_DEVICE};
}
