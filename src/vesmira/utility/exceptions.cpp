// Typed errors of the package. Each carries the caller name (`func`) and renders
// it first in its text.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/values.hpp"
#include "bridge/classes.hpp"

namespace py = pybind11;
using bridge::text_of;
using bridge::arg;

namespace {

constexpr const char* module_name = "vesmira.utility.exceptions";


// Stores the named arguments on the error and hands its text to `Exception`.
void initialise(py::handle self, const bridge::Arguments& a, std::initializer_list<const char*> names,
                const std::string& text) {
  for (const char* name : names) self.attr(name) = a[name];
  py::module_::import("builtins").attr("Exception").attr("__init__")(self, text);
}

std::string with_message(const bridge::Arguments& a) {
  std::string text = text_of(a["func"]);
  if (!a["message"].is_none()) text += ": " + text_of(a["message"]);
  return text;
}

std::string columns_present(py::handle data) {
  if (!py::hasattr(data, "columns")) return "none (not a data frame)";
  return text_of(py::list(data.attr("columns")));
}

py::object error_class(const char* name, const char* doc, bridge::Signature init, bridge::Body body) {
  auto base = py::module_::import("builtins").attr("Exception");
  bridge::ClassBuilder cls(module_name, name, py::make_tuple(base));
  cls.doc(doc);
  init.name = "__init__";
  cls.method(std::move(init), std::move(body));
  return cls.build();
}

}  // namespace

PYBIND11_MODULE(exceptions, m) {
  m.attr("InputTypeError") = error_class(
      "InputTypeError", "A value of the wrong type or outside its allowed values.",
      {.params = {arg("self"), arg("func"), arg("message", py::none())}},
      [](const bridge::Arguments& a) {
        initialise(a["self"], a, {"func", "message"}, with_message(a));
        return py::none();
      });

  m.attr("ConversionError") = error_class(
      "ConversionError", "A value that can't be converted into the requested type.",
      {.params = {arg("self"), arg("func"), arg("message", py::none())}},
      [](const bridge::Arguments& a) {
        initialise(a["self"], a, {"func", "message"}, with_message(a));
        return py::none();
      });

  m.attr("ColumnNotFound") = error_class(
      "ColumnNotFound", "A column missing from a data frame.",
      {.params = {arg("self"), arg("func"), arg("column"), arg("data")}},
      [](const bridge::Arguments& a) {
        std::string text = text_of(a["func"]) + ": column '" + text_of(a["column"]) +
                           "' not found; columns present: " + columns_present(a["data"]);
        initialise(a["self"], a, {"func", "column", "data"}, text);
        return py::none();
      });
}
