// The forecast job: chooses the best recorded run of a model by a decision
// expression over its metrics, restores it from the tracking store, forecasts a
// grid of future dates for every series and reconciles the forecast when asked.
#include <pybind11/pybind11.h>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "job/job.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

namespace job = vesmira::job;

// Publishes a Python class whose instance is the shared state of the forecast job. The constructor
// only stores its arguments; the other methods pass the module and the instance to functions in
// vesmira::job, which read those attributes and add their results as new ones. Finding the best
// run sets `Model`, building the future grid reads it and sets `future_df`, and predict performs
// both before it forecasts. The module initialiser also collects the Python names that those
// functions look up at call time.
void construct(py::object self, py::str model_name, py::str time_granularity, py::object mlflow_runs,
               py::str apply_reconciler) {
  self.attr("model_name") = model_name;
  self.attr("runs") = mlflow_runs;
  self.attr("apply_reconciler") = apply_reconciler;
  // Passed unchanged to pandas date_range as its frequency when the future grid is built, so a
  // text that pandas rejects fails there and not here.
  self.attr("time_granularity") = time_granularity;
}

}  // namespace

PYBIND11_MODULE(job, m) {
  // The job functions reach these through the module object, so each attribute name here must
  // match the name they ask for.
  m.attr("pd") = py::module_::import("pandas");
  m.attr("np") = py::module_::import("numpy");
  m.attr("json") = py::module_::import("json");
  // tempfile and shutil work as a pair: restoring a run makes a temporary folder with mkdtemp for
  // the fetched files, and removes it with rmtree when the restore ends, by return or by
  // exception.
  m.attr("tempfile") = py::module_::import("tempfile");
  m.attr("shutil") = py::module_::import("shutil");
  // Loads the forecasting model and, for a reconciled run, the stored reconciler as well.
  m.attr("load_model") = py::module_::import("mlflow.sklearn").attr("load_model");
  auto mlflow_artifacts = py::module_::import("mlflow.artifacts");
  // Listing finds the name of the stored reconciler, which is not fixed; downloading fetches the
  // data frames and tags, whose file names are.
  m.attr("list_artifacts") = mlflow_artifacts.attr("list_artifacts");
  m.attr("download_artifacts") = mlflow_artifacts.attr("download_artifacts");
  m.attr("check_not_isinstance") = py::module_::import("vesmira.utility.guard_rules").attr("check_not_isinstance");
  bridge::import_names(m, "vesmira.utility.resources", {"get_module_and_function"});
  // predict looks this class up by name among the module's globals, and only when a reconciliation
  // is to be applied.
  bridge::import_names(m, "vesmira.algorithms.reconcile", {job::reconcile_class});
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});

  bridge::ClassBuilder builder(m, job::class_name);
  builder.doc("Turns the recorded runs of one model into forecasts of future periods.")
      .method({.name = "__init__",
               .doc = "model_name: the recorded model's name; time_granularity: \"H\", \"D\", \"W\" or \"M\"; "
                      "mlflow_runs: the runs table of the model (mlflow.search_runs); apply_reconciler: "
                      "\"hierarchical\", \"boosting\" or \"\" for none.",
               .params = {arg("self"), arg("model_name", "str", Exact::text), arg("time_granularity", "str", Exact::text),
                          arg("mlflow_runs", "pd.DataFrame"), arg("apply_reconciler", "str", Exact::text)}},
              construct)
      .method({.name = "find_best_run", .doc = "Scores every run whose logged models fit the reconciliation setting with the expression "
                      "`decision_function` over its metrics (such as \"rmse*0.5 + mae*0.5\"), takes the lowest and "
                      "restores its model, reconciler and data frames. Returns None.",
               .params = {arg("self"), arg("decision_function", "str", Exact::text)}},
              [](py::module_& m, py::object self, py::str decision_function) {
                // Returns nothing to Python: the outcome is the attributes set on the instance,
                // which the next steps read.
                job::find_best_run(m, self, decision_function);
              })
      .method({.name = "make_future_dataset",
               .doc = "Builds the future date grid of every series: `num_forecast_periods` periods from `start_date`. "
                      "Returns None.",
               .params = {arg("self"), arg("start_date", "str", Exact::text),
                          arg("num_forecast_periods", "int", Exact::integer)}},
              [](py::module_& m, py::object self, py::str start_date, py::int_ num_forecast_periods) {
                // Needs `Model` on the instance, because the series come from its `models_dict`.
                // The constructor does not set it, so find_best_run has to come first.
                job::make_future_dataset(m, self, start_date, num_forecast_periods);
              })
      .method({.name = "predict",
               .doc = "Runs the whole job: find_best_run, make_future_dataset, forecast and, when a reconciler is "
                      "set, reconcile. Returns the pair (forecast table, reconciled forecast table or None); declared "
                      "as a DataFrame for callers that read the annotation.",
               .params = {arg("self"), arg("start_date", "str", Exact::text),
                          arg("num_forecast_periods", "int", Exact::integer),
                          arg("decision_function", py::str(job::default_decision), "str", Exact::text)},
               .returns = "pd.DataFrame",
               .typed_returns = "Tuple[pd.DataFrame, Optional[pd.DataFrame]]"},
              [](py::module_& m, py::object self, py::str start_date, py::int_ num_forecast_periods,
                 py::str decision_function) {
                // Repeats the selection and the restore on every call, replacing what an earlier
                // find_best_run left on the instance. Under the default expression, a run with
                // rmse 2 and mae 4 scores 2*0.5 + 4*0.5 = 3.
                return job::predict(m, self, start_date, num_forecast_periods, decision_function);
              });
  m.attr(job::class_name) = bridge::published_guard(m, builder.build());
}
