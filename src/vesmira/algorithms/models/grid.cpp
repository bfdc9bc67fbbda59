// The hyperparameters section of the Prophet model (grid.hpp).
#include "grid.hpp"

#include <string>

#include "bridge/hyperparameter_grid.hpp"
#include "bridge/values.hpp"
#include "common.hpp"

namespace vesmira::models {
namespace {

using bridge::fill;
using bridge::text_of;

constexpr const char* fixed_hyperparameter = "interval_width";
constexpr const char* sampled_hyperparameter = "uncertainty_samples";

constexpr const char* msg_params_type = "The hyperparameters must be a mapping of name to list or table, not {}";
constexpr const char* msg_not_prophet = "Hyperparameter {} is not an argument of Prophet";
constexpr const char* msg_fixed = "Hyperparameter {} is fixed at 0.95: the forecasts carry the 95% prediction interval";
constexpr const char* msg_samples =
    "Hyperparameter {} must be integers of at least 1: the forecasts carry the 95% prediction interval, which "
    "Prophet draws from these samples; found {}";

}  // namespace

py::dict search_space(py::module_& m, const py::object& params) {
  if (!PyObject_IsInstance(params.ptr(), m.attr("Mapping").ptr()))
    raise_input_error("__init__", fill(msg_params_type, {bridge::type_name(params)}));
  py::object accepted = m.attr("inspect").attr("signature")(m.attr("Prophet")).attr("parameters");
  py::dict space;
  try {
    for (auto item : params.attr("items")()) {
      py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
      py::object key = pair[0], value = pair[1];
      const std::string name = text_of(key);
      if (!PyUnicode_Check(key.ptr()) || !accepted.contains(key))
        raise_input_error("__init__", fill(msg_not_prophet, {name}));
      if (name == fixed_hyperparameter) raise_input_error("__init__", fill(msg_fixed, {name}));
      // A mapping of another kind reads as a range table.
      if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()) &&
          PyObject_IsInstance(value.ptr(), m.attr("Mapping").ptr()))
        value = py::dict(value);
      space[key] = bridge::grid::candidates(name, value);
      if (name == sampled_hyperparameter)
        for (auto choice : py::reinterpret_borrow<py::list>(space[key]))
          if (!is_integer(choice) || choice < py::int_(1))
            raise_input_error("__init__", fill(msg_samples, {name, text_of(py::repr(choice))}));
    }
    bridge::grid::Grid{space};
  } catch (const bridge::grid::GridError& refused) {
    raise_input_error("__init__", refused.what());
  }
  return space;
}

}  // namespace vesmira::models
