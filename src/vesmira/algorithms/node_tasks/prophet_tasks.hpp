#pragma once
// The per-series work of the Prophet model, as module-level functions of the task
// module (so that they travel to any worker by name). Each gets the Prophet class
// to use with its arguments, as the model module held it.
#include <pybind11/pybind11.h>

#include "names.hpp"

namespace vesmira::node_tasks {
namespace py = pybind11;

// Adds the task functions to `m`:
//   _search_candidate(prophet, params, train_ds, train_y, val_ds, val_y)
//     -> (validation RMSE, Prophet seconds): fitted on the training part, point
//        forecasts of the validation dates;
//   _fit_series(prophet, params, ds, y) -> (fitted model, Prophet seconds), with the
//     95% interval;
//   _forecast_series(model, ds) -> (ds, mean, lower, upper, Prophet seconds), by date.
void install_prophet_tasks(py::module_& m);

}  // namespace vesmira::node_tasks
