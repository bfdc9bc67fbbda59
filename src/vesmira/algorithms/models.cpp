// The model module of the experiments: the forecasting model ProphetModel (one
// Prophet model per series of the hierarchy) and the reconciler models. Its parts
// live in models/: the hyperparameter grid, the series of a frame, the Prophet
// model, the two reconciler models, and the task engine as a function for
// benchmarks and tests. The per-series tasks live in the task module
// (node_tasks/), which the engine's workers load instead of this one; the heavy
// dependencies are loaded on first use.
#include <pybind11/pybind11.h>

#include "bridge/lazy_names.hpp"
#include "bridge/runtime.hpp"
#include "models/common.hpp"
#include "models/prophet_model.hpp"
#include "models/reconciler_registration.hpp"
#include "models/task_map.hpp"
#include "node_tasks/names.hpp"

namespace py = pybind11;

PYBIND11_MODULE(models, m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("inspect") = py::module_::import("inspect");
  m.attr("Mapping") = py::module_::import("collections.abc").attr("Mapping");
  py::module_::import(vesmira::node_tasks::module_name);
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
  bridge::lazy_names(m, {{"Prophet", "prophet", "Prophet"},
                         {"make_evaluations", "vesmira.analytics.scoreSheet", "make_evaluations"},
                         {"HierarchicalReconciliation", "hierarchicalforecast.core", "HierarchicalReconciliation"},
                         {"BottomUp", "hierarchicalforecast.methods", "BottomUp"},
                         {"TopDown", "hierarchicalforecast.methods", "TopDown"},
                         {"MinTrace", "hierarchicalforecast.methods", "MinTrace"},
                         {"LGBMRegressor", "lightgbm", "LGBMRegressor"},
                         {"PreprocessBoosting", "vesmira.datapreparation.learner_shaping", "PreprocessBoosting"}});

  vesmira::models::install_task_map(m);
  m.attr(vesmira::models::prophet_model_class) = vesmira::models::build_prophet_model(m);
  vesmira::models::register_hierarchical_reconciler(m);
  vesmira::models::register_boosting_reconciler(m);
}
