#pragma once
// Texts of interpreter values, as `str(value)` and `type(value).__name__` give them.
#include <pybind11/pybind11.h>

#include <string>

namespace bridge {
namespace py = pybind11;

std::string text_of(py::handle value);
std::string type_name(py::handle value);

}  // namespace bridge
