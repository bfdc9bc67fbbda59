// The package's typed errors as exception types, made here once for every module:
// `vesmira.utility.exceptions` publishes them, and the translator raises them.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

// The module that publishes the types, which they name as their own.
constexpr const char* exceptions_module = "vesmira.utility.exceptions";

// Stores the named arguments on the error and hands its text to `Exception`.
void initialise(py::handle self, const Arguments& a, std::initializer_list<const char*> names,
                const std::string& text) {
  for (const char* name : names) self.attr(name) = a[name];
  py::module_::import("builtins").attr("Exception").attr("__init__")(self, text);
}

std::string with_message(const Arguments& a) {
  std::string text = text_of(a["func"]);
  if (!a["message"].is_none()) text += ": " + text_of(a["message"]);
  return text;
}

std::string columns_present(py::handle data) {
  if (!py::hasattr(data, "columns")) return "none (not a data frame)";
  return text_of(py::list(data.attr("columns")));
}

// `fields`: the constructor's arguments in order, kept as attributes of the same names.
py::object error_class(const char* name, const char* doc, std::vector<const char*> fields, Body body) {
  auto base = py::module_::import("builtins").attr("Exception");
  ClassBuilder cls(exceptions_module, name, py::make_tuple(base));
  cls.doc(doc);
  std::vector<Param> params{arg("self")};
  for (const char* field : fields)
    params.push_back(std::string(field) == "message" ? arg(field, py::none()) : arg(field));
  cls.method({.name = "__init__", .doc = "Stores the arguments under attributes of the same names; the error text names the caller and "
                     "the problem.",
              .params = std::move(params)}, std::move(body));
  // Rebuilt by calling the type with the fields by position; other attributes
  // travel as the state.
  cls.method({.name = "__reduce__", .params = {arg("self")}}, [fields](const Arguments& a) {
    py::object self = a["self"];
    py::list arguments;
    for (const char* field : fields) arguments.append(self.attr(field));
    return py::object(py::make_tuple(py::type::handle_of(self), py::tuple(arguments), self.attr("__dict__")));
  });
  return cls.build();
}

struct Types {
  py::object input_type, conversion, column_not_found;
};

// Made on first use, in the order the module publishes them; never freed, as the
// handles must not be released after the interpreter has gone.
const Types& types() {
  static const Types* made = new Types{
      error_class("InputTypeError", "A value of the wrong type or outside its allowed values.", {"func", "message"},
                  [](const Arguments& a) {
                    initialise(a["self"], a, {"func", "message"}, with_message(a));
                    return py::none();
                  }),
      error_class("ConversionError", "A value that can't be converted into the requested type.",
                  {"func", "message"},
                  [](const Arguments& a) {
                    initialise(a["self"], a, {"func", "message"}, with_message(a));
                    return py::none();
                  }),
      error_class("ColumnNotFound", "A column missing from a data frame.", {"func", "column", "data"},
                  [](const Arguments& a) {
                    std::string text = text_of(a["func"]) + ": column '" + text_of(a["column"]) +
                                       "' not found; columns present: " + columns_present(a["data"]);
                    initialise(a["self"], a, {"func", "column", "data"}, text);
                    return py::none();
                  })};
  return *made;
}

}  // namespace

py::object typed_error_type(TypedError error) {
  switch (error) {
    case TypedError::input_type: return types().input_type;
    case TypedError::conversion: return types().conversion;
    case TypedError::column_not_found: return types().column_not_found;
  }
  throw std::logic_error("typed_error_type: no such error");
}

}  // namespace bridge
