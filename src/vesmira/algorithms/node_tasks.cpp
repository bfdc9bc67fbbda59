// The task module of the models: the per-node tasks that the task engine's workers
// run, and the engine's task runner. It loads numpy and pandas only, so that a
// worker loads what its tasks need and nothing else: Prophet comes with the
// Prophet class or model a task gets, LightGBM with the regressor class, the
// boosting feature frames' module with the first boosting task.
#include <pybind11/pybind11.h>

#include "bridge/engine.hpp"
#include "node_tasks/boosting_tasks.hpp"
#include "node_tasks/prophet_tasks.hpp"

namespace py = pybind11;

PYBIND11_MODULE(node_tasks, m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  bridge::engine::install(m);
  vesmira::node_tasks::install_prophet_tasks(m);
  vesmira::node_tasks::install_boosting_tasks(m);
}
