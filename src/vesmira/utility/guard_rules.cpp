// Argument checks that raise the package's typed errors on behalf of their caller.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/values.hpp"
#include "bridge/runtime.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

// The value formatted with an empty format specification, as "{}".format would; an
// error of the value's own formatting propagates.
std::string text_form(py::handle value) { return py::str("{}").format(value).cast<std::string>(); }

// Each "{}" is filled in order from the list given to bridge::fill, so a reworded template must
// keep the number and order of its places. For the value x and the list ['a', 'b'], msg_not_in
// reads "Invalid value for x. Value not found in ['a', 'b']".
constexpr const char* msg_not_instance = "Type input obj {} must be {}";
constexpr const char* msg_not_in = "Invalid value for {}. Value not found in {}";
constexpr const char* msg_not_convertible = "The object {} cannot be converted into data type {}";
constexpr const char* msg_with_tail = "{} - {}";

// An empty tail returns the message as it is, without a dangling " - "; message "m" with tail "t"
// gives "m - t".
std::string with_tail(const std::string& message, const py::str& attached_message) {
  const std::string tail = attached_message.cast<std::string>();
  return tail.empty() ? message : bridge::fill(msg_with_tail, {message, tail});
}

// func and attached_message, declared as text, tested first on every check.
std::vector<bridge::Param> check_params(bridge::Param first, bridge::Param second) {
  // The order here is the order in which the check bodies take their arguments: the two checked
  // objects, then func, then attached_message. func has no default, so a caller must name itself;
  // attached_message may be left out.
  return {std::move(first), std::move(second), arg("func", "str", Exact::text),
          arg("attached_message", py::str(""), "str", Exact::text)};
}

}  // namespace

// The three check_ functions that take func answer by returning None or by throwing, while
// check_dates_complete reports its finding as a bool and leaves the reaction to its caller.
PYBIND11_MODULE(guard_rules, m) {
  bridge::import_names(m, "vesmira.utility.exceptions", {"InputTypeError", "ConversionError"});
  auto typing = py::module_::import("typing");
  m.attr("Any") = typing.attr("Any");
  m.attr("Iterable") = typing.attr("Iterable");
  // check_dates_complete fetches pandas through this attribute on every call, so the name `pd` has
  // to stay.
  m.attr("pd") = py::module_::import("pandas");

  bridge::ModuleBuilder module(m);
  module.function(
      {.name = "check_not_isinstance",
       .doc = "Checks that `obj` is an instance of `data_type`.\n\nReturns None; raises InputTypeError(func) "
              "naming both types, with `attached_message` appended, otherwise. Raises TypeError when `func` "
              "or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("data_type", "Any"))},
      [](py::object obj, py::object data_type, py::str func, py::str attached_message) {
        // Python's isinstance rules apply: a subclass passes (True is accepted for int), and
        // data_type may be a tuple of types.
        if (py::isinstance(obj, data_type)) return;
        // The text shows the type of obj, not its value: obj 3 tested against str gives "Type
        // input obj <class 'int'> must be <class 'str'>".
        const std::string message = bridge::fill(msg_not_instance, {text_form(py::type::handle_of(obj)),
                                                                    text_form(data_type)});
        throw bridge::InputTypeError(func.cast<std::string>(), with_tail(message, attached_message));
      });

  module.function(
      {.name = "check_not_in_iterable",
       .doc = "Checks that `obj` is in `iterable` (the container's own `in`).\n\nReturns None; raises "
              "InputTypeError(func) naming the value and the allowed values, with `attached_message` "
              "appended, otherwise. Raises TypeError when `func` or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("iterable", "Iterable"))},
      [](py::object obj, py::object iterable, py::str func, py::str attached_message) {
        // `obj in iterable`, by the container's own rule (iteration when it has no __contains__).
        const int holds = PySequence_Contains(iterable.ptr(), obj.ptr());
        // A negative result means that the container itself raised, for instance because it cannot
        // be iterated. That error goes out unchanged instead of being taken for "not found".
        if (holds < 0) throw py::error_already_set();
        // For an iterator, the test has consumed the items up to and including the match.
        if (holds) return;
        const std::string message = bridge::fill(msg_not_in, {text_form(obj), text_form(iterable)});
        throw bridge::InputTypeError(func.cast<std::string>(), with_tail(message, attached_message));
      });

  module.function(
      {.name = "check_datatype_convertible",
       .doc = "Checks that `data_type_conversion(obj)` succeeds (for instance `int`).\n\nReturns None; raises "
              "ConversionError(func), with `attached_message` appended, when the conversion raises ValueError "
              "or TypeError. Raises TypeError when `func` or `attached_message` is not exactly a str.",
       .params = check_params(arg("obj", "Any"), arg("data_type_conversion", "Any"))},
      [](py::object obj, py::object data_type_conversion, py::str func, py::str attached_message) {
        try {
          // The converted value is dropped; only whether the call raises counts.
          data_type_conversion(obj);
        } catch (py::error_already_set& refused) {
          // Subclasses of the two types match as well. Other errors leave unchanged, such as the
          // OverflowError of int(float("inf")).
          if (!refused.matches(PyExc_ValueError) && !refused.matches(PyExc_TypeError)) throw;
          const std::string message =
              bridge::fill(msg_not_convertible, {text_form(obj), text_form(data_type_conversion)});
          throw bridge::ConversionError(func.cast<std::string>(), with_tail(message, attached_message), refused);
        }
      });

  module.function(
      {.name = "check_dates_complete",
       .doc = "Whether `date_series` holds every date of the range from its first to its last date at "
              "frequency `freq` (default \"D\").\n\nReturns a bool.",
       .params = {arg("date_series"), arg("freq", py::str("D"))}},
      [](py::module_& m, py::object date_series, py::object freq) -> py::object {
        py::object pd = m.attr("pd");
        py::object date_index = pd.attr("DatetimeIndex")(date_series);
        // The range runs between the extremes of the index, so the input need not be sorted.
        py::object expected_dates =
            pd.attr("date_range")(py::arg("start") = date_index.attr("min")(),
                                  py::arg("end") = date_index.attr("max")(), py::arg("freq") = freq);
        // Duplicates count once: days 1, 1, 2 and 4 of a month have 3 distinct dates against 4 in
        // the range, so the result is False. The comparison is between counts, not between the
        // dates themselves.
        const bool complete =
            date_index.attr("nunique")().cast<std::size_t>() == py::len(expected_dates);
        return py::bool_(complete);
      });
}
