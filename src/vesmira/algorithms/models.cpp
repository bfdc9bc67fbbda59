// The model module of the experiments: the forecasting model ProphetModel (one
// Prophet model per series of the hierarchy) and the reconciler models. Its parts
// live in models/: the hyperparameter grid, the series of a frame, the per-series
// tasks, the Prophet model, the two reconciler models, and the task engine as a
// function for benchmarks and tests.
#include <pybind11/pybind11.h>

#include "bridge/engine.hpp"
#include "bridge/runtime.hpp"
#include "models/common.hpp"
#include "models/prophet_model.hpp"
#include "models/prophet_tasks.hpp"
#include "models/reconciler_registration.hpp"
#include "models/task_map.hpp"

namespace py = pybind11;

PYBIND11_MODULE(models, m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("inspect") = py::module_::import("inspect");
  m.attr("Mapping") = py::module_::import("collections.abc").attr("Mapping");
  m.attr("Prophet") = py::module_::import("prophet").attr("Prophet");
  m.attr("make_evaluations") = py::module_::import("vesmira.analytics.scoreSheet").attr("make_evaluations");
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});

  bridge::engine::install(m);
  vesmira::models::install_prophet_tasks(m);
  vesmira::models::install_task_map(m);
  m.attr(vesmira::models::prophet_model_class) = vesmira::models::build_prophet_model(m);
  vesmira::models::register_hierarchical_reconciler(m);
  vesmira::models::register_boosting_reconciler(m);
}
