#pragma once
// Raising interpreter errors from native code.
#include <pybind11/pybind11.h>

#include <string>

namespace bridge {
namespace py = pybind11;

// Raises the general error type (`Exception`) with `message`.
[[noreturn]] void raise_exception(const std::string& message);

// Raises the error object `error` (an instance of an exception type).
[[noreturn]] void raise(py::object error);

// Raises `error` with the exception `context` attached to it, as the interpreter
// does for an error raised while another one is being handled.
[[noreturn]] void raise_from_handling(py::object error, const py::error_already_set& context);

// Attaches `context` to the pending error `error` and raises it again.
[[noreturn]] void reraise_with_context(py::error_already_set& error,
                                       const py::error_already_set& context);

// The exception as the interpreter's traceback module renders it (`format_exc`).
std::string format_exception(const py::error_already_set& error);

}  // namespace bridge
