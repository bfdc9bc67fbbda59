// Argument checks that raise the package's typed errors on behalf of their caller.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

constexpr const char* module_name = "vesmira.utility.guard_rules";

// The value formatted with an empty format specification, as "{}".format would; an
// error of the value's own formatting propagates.
std::string text_form(py::handle value) { return py::str("{}").format(value).cast<std::string>(); }

std::string with_tail(std::string message, const bridge::Arguments& a) {
  const std::string tail = a.text("attached_message");
  if (!tail.empty()) message += " - " + tail;
  return message;
}

// func and attached_message, declared as text, tested first on every check.
std::vector<bridge::Param> check_params(bridge::Param first, bridge::Param second) {
  return {std::move(first), std::move(second), arg("func", "str", Exact::text),
          arg("attached_message", py::str(""), "str", Exact::text)};
}

}  // namespace

PYBIND11_MODULE(guard_rules, m) {
  bridge::import_names(m, "vesmira.utility.exceptions", {"InputTypeError", "ConversionError"});
  auto typing = py::module_::import("typing");
  m.attr("Any") = typing.attr("Any");
  m.attr("Iterable") = typing.attr("Iterable");
  m.attr("pd") = py::module_::import("pandas");

  m.attr("check_not_isinstance") = bridge::make_function(
      {.name = "check_not_isinstance",
       .module = module_name,
       .doc = "Checks that `obj` is an instance of `data_type`.\n\nReturns None; raises InputTypeError(func) "
              "naming both types, with `attached_message` appended, otherwise. Raises TypeError when `func` "
              "or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("data_type", "Any"))},
      [](const bridge::Arguments& a) {
        if (py::isinstance(a["obj"], a["data_type"])) return py::none();
        std::string message = "Type input obj " + text_form(py::type::handle_of(a["obj"])) +
                              " must be " + text_form(a["data_type"]);
        throw bridge::InputTypeError(a.text("func"), with_tail(message, a));
      });

  m.attr("check_not_in_iterable") = bridge::make_function(
      {.name = "check_not_in_iterable",
       .module = module_name,
       .doc = "Checks that `obj` is in `iterable` (the container's own `in`).\n\nReturns None; raises "
              "InputTypeError(func) naming the value and the allowed values, with `attached_message` "
              "appended, otherwise. Raises TypeError when `func` or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("iterable", "Iterable"))},
      [](const bridge::Arguments& a) {
        // `obj in iterable`, by the container's own rule (iteration when it has no __contains__).
        const int holds = PySequence_Contains(a["iterable"].ptr(), a["obj"].ptr());
        if (holds < 0) throw py::error_already_set();
        if (holds) return py::none();
        std::string message = "Invalid value for " + text_form(a["obj"]) +
                              ". Value not found in " + text_form(a["iterable"]);
        throw bridge::InputTypeError(a.text("func"), with_tail(message, a));
      });

  m.attr("check_datatype_convertible") = bridge::make_function(
      {.name = "check_datatype_convertible",
       .module = module_name,
       .doc = "Checks that `data_type_conversion(obj)` succeeds (for instance `int`).\n\nReturns None; raises "
              "ConversionError(func), with `attached_message` appended, when the conversion raises ValueError "
              "or TypeError. Raises TypeError when `func` or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("data_type_conversion", "Any"))},
      [](const bridge::Arguments& a) {
        try {
          a["data_type_conversion"](a["obj"]);
          return py::none();
        } catch (py::error_already_set& refused) {
          if (!refused.matches(PyExc_ValueError) && !refused.matches(PyExc_TypeError)) throw;
          std::string message = "The object " + text_form(a["obj"]) +
                                " cannot be converted into data type " +
                                text_form(a["data_type_conversion"]);
          throw bridge::ConversionError(a.text("func"), with_tail(message, a), refused);
        }
      });

  m.attr("check_dates_complete") = bridge::make_function(
      {.name = "check_dates_complete",
       .module = module_name,
       .doc = "Whether `date_series` holds every date of the range from its first to its last date at "
              "frequency `freq` (default \"D\").\n\nReturns a bool.",
       .params = {arg("date_series"), arg("freq", py::str("D"))}},
      [m](const bridge::Arguments& a) {
        py::object pd = m.attr("pd");
        py::object date_index = pd.attr("DatetimeIndex")(a["date_series"]);
        py::object expected_dates =
            pd.attr("date_range")(py::arg("start") = date_index.attr("min")(),
                                  py::arg("end") = date_index.attr("max")(), py::arg("freq") = a["freq"]);
        const bool complete =
            date_index.attr("nunique")().cast<std::size_t>() == py::len(expected_dates);
        return py::object(py::bool_(complete));
      });
}
