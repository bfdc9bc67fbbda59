// The steps of the job: the best run found and restored, the future date grid of
// every series the restored model knows, the forecast of it, and its reconciliation
// in job mode.
#include <string>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "job.hpp"

namespace vesmira::job {

// Carries out the job's steps, passing results between them as attributes of the Python job
// object. Selecting and restoring a run sets `Model`, the grid step reads its series and sets
// `future_df`, and predict feeds that frame to the model. The order is therefore fixed. A
// reconciliation then uses the forecast together with the attributes restored for the chosen
// method.
void find_best_run(py::module_& m, const py::object& job, const py::object& decision) {
  py::object best = select_best_run(job, decision);
  // `best` is passed on unexamined; restore_run tests it against pandas Series before reading a
  // run id from it.
  restore_run(m, job, best);
}

void make_future_dataset(py::module_& m, const py::object& job, const py::object& start_date,
                         const py::object& periods) {
  bridge::log_info(module_name, texts::line_generating);
  py::object pd = m.attr("pd"), np = m.attr("np");
  // pandas moves the first date onto the frequency: "W" falls on Sundays, so a midweek start
  // yields the following Sunday first.
  py::object grid = pd.attr("date_range")(py::arg("start") = start_date, py::arg("periods") = periods,
                                          py::arg("freq") = job.attr("time_granularity"));
  py::list keys(job.attr("Model").attr("models_dict").attr("keys")());
  // The object type keeps the node names as Python strings instead of NumPy's fixed-width text.
  py::object generic = py::module_::import("builtins").attr("object");
  // One block of the whole grid per series, in the model's order.
  py::object nodes = np.attr("array")(keys, py::arg("dtype") = generic);
  py::dict frame;
  // With 3 periods and series a and b, the positions are 0 1 2 0 1 2 and the names below a a a b b
  // b, so each series meets each date once.
  frame[columns::ds] = grid.attr("take")(np.attr("tile")(np.attr("arange")(periods), py::len(keys)));
  frame[columns::unique_id] = np.attr("repeat")(nodes, periods);
  job.attr("future_df") = pd.attr("DataFrame")(frame).attr("set_index")(columns::unique_id);
}

py::object predict(py::module_& m, const py::object& job, const py::object& start_date, const py::object& periods,
                   const py::object& decision) {
  bridge::log_info(module_name, texts::line_predicting);
  find_best_run(m, job, decision);
  make_future_dataset(m, job, start_date, periods);
  py::object forecast = job.attr("Model").attr("predict")(job.attr("future_df"));

  py::object method = job.attr("apply_reconciler");
  const std::string lowered = bridge::text_of(method.attr("lower")());
  // An empty method, for instance, ends here with the plain forecast and None.
  if (lowered != hierarchical && lowered != boosting) return py::make_tuple(forecast, py::none());
  bridge::log_info(module_name, bridge::fill(texts::line_applying, {bridge::text_of(method.attr("title")())}));

  py::dict specific, prediction;
  if (lowered == hierarchical) {
    specific["model_name"] = job.attr("model_name");
    specific["S"] = job.attr("S");
    specific["tags"] = job.attr("tags");
    specific["reconciler"] = job.attr("best_reconciler");
    // These hold the validation rows followed by the test rows; the new forecast travels
    // separately as `X_future_pred`.
    prediction["X_true"] = job.attr("X_true");
    prediction["X_pred"] = job.attr("X_pred");
    prediction["X_future_pred"] = forecast;
    prediction["as_output"] = true;
  } else {
    specific["reconciler"] = job.attr("best_reconciler");
    // Here the forecast itself is `X_pred`, since boosting takes no earlier frames.
    prediction["X_pred"] = forecast;
  }
  py::dict params;
  params["model_specific_params"] = specific;
  params["pred_params"] = prediction;
  py::object reconcile = bridge::module_global(module_name, reconcile_class);
  py::object reconciler = reconcile(py::arg("apply_reconciler") = method, py::arg("mode") = "job",
                                    py::arg("params") = params);
  return py::make_tuple(forecast, reconciler.attr("reconcile_job")());
}

}  // namespace vesmira::job
