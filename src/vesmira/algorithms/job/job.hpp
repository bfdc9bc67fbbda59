#pragma once
// The parts of the forecast job: run selection, restoring the chosen run from the
// tracking store, the future date grid and the forecast with its reconciliation.
// Every part reads the module's globals at call time, as a function of the module
// finds them.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bridge/values.hpp"

namespace vesmira::job {
namespace py = pybind11;

inline constexpr const char* module_name = "vesmira.algorithms.job";
inline constexpr const char* class_name = "JobClass";
inline constexpr const char* default_decision = "rmse*0.5 + mae*0.5";

namespace texts {
inline constexpr const char* line_parsing = "Parsing and Selecting MLFlow runs.";
inline constexpr const char* line_evaluating = "Evaluating Best MLFlow run.";
inline constexpr const char* line_retrieving = "Retrieving best Model.";
inline constexpr const char* line_generating = "Generating Future data.";
inline constexpr const char* line_predicting = "START Predicting Future data.";
inline constexpr const char* line_applying = "Applying {} Reconciliation Model";
inline constexpr const char* line_unreadable =
    "An Error has been encountered while reading run {} for experiment {}. Skipping the run.";
inline constexpr const char* line_repeated_variable =
    "Metric columns {} give one variable, {}: the last, '{}', provides its value";
inline constexpr const char* line_run_scored = "run {} (score {}, {} series scored)";
inline constexpr const char* line_fewer_series =
    "The {} has the lowest score but scored fewer series than the {}, which is chosen: a run that scored fewer "
    "series never wins over one that scored more";

inline constexpr const char* msg_no_runs =
    "Trying to get a best run, but none available are found in the runs history. Check the if the model you are "
    "trying to use to predict has ever been executed before.";
inline constexpr const char* msg_not_series =
    "Something went wrong. The retrieved best run inside mlflow is not a pandas Series";
// Formatted by the interpreter (str.format), which quotes the expression as the caller wrote it.
inline constexpr const char* msg_expression = "Decision expression \"{}\": {}";
inline constexpr const char* msg_division_by_zero = "division by zero for run {}";
inline constexpr const char* subject_run_id = "The run id";
inline constexpr const char* subject_model_name = "The model name";
inline constexpr const char* subject_entry = "The reconciler entry";
inline constexpr const char* msg_unsafe =
    "{} \"{}\" must not hold \"/\" or \"..\": it becomes part of an artifact address";
inline constexpr const char* msg_no_reconciler = "No stored reconciler found under {}";
inline constexpr const char* msg_foreign_entry = "The tracking store listed an artifact outside {}: \"{}\"";
inline constexpr const char* msg_artifact = "Run {}: {}/{} {}";
inline constexpr const char* msg_tags_kind = "holds a JSON {}, not an object of level name to a list of node paths";
inline constexpr const char* msg_level_kind = "gives the level {} a {}, not a list of node paths";
inline constexpr const char* msg_rows_missing = "has no row for the nodes that the tags name: {}";
inline constexpr const char* msg_rows_untagged = "names no level of the summing matrix's nodes {}";
inline constexpr const char* msg_row_sum =
    "does not sum the bottom nodes along the node paths: the row of {} holds {} in the column of {}, expected {}";
}  // namespace texts

namespace columns {
inline constexpr const char* history = "tags.mlflow.log-model.history";
inline constexpr const char* run_id = "run_id";
inline constexpr const char* experiment_id = "experiment_id";
inline constexpr const char* artifact_uri = "artifact_uri";
inline constexpr const char* ds = "ds";
inline constexpr const char* unique_id = "unique_id";
}  // namespace columns

namespace artifacts {
inline constexpr const char* runs_scheme = "runs:/";
inline constexpr const char* model_suffix = ".pkl";
inline constexpr const char* reconciler_folder = "best_reconciler";
inline constexpr const char* data_folder = "dataframes";
inline constexpr const char* valid_real = "valid_real.parquet";
inline constexpr const char* valid_pred = "valid_pred.parquet";
inline constexpr const char* test_real = "test_real.parquet";
inline constexpr const char* test_pred = "test_pred.parquet";
inline constexpr const char* summing_matrix = "summing_matrix.parquet";
inline constexpr const char* tags = "tags.json";
}  // namespace artifacts

inline constexpr const char* hierarchical = "hierarchical";
inline constexpr const char* boosting = "boosting";
inline constexpr const char* reconcile_class = "ReconcileClass";

// The job's reconciliation method, when it is a text.
inline std::optional<std::string> method_of(const py::object& job) {
  py::object method = job.attr("apply_reconciler");
  if (!PyUnicode_Check(method.ptr())) return std::nullopt;
  return bridge::text_of(method);
}

// Run selection: the row of the runs table with the lowest score under the text
// `decision`, as a series, or None when no kept run scores below positive infinity.
py::object select_best_run(const py::object& job, const py::object& decision);

// Restores the chosen run onto the job: run id, model, and by method the stored
// reconciler and the frames of the hierarchical reconciliation.
void restore_run(py::module_& m, const py::object& job, const py::object& best_run);

// JobClass.find_best_run: the run selected by `decision`, restored onto the job.
void find_best_run(py::module_& m, const py::object& job, const py::object& decision);

// The future frame for `periods` date-times from `start_date` per series of the
// job's model, stored in `future_df`.
void make_future_dataset(py::module_& m, const py::object& job, const py::object& start_date,
                         const py::object& periods);

// The whole job: (forecast, reconciled forecast or None).
py::object predict(py::module_& m, const py::object& job, const py::object& start_date, const py::object& periods,
                   const py::object& decision);

}  // namespace vesmira::job
