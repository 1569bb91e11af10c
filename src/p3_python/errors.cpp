// One exception class per ErrorCode, so that callers catch the class of failure they can act on; all of them
// derive from p3.VulkanError, whose `code` attribute holds the code's name.
#include "errors.hpp"

#include <Python.h>

#include <array>
#include <cctype>
#include <string>

#include "bindings.hpp"

namespace py = pybind11;

namespace p3_python {
namespace {

using p3_vulkan::ErrorCode;

constexpr std::array codes = {
    ErrorCode::no_vulkan,
    ErrorCode::no_suitable_device,
    ErrorCode::missing_layer,
    ErrorCode::out_of_memory,
    ErrorCode::invalid_descriptor,
    ErrorCode::limit_exceeded,
    ErrorCode::invalid_id,
    ErrorCode::stale_id,
    ErrorCode::invalid_command,
    ErrorCode::unsupported_command,
    ErrorCode::device_failure,
    ErrorCode::io_failure,
    ErrorCode::timeout,
};

// Created once with the module and kept for the life of the process, as CPython keeps its own exception types.
PyObject* base_class = nullptr;
std::array<PyObject*, codes.size()> classes{};

// "stale_id" -> "StaleIdError". The one name that would shadow a builtin class gets a qualifier.
std::string className(ErrorCode code) {
    if (code == ErrorCode::timeout) return "WaitTimeoutError";
    std::string name;
    bool upper = true;
    for (const char c : p3_vulkan::errorCodeName(code)) {
        if (c == '_') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name + "Error";
}

}  // namespace

void raise(const p3_vulkan::Error& error) {
    PyObject* type = base_class;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == error.code && classes[k] != nullptr) type = classes[k];
    }
    PyErr_SetString(type, error.message.c_str());
    throw py::error_already_set();
}

void bindErrors(py::module_& m) {
    py::dict base_dict;
    base_dict["code"] = py::none();
    base_class = PyErr_NewExceptionWithDoc(
        "p3.VulkanError",
        "A p3_vulkan operation failed; nothing changed. The subclass names the error code (also in `code`), the "
        "message is the executor's.",
        PyExc_RuntimeError, base_dict.ptr());
    if (base_class == nullptr) throw py::error_already_set();
    m.add_object("VulkanError", py::handle(base_class));
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::string name = className(codes[k]);
        const std::string qualified = "p3." + name;
        const std::string code_name(p3_vulkan::errorCodeName(codes[k]));
        const std::string doc = "p3_vulkan error code `" + code_name + "`.";
        py::dict dict;
        dict["code"] = code_name;
        classes[k] = PyErr_NewExceptionWithDoc(qualified.c_str(), doc.c_str(), base_class, dict.ptr());
        if (classes[k] == nullptr) throw py::error_already_set();
        m.add_object(name.c_str(), py::handle(classes[k]));
    }
}

}  // namespace p3_python
