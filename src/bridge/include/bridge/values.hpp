#pragma once
// Interpreter values as a Python statement would see them: their texts, their
// truth, and their items taken apart.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// `str(value)` and `type(value).__name__`.
BRIDGE_API std::string text_of(py::handle value);
BRIDGE_API std::string type_name(py::handle value);

// The UTF-8 form of the str object `text`, as the object holds it where it can;
// lone surrogates pass as three-byte sequences (which no UTF-8 reader takes for
// characters), kept in `storage`.
BRIDGE_API std::string_view utf8_of(py::handle text, std::string& storage);

// `pattern` with its "{}" placeholders filled in order (a value's own braces stay as
// they are); placeholders beyond the values are kept.
BRIDGE_API std::string fill(std::string pattern, std::initializer_list<std::string> values);

// `bool(value)`, errors of `__bool__` included.
BRIDGE_API bool truth(py::handle value);

// The items of `value` taken apart into exactly `count`, as `a, b, ... = value`
// would, with the interpreter's errors for too few, too many or a non-iterable.
BRIDGE_API std::vector<py::object> unpack(py::handle value, std::size_t count);

}  // namespace bridge
