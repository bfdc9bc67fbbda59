// The experiment of a training run: builds the forecasting model, checks every
// frame before it reaches the model, scores the test forecasts into the metrics
// summary and tables the fitted hyperparameters of every series.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/metrics_summary.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

// Publishes a Python class that keeps one forecasting model in its `Model` attribute and puts
// frame checks in front of it. The constructor creates `Model`; fitting, refitting and forecasting
// check their frames and then hand them to it by keyword. Scoring also checks the forecast columns
// and condenses the model's score table, while the hyperparameter table reads the fitted models
// back from `models_dict`. pandas, the guards and the model class are looked up on the module at
// call time, so they must be set there before an instance is made.
constexpr const char* module_name = "vesmira.algorithms.experiment";
constexpr const char* class_name = "ExperimentClass";
constexpr const char* prophet_name = "prophet";
constexpr const char* backend_logger = "cmdstanpy";

constexpr const char* line_start_scoring = "START Evaluating Model.";
constexpr const char* line_done_scoring = "DONE Evaluating Model.";

constexpr const char* col_unique_id = "unique_id";
constexpr const char* col_ds = "ds";
constexpr const char* col_y = "y";
constexpr const char* col_id_pred = "id_pred";
// The order decides which missing column is reported first, since score checks them one after
// another.
constexpr const char* forecast_columns[] = {"id_pred", "pred_mean", "pi_upper_95", "pi_lower_95"};

constexpr const char* params_annotation = "Dict[str, Union[Dict[str, Union[int, float, str]], List[str]]]";

void check_in(py::module_& m, const char* name, const py::object& labels, const std::string& func) {
  m.attr("check_not_in_iterable")(py::arg("obj") = name, py::arg("iterable") = labels, py::arg("func") = func);
}

void check_consistency(py::module_& m, const py::object& X) {
  const std::string func = bridge::caller_name(module_name, "check_consistency");
  // The type check has to come first: the column checks below call reset_index and read columns,
  // which other types need not have.
  m.attr("check_not_isinstance")(py::arg("obj") = X, py::arg("data_type") = m.attr("pd").attr("DataFrame"),
                                 py::arg("func") = func);
  // reset_index turns index levels into columns, so unique_id may be the index or an ordinary
  // column. ds and y are looked up without it and must be ordinary columns.
  check_in(m, col_unique_id, X.attr("reset_index")().attr("columns"), func);
  check_in(m, col_ds, X.attr("columns"), func);
  check_in(m, col_y, X.attr("columns"), func);
}

// The frame checks of the fit family: the instance's own check_consistency of each.
void check_frames(py::module_& m, std::initializer_list<py::object> frames) {
  // Calls the function above directly, without looking up a method on the instance. Frames are
  // checked in the order given, and the first failure leaves the later ones unchecked.
  for (const auto& frame : frames) check_consistency(m, frame);
}

void construct(py::module_& m, py::object self, py::str model, py::dict params, py::str config_path) {
  py::object model_name = model.attr("lower")();
  self.attr("model_name") = model_name;
  self.attr("config_path") = config_path;
  // Only "prophet", in whatever letter case, gets past this point. model_name and config_path are
  // already set on the instance when another name is refused.
  if (!model_name.equal(py::str(prophet_name))) bridge::raise(py::module_::import("builtins").attr("Exception")());
  py::object logging = m.attr("logging");
  py::object backend = logging.attr("getLogger")(backend_logger);
  // getLogger returns one logger per name, so these settings hold for the whole process. With
  // propagation off and no handler, logging would fall back to its last-resort output on standard
  // error; the NullHandler prevents that, also for the critical records that the level still lets
  // through.
  backend.attr("addHandler")(logging.attr("NullHandler")());
  backend.attr("propagate") = false;
  backend.attr("setLevel")(logging.attr("CRITICAL"));
  self.attr("Model") = m.attr("ProphetModel")(py::arg("params") = params,
                                              py::arg("config_path") = self.attr("config_path"));
}

// `y` is accepted but not used. `X_pred` gets no type check, only the test for the forecast
// columns, and both frames are checked before the start line is logged, so a refused input leaves
// no unfinished pair of log lines.
py::object score(py::module_& m, py::object self, py::object X_true, py::object X_pred, py::object /*y*/,
                 py::object full_scoring) {
  check_consistency(m, X_true);
  const std::string func = bridge::caller_name(module_name, "score");
  for (const char* name : forecast_columns) check_in(m, name, X_pred.attr("columns"), func);
  bridge::log_info(module_name, line_start_scoring);
  py::object table = self.attr("Model").attr("score")(py::arg("X_true") = X_true, py::arg("X_pred") = X_pred);
  py::object summary = bridge::metrics_summary(table, col_id_pred);
  bridge::log_info(module_name, line_done_scoring);
  // The table is computed in either case because the summary is drawn from it; `full_scoring` only
  // decides whether the caller also receives it. Its truth is judged as Python does, so 0 or an
  // empty string counts as false.
  return py::make_tuple(summary, bridge::truth(full_scoring) ? table : py::none());
}

// Reads each name as an attribute of the fitted model, so a name that the model lacks raises
// AttributeError instead of leaving a gap in the result.
py::object get_params_to_log(py::object model, py::list hyperparameters) {
  py::dict values;
  for (auto name : hyperparameters) values[name] = model.attr(name);
  return values;
}

py::object create_hyperparameters_table(py::object self, py::dict hyperparameters) {
  // The reader is wrapped as a Python function with its own signature, which is why the loop below
  // calls it with keyword arguments.
  py::object params_to_log = bridge::make_function(
      {.name = "get_params_to_log",
       .qualname = std::string(class_name) + ".create_hyperparameters_table.<locals>.get_params_to_log",
       .module = module_name,
       .params = {arg("model"), arg("hyperparameters", "list", Exact::list)},
       .returns = "dict"},
      get_params_to_log);
  py::dict table;
  py::object models = self.attr("Model").attr("models_dict");
  for (auto pair : models.attr("items")()) {
    py::object node = py::reinterpret_borrow<py::tuple>(pair)[0];
    py::object entry = py::reinterpret_borrow<py::tuple>(pair)[1];
    // Slashes in a node path become underscores in the key: "total/north" is recorded as
    // "total_north". Paths that differ only in this respect share one key, and the later entry
    // stands.
    py::object key = node.attr("replace")("/", "_");
    // A series whose entry is false in the Python sense, such as None, keeps its key with the
    // value None, so the table still shows that the series exists.
    if (bridge::truth(entry)) {
      py::list names;
      // Iterating a dict yields key and value pairs; only the keys, the hyperparameter names, are
      // needed, not their grids of values.
      for (auto name : hyperparameters) names.append(name.first);
      table[key] = params_to_log(py::arg("model") = entry, py::arg("hyperparameters") = names);
    } else {
      if (PyErr_Occurred()) throw py::error_already_set();
      table[key] = py::none();
    }
  }
  return table;
}

}  // namespace

PYBIND11_MODULE(experiment, m) {
  // The functions above fetch these as module attributes under exactly these names, so renaming
  // one here breaks them at call time, not at compile time.
  m.attr("pd") = py::module_::import("pandas");
  m.attr("logging") = py::module_::import("logging");
  m.attr("ProphetModel") = py::module_::import("vesmira.algorithms.models").attr("ProphetModel");
  auto guards = py::module_::import("vesmira.utility.guard_rules");
  m.attr("check_not_isinstance") = guards.attr("check_not_isinstance");
  m.attr("check_not_in_iterable") = guards.attr("check_not_in_iterable");
  bridge::import_names(m, "vesmira.utility.resources", {"get_module_and_function", "logger", "log_exception"});

  bridge::ClassBuilder experiment(m, class_name);
  experiment.doc("Fits, uses, refits and scores a forecasting model as one experiment.")
      .method({.name = "__init__",
               .doc = "model: \"prophet\"; params: the hyperparameters section of the configuration (a grid of values "
                      "per name); config_path: the configuration folder.",
               .params = {arg("self"), arg("model", "str", Exact::text),
                          arg("params", params_annotation, Exact::mapping), arg("config_path", "str", Exact::text)}},
              construct)
      .method({.name = "check_consistency", .doc = "Checks that `X` is a DataFrame with the columns unique_id, ds and y. Returns None; raises "
                      "InputTypeError otherwise.",
               .params = {arg("self"), arg("X", "pd.DataFrame")}},
              [](py::module_& m, py::object /*self*/, py::object X) { check_consistency(m, X); })
      .method({.name = "fit",
               .doc = "Fits the model on the training part `X_train`, choosing hyperparameters on the validation part "
                      "`X_val`. Returns None.",
               .params = {arg("self"), arg("X_train", "pd.DataFrame"), arg("X_val", "pd.DataFrame"),
                          arg("y", py::none())}},
              [](py::module_& m, py::object self, py::object X_train, py::object X_val, py::object /*y*/) {
                check_frames(m, {X_train, X_val});
                // The model's return value is dropped, so the Python caller gets None; fit_predict
                // is the method that uses it.
                self.attr("Model").attr("fit")(py::arg("X_train") = X_train, py::arg("X_val") = X_val);
              })
      .method({.name = "refit", .doc = "Fits the chosen models again on `X`. Returns None.",
               .params = {arg("self"), arg("X", "pd.DataFrame")}},
              [](py::module_& m, py::object self, py::object X) {
                check_frames(m, {X});
                self.attr("Model").attr("refit")(py::arg("X") = X);
              })
      .method({.name = "predict", .doc = "Forecasts the dates of `X`. Returns the forecast table (id_pred, timestamp, pred_mean, "
                      "pi_lower_95, pi_upper_95).",
               .params = {arg("self"), arg("X", "pd.DataFrame"), arg("y", py::none())}},
              [](py::module_& m, py::object self, py::object X, py::object /*y*/) {
                // The shared check asks for y as well, so a frame of dates to forecast must carry
                // that column too.
                check_frames(m, {X});
                return self.attr("Model").attr("predict")(py::arg("X") = X);
              })
      .method({.name = "fit_predict",
               .doc = "fit on `X_train` and `X_val`, then predict `X_test`. Returns the forecast table of the test "
                      "part.",
               .params = {arg("self"), arg("X_train", "pd.DataFrame"), arg("X_val", "pd.DataFrame"),
                          arg("X_test", "pd.DataFrame")}},
              [](py::module_& m, py::object self, py::object X_train, py::object X_val, py::object X_test) {
                // Checking the test part together with the others refuses a bad `X_test` before
                // any time is spent on fitting.
                check_frames(m, {X_train, X_val, X_test});
                py::object fitted =
                    self.attr("Model").attr("fit")(py::arg("X_train") = X_train, py::arg("X_val") = X_val);
                // Forecasts with the object that the model's fit returns, not with the `Model`
                // attribute, so fit has to return something that offers predict.
                return fitted.attr("predict")(py::arg("X") = X_test);
              })
      .method({.name = "create_hyperparameters_table",
               .doc = "The chosen hyperparameters of every series, ready to record. Returns a dict.",
               .params = {arg("self"), arg("hyperparameters", "dict", Exact::mapping)},
               .returns = "dict"},
              create_hyperparameters_table)
      .method({.name = "score",
               .doc = "Scores the forecast table `X_pred` against the observed values `X_true`. Returns (metrics "
                      "summary, score table), the table None when `full_scoring` is false. Raises InputTypeError for "
                      "a missing forecast column.",
               .params = {arg("self"), arg("X_true", "pd.DataFrame"), arg("X_pred", "pd.DataFrame"),
                          arg("y", py::none()), arg("full_scoring", py::bool_(true), "bool")},
               .returns = "Tuple[pd.Series, Optional[pd.DataFrame]]"},
              score);
  m.attr(class_name) = bridge::published_guard(m, experiment.build());
}
