// Interpreter values as a Python statement would see them (values.hpp).
#include "bridge/values.hpp"

namespace bridge {

// Helpers that let C++ code treat Python objects by the interpreter's own rules: text and type
// names, UTF-8 views, truth and tuple unpacking. A Python error reported by a C API call is thrown
// as py::error_already_set, except where a function clears it to take another route. fill builds
// the messages that unpack raises.
std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

std::string type_name(py::handle value) { return text_of(py::type::handle_of(value).attr("__name__")); }

// The view borrows from the str object or from `storage`, so both must outlive it. A lone
// surrogate has no strict UTF-8 form; the second route writes it to `storage` as three bytes.
std::string_view utf8_of(py::handle text, std::string& storage) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return {data, static_cast<std::size_t>(size)};
  PyErr_Clear();
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  storage = py::bytes(bytes).cast<std::string>();
  return storage;
}

std::string fill(std::string pattern, std::initializer_list<std::string> values) {
  std::size_t at = 0;
  for (const auto& value : values) {
    at = pattern.find("{}", at);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, value);
    // Stepping past the inserted text keeps a `{}` inside one value from being filled by the next.
    at += value.size();
  }
  return pattern;
}

bool truth(py::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

std::vector<py::object> unpack(py::handle value, std::size_t count) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (iterator == nullptr) {
    // Only a value that offers no iteration is "non-iterable"; an error raised by
    // its own __iter__ goes through unchanged.
    const bool iterable = Py_TYPE(value.ptr())->tp_iter != nullptr || PySequence_Check(value.ptr());
    if (iterable || !PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    throw py::type_error(fill("cannot unpack non-iterable {} object", {type_name(value)}));
  }
  py::object items = py::reinterpret_steal<py::object>(iterator);
  auto next = [&items]() -> py::object {
    PyObject* item = PyIter_Next(items.ptr());
    if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
  };
  std::vector<py::object> values;
  values.reserve(count);
  while (values.size() < count) {
    py::object item = next();
    if (!item)
      throw py::value_error(fill("not enough values to unpack (expected {}, got {})",
                                 {std::to_string(count), std::to_string(values.size())}));
    values.push_back(std::move(item));
  }
  // One pull beyond `count` detects a surplus without draining the iterator: with count 2, [1, 2,
  // 3] fails here, while [1] fails in the loop with "expected 2, got 1".
  if (next()) throw py::value_error(fill("too many values to unpack (expected {})", {std::to_string(count)}));
  return values;
}

}  // namespace bridge
