#pragma once
// The parts of the Python module p3, one per concept; module.cpp calls them in order.

#include <pybind11/pybind11.h>

namespace p3_python {

/// p3.VulkanError and one subclass per p3_vulkan::ErrorCode.
void bindErrors(pybind11::module_& m);
/// HomVec4, PGL4, InverseReport, AffineCard, KernelPath and their operators.
void bindKernelTypes(pybind11::module_& m);
/// Builders, isometries, camera, distances, operators, simd, kernel paths and the math submodule.
void bindKernelFunctions(pybind11::module_& m);
/// transform_points, normalize_points, fs_distances and invert_matrices over numpy arrays.
void bindBatch(pybind11::module_& m);
/// p3.Device and p3.Buffer.
void bindDevice(pybind11::module_& m);

}  // namespace p3_python
