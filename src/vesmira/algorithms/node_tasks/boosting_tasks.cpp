#include "boosting_tasks.hpp"

#include "bridge/module.hpp"
#include "regressor_fit.hpp"

namespace vesmira::node_tasks {
namespace {

using bridge::arg;

constexpr const char* shaping_module = "vesmira.datapreparation.learner_shaping";

// The features and the target of the frame are split where the fit runs: the frame
// travels once, and the split runs on every worker at once. The regressor goes back
// pickled: the caller loads a run's regressors on all its cores at once, instead of
// one after another as they come.
py::object fit_boosting_series(py::module_& m, py::object regressor_type, py::object frame, py::object level,
                               py::object params) {
  py::tuple parts =
      py::module_::import(shaping_module).attr("PreprocessBoosting").attr("get_X_y")(frame, level);
  py::object X = parts[0], y = parts[1];
  py::object target = float_values(y).attr("ravel")();
  py::list labels(X.attr("columns"));
  if (m.attr("np").attr("isnan")(target).attr("all")().cast<bool>()) return py::make_tuple(py::none(), labels);
  py::object regressor = fit_on_known(m.attr("np"), regressor_type, float_values(X), target, params);
  return py::make_tuple(py::module_::import("pickle").attr("dumps")(regressor), labels);
}

}  // namespace

void install_boosting_tasks(py::module_& m) {
  bridge::ModuleBuilder(m).function(
      {.name = task_boosting_fit, .params = {arg("regressor"), arg("frame"), arg("level"), arg("params")}},
      fit_boosting_series);
}

}  // namespace vesmira::node_tasks
