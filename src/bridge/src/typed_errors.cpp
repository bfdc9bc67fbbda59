// The package's typed errors as exception types, made here once for every module:
// `vesmira.utility.exceptions` publishes them, and the translator raises them.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

// The module that publishes the types, which they name as their own.
constexpr const char* exceptions_module = "vesmira.utility.exceptions";

using Fields = std::initializer_list<std::pair<const char*, py::object>>;

// Stores the fields on the error, each under its name, and hands its text to `Exception`.
void initialise(py::handle self, Fields fields, const std::string& text) {
  for (const auto& [name, value] : fields) self.attr(name) = value;
  py::module_::import("builtins").attr("Exception").attr("__init__")(self, text);
}

std::string with_message(const py::object& func, const py::object& message) {
  if (message.is_none()) return text_of(func);
  return fill("{}: {}", {text_of(func), text_of(message)});
}

std::string columns_present(py::handle data) {
  if (!py::hasattr(data, "columns")) return "none (not a data frame)";
  return text_of(py::list(data.attr("columns")));
}

// `fields`: the constructor's arguments in order, kept as attributes of the same
// names by `init`.
template <class Init>
py::object error_class(const char* name, const char* doc, std::vector<const char*> fields, Init init) {
  auto base = py::module_::import("builtins").attr("Exception");
  ClassBuilder cls(exceptions_module, name, py::make_tuple(base));
  cls.doc(doc);
  std::vector<Param> params{arg("self")};
  for (const char* field : fields)
    params.push_back(std::string(field) == "message" ? arg(field, py::none()) : arg(field));
  cls.method({.name = "__init__", .doc = "Stores the arguments under attributes of the same names; the error text names the caller and "
                     "the problem.",
              .params = std::move(params)}, std::move(init));
  // Rebuilt by calling the type with the fields by position; other attributes
  // travel as the state.
  cls.method({.name = "__reduce__", .params = {arg("self")}}, [fields](py::object self) -> py::object {
    py::list arguments;
    for (const char* field : fields) arguments.append(self.attr(field));
    return py::make_tuple(py::type::handle_of(self), py::tuple(arguments), self.attr("__dict__"));
  });
  return cls.build();
}

struct Types {
  py::object input_type, conversion, column_not_found;
};

void initialise_with_message(py::object self, py::object func, py::object message) {
  initialise(self, {{"func", func}, {"message", message}}, with_message(func, message));
}

// Made on first use, in the order the module publishes them; never freed, as the
// handles must not be released after the interpreter has gone.
const Types& types() {
  static const Types* made = new Types{
      error_class("InputTypeError", "A value of the wrong type or outside its allowed values.", {"func", "message"},
                  initialise_with_message),
      error_class("ConversionError", "A value that can't be converted into the requested type.",
                  {"func", "message"}, initialise_with_message),
      error_class("ColumnNotFound", "A column missing from a data frame.", {"func", "column", "data"},
                  [](py::object self, py::object func, py::object column, py::object data) {
                    const std::string text = fill("{}: column '{}' not found; columns present: {}",
                                                  {text_of(func), text_of(column), columns_present(data)});
                    initialise(self, {{"func", func}, {"column", column}, {"data", data}}, text);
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
