#pragma once
// The fit of one boosting regressor, shared by the model module's fit_boosting_node
// and the task module's per-series task.
#include <pybind11/pybind11.h>

#include "bridge/frames.hpp"

namespace vesmira::node_tasks {
namespace py = pybind11;

// The values of a frame as float64, missing values as NaN.
inline py::object float_values(const py::object& frame) {
  return frame.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = bridge::missing_number);
}

// A `regressor_type(**params)` fitted on the rows of `features` whose `target` is known.
inline py::object fit_on_known(const py::object& np, const py::object& regressor_type, const py::object& features,
                               const py::object& target, const py::object& params) {
  py::object X = np.attr("asarray")(features, py::arg("dtype") = "float64");
  py::object y = np.attr("asarray")(target, py::arg("dtype") = "float64");
  py::object known = np.attr("isnan")(y).attr("__invert__")();
  py::object regressor = regressor_type(**py::dict(params));
  regressor.attr("fit")(X[known], y[known]);
  return regressor;
}

}  // namespace vesmira::node_tasks
