// The boosting reconciler model: one LightGBM regressor per bottom series, trained
// on that series' boosting feature frame (its base forecast and interval, its
// father's, the date parts) against its actual values. The bottom predictions are
// summed up the hierarchy by the summing matrix, so the result is coherent; each
// series keeps the width of its base interval around its reconciled forecast. Booking
// counts: the bottom predictions and the lower bounds are kept at zero or above.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/engine.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "reconciler_frames.hpp"
#include "reconciler_registration.hpp"
#include "series_run.hpp"
#include "vesmira/core/intervals.hpp"
#include "vesmira/core/node_paths.hpp"

namespace vesmira::models {
namespace {

namespace core = vesmira::core;
using bridge::arg;
using bridge::Exact;
using bridge::fill;
using bridge::text_of;

constexpr const char* class_name = "BoostingReconcileModel";
constexpr const char* node_fit_name = "fit_boosting_node";
constexpr const char* prefix_target = "Target_";
constexpr const char* prefix_prophet = "Prophet_";

constexpr const char* line_fit_start = "START Fitting boosting reconcilers on {} series";
constexpr const char* line_fit_done = "DONE Fitting boosting reconcilers: {} fitted, {} failed";
constexpr const char* line_node_failed = "Boosting fit failed for series {}: {}";
constexpr const char* line_no_data =
    "No actual values or base forecasts for bottom series {}: its base forecasts stand in for its reconciled ones";
constexpr const char* reason_no_data = "no actual values or base forecasts to learn from";
constexpr const char* reason_no_target = "no actual values to learn from";
constexpr const char* msg_not_fitted = "BoostingReconcileModel.predict needs a fitted model: call fit first";
constexpr const char* msg_unexpected_frame = "Unexpected boosting feature frame, its first column is {}";
constexpr const char* bar_fit = "Fitting boosting reconcilers";

py::object float_values(const py::object& frame) {
  return frame.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = bridge::missing_number);
}

// ---------------------------------------------------------------------------
// The fit of one series: plain values in (the rows whose target is known), the
// fitted regressor out, so that it can run in a worker process; its errors are the
// engine's failure report of that series.

py::object fit_node(py::module_& m, py::object /*node*/, py::object feature_rows, py::object target_values,
                    py::dict params) {
  py::object np = m.attr("np");
  py::object features = np.attr("asarray")(feature_rows, py::arg("dtype") = "float64");
  py::object target = np.attr("asarray")(target_values, py::arg("dtype") = "float64");
  py::object known = np.attr("isnan")(target).attr("__invert__")();
  py::object regressor = m.attr("LGBMRegressor")(**params);
  regressor.attr("fit")(features[known], target[known]);
  return regressor;
}

struct NodeFit {
  py::object node;
  py::object model;     // the fitted regressor, or None
  std::string failure;  // empty, or the account of the failure
};

// LightGBM's threads in this process capped at `most` while the scope lasts. The
// regressors that come back from the workers are loaded here: uncapped, each load
// starts a team of threads on every core, whose spinning takes the cores from the
// workers still fitting. Nothing is capped where the library lacks the setting.
class LightgbmThreads {
 public:
  explicit LightgbmThreads(int most) {
    py::object basic = py::module_::import("lightgbm.basic");
    if (!py::hasattr(basic, "_LIB") || !py::hasattr(basic.attr("_LIB"), "LGBM_SetMaxThreads")) return;
    library_ = basic.attr("_LIB");
    py::object ctypes = py::module_::import("ctypes");
    py::object saved = ctypes.attr("c_int")(0);
    library_.attr("LGBM_GetMaxThreads")(ctypes.attr("byref")(saved));
    saved_ = saved.attr("value").cast<int>();
    library_.attr("LGBM_SetMaxThreads")(ctypes.attr("c_int")(most));
  }
  ~LightgbmThreads() {
    if (library_.is_none()) return;
    try {
      library_.attr("LGBM_SetMaxThreads")(py::module_::import("ctypes").attr("c_int")(saved_));
    } catch (py::error_already_set&) {
      // The fits' own outcome is what counts.
    }
  }
  LightgbmThreads(const LightgbmThreads&) = delete;
  LightgbmThreads& operator=(const LightgbmThreads&) = delete;

 private:
  py::object library_ = py::none();
  int saved_ = -1;
};

// Fits every task (node, features, target, params) on the package's task engine,
// largest series first, with its progress; LightGBM takes at most the threads the
// engine gives each task. A series whose fit fails is logged at warning level with
// its error and listed in `failed`, the others go on. Results come in task order.
std::vector<NodeFit> run_node_fits(const std::vector<py::tuple>& tasks, py::dict& failed) {
  SeriesRun runner(0, tasks.size());
  py::list nodes;
  std::vector<engine::Task> work;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const py::tuple& task = tasks[i];
    py::dict params = py::dict(task[3]).attr("copy")();
    const auto wanted = params.contains("num_threads") ? params["num_threads"].cast<std::size_t>() : 1;
    params["num_threads"] = std::min(std::max<std::size_t>(wanted, 1), runner.threads_per_task());
    nodes.append(task[0]);
    work.push_back(series_task(node_fit_name, py::make_tuple(task[0], task[1], task[2], params), i,
                               static_cast<std::size_t>(py::len(task[2])), static_cast<long>(i)));
  }
  std::vector<NodeFit> results(tasks.size());
  LightgbmThreads capped(static_cast<int>(runner.threads_per_task()));
  runner.run(std::move(work), nodes,
             [&](const engine::Task& done, const engine::Outcome& outcome) -> engine::FollowUp {
               results[static_cast<std::size_t>(done.tag)] = {
                   done.args[0], outcome.failed() ? py::object(py::none()) : outcome.result, outcome.failure};
               return {{}, 1};
             },
             bar_fit, tasks.size());
  for (const NodeFit& result : results)
    if (!result.failure.empty()) {
      failed[result.node] = result.failure;
      bridge::log_warning(module_name, fill(line_node_failed, {text_of(result.node), result.failure}));
    }
  return results;
}

// ---------------------------------------------------------------------------
// Feature frames of the bottom series of one level.

std::vector<std::string> texts_of(const py::handle& values) {
  std::vector<std::string> texts;
  for (auto value : values) texts.push_back(text_of(value));
  return texts;
}

// The distinct node paths of `ids`, in the order of their first rows.
std::vector<std::string> distinct_paths(const py::array& ids) {
  return texts_of(bridge::factorize(bridge::pandas().attr("Series")(ids, py::arg("copy") = false)).uniques);
}

struct NodeFrame {
  std::string node;
  py::object frame;
};

// The node feature frames of `level`: with the Target family when `df_real` holds
// actual values, the forecasts (with their father's) and the date parts always.
std::vector<NodeFrame> feature_frames(py::module_& m, const py::object& df_real, const py::object& df_preds,
                                      std::size_t level, bool with_target) {
  py::object preprocess = m.attr("PreprocessBoosting")(py::arg("target") = with_target,
                                                       py::arg("n_hier") = level, py::arg("father_preds") = true);
  py::dict names;
  if (!with_target) {
    names["date_real"] = col_timestamp;
    names["values_real"] = col_mean;
    names["hier_real"] = col_id_pred;
  }
  py::list frames = preprocess.attr("transform")(df_real, df_preds, **names);
  const std::string prefix = with_target ? prefix_target : prefix_prophet;
  std::vector<NodeFrame> out;
  for (auto frame : frames) {
    const std::string first = text_of(py::list(frame.attr("columns"))[0]);
    if (first.rfind(prefix, 0) != 0) throw py::value_error(fill(msg_unexpected_frame, {first}));
    out.push_back({first.substr(prefix.size()), py::reinterpret_borrow<py::object>(frame)});
  }
  return out;
}

// The summing matrix that the node paths describe: a row per node (by level, then
// path), a column per node that is no other node's father.
py::object paths_summing_matrix(py::module_& m, const Observed& truth, const Forecasts& base) {
  const std::vector<std::string> paths = texts_of(m.attr("np").attr("union1d")(truth.ids, base.ids));
  const core::NodeTree tree = core::node_tree(paths);
  std::vector<std::string> nodes, bottom;
  for (const std::size_t j : tree.order) nodes.push_back(paths[j]);
  for (const std::size_t j : tree.bottom) bottom.push_back(paths[j]);
  py::object cells = bridge::to_array(core::summing_matrix(paths, tree)).attr("reshape")(nodes.size(), bottom.size());
  py::object pd = m.attr("pd");
  return pd.attr("DataFrame")(cells, py::arg("index") = pd.attr("Index")(bridge::object_array(nodes),
                                                                          py::arg("name") = col_unique_id),
                              py::arg("columns") = pd.attr("Index")(bridge::object_array(bottom)));
}

py::object isin(const py::object& column, const std::vector<std::string>& nodes) {
  py::list items;
  for (const auto& node : nodes) items.append(py::str(node));
  return column.attr("isin")(items);
}

// The work of one training: the failures (a copy: the model's own records change
// only once every series is trained), and the tasks and feature columns of the
// series that learn now.
struct Training {
  py::dict failed;
  py::dict columns;                    // the feature columns of each series trained now
  std::vector<py::tuple> tasks;        // (node, features, target, params), one per series
  std::vector<std::string> untrained;  // series without an actual value to learn from
};

// The summing matrix of the training: `S`, else the one kept (a refit), else the one
// of the node paths.
void keep_summing_matrix(py::module_& m, const py::object& self, const py::object& S, const Observed& truth,
                         const Forecasts& base, bool refit) {
  if (!S.is_none()) {
    summing_matrix(S);
    self.attr("S") = S;
  } else if (!refit || self.attr("S").is_none()) {
    self.attr("S") = paths_summing_matrix(m, truth, base);
  }
}

// The bottom series that have both actual values and base forecasts; the others are
// failures of the training, their base forecasts standing in for theirs.
std::vector<std::string> learners_of(const std::vector<std::string>& bottom, const std::vector<std::string>& with_truth,
                                     const std::vector<std::string>& with_base, Training& training) {
  const std::unordered_set<std::string> truth_set(with_truth.begin(), with_truth.end()),
      base_set(with_base.begin(), with_base.end());
  std::vector<std::string> learners;
  for (const auto& node : bottom) {
    if (truth_set.contains(node) && base_set.contains(node)) {
      learners.push_back(node);
    } else {
      training.failed[py::str(node)] = reason_no_data;
      bridge::log_warning(module_name, fill(line_no_data, {node}));
    }
  }
  return learners;
}

// The tasks of the learners of `level`, from their feature frames; a series without
// an actual value to learn from is a failure.
void add_level_tasks(py::module_& m, const py::object& self, const py::object& observed, const py::object& forecasts,
                     std::size_t level, const std::vector<std::string>& learners,
                     const std::vector<std::string>& with_base, Training& training) {
  // Both tables hold the same series at this level, so that the feature families
  // line up series by series; the other levels give the fathers' columns.
  std::vector<std::string> here, others;
  for (const auto& node : learners)
    if (core::path_level(node) == level) here.push_back(node);
  const std::unordered_set<std::string> here_set(here.begin(), here.end());
  for (const auto& node : with_base)
    if (core::path_level(node) == level && !here_set.contains(node)) others.push_back(node);
  py::object rows = isin(observed[py::str(col_unique_id)], here);
  py::object kept = isin(forecasts[py::str(col_id_pred)], others).attr("__invert__")();
  for (const auto& node : feature_frames(m, observed[rows], forecasts[kept], level, true)) {
    py::tuple parts = m.attr("PreprocessBoosting").attr("get_X_y")(node.frame, level);
    py::object X = parts[0], y = parts[1];
    py::object target = float_values(y).attr("ravel")();
    if (m.attr("np").attr("isnan")(target).attr("all")().cast<bool>()) {
      training.failed[py::str(node.node)] = reason_no_target;
      bridge::log_warning(module_name, fill(line_node_failed, {node.node, reason_no_target}));
      training.untrained.push_back(node.node);
      continue;
    }
    training.columns[py::str(node.node)] = py::list(X.attr("columns"));
    training.tasks.push_back(py::make_tuple(node.node, float_values(X), target, self.attr("params")));
  }
}

// The regressors, feature columns and failures of the training onto the model; a
// refit keeps the previous regressor of a series whose fit fails.
void record_training(const py::object& self, const std::vector<NodeFit>& results, const Training& training,
                     bool refit) {
  py::object dict_type = py::module_::import("builtins").attr("dict");
  py::dict models = refit ? py::dict(dict_type(self.attr("models_dict"))) : py::dict();
  py::dict features = refit ? py::dict(dict_type(self.attr("features"))) : py::dict();
  py::dict failed = training.failed;
  std::size_t fitted = 0;
  for (const NodeFit& result : results) {
    if (result.failure.empty()) {
      models[result.node] = result.model;
      features[result.node] = training.columns[result.node];
      if (failed.contains(result.node)) failed.attr("pop")(result.node);
      ++fitted;
    } else if (!models.contains(result.node)) {
      models[result.node] = py::none();
    }
  }
  for (const auto& node : training.untrained)
    if (!models.contains(py::str(node))) models[py::str(node)] = py::none();
  self.attr("models_dict") = models;
  self.attr("features") = features;
  self.attr("failed_nodes") = failed;
  bridge::log_info(module_name,
                   fill(line_fit_done, {std::to_string(fitted),
                                        std::to_string(training.tasks.size() + training.untrained.size() - fitted)}));
}

// Trains the regressor of every bottom series that has both actual values and base
// forecasts; the others are listed in `failed_nodes` and their base forecasts stand
// in for theirs. A refit keeps the previous regressor of a series whose fit fails.
// The summing matrix is `S`, else the one kept, else the one of the node paths.
void train(py::module_& m, const py::object& self, const py::object& X_true, const py::object& X_pred,
           const py::object& S, const std::string& function, bool refit) {
  Observed truth = read_observed(X_true, function);
  Forecasts base = read_forecasts(X_pred, function);
  keep_summing_matrix(m, self, S, truth, base, refit);
  const std::vector<std::string> bottom = texts_of(summing_matrix(self.attr("S")).attr("columns"));
  py::object observed = make_frame({{col_unique_id, truth.ids}, {col_ds, truth.dates}, {col_y, truth.values}});
  py::object forecasts = forecast_table(base);
  const std::vector<std::string> with_truth = distinct_paths(truth.ids), with_base = distinct_paths(base.ids);

  Training training;
  py::object dict_type = py::module_::import("builtins").attr("dict");
  training.failed = refit ? py::dict(dict_type(self.attr("failed_nodes"))) : py::dict();
  const std::vector<std::string> learners = learners_of(bottom, with_truth, with_base, training);
  bridge::log_info(module_name, fill(line_fit_start, {std::to_string(learners.size())}));
  std::set<std::size_t> levels;
  for (const auto& node : learners) levels.insert(core::path_level(node));
  for (std::size_t level : levels) add_level_tasks(m, self, observed, forecasts, level, learners, with_base, training);
  record_training(self, run_node_fits(training.tasks, training.failed), training, refit);
}

// ---------------------------------------------------------------------------

void construct(py::object self) {
  self.attr("S") = py::none();
  // Small trees, as one series holds a few hundred dates; one thread per fit.
  py::dict params;
  params["num_leaves"] = 15;
  params["min_child_samples"] = 5;
  params["num_threads"] = 1;
  params["verbose"] = -1;
  self.attr("params") = params;
  self.attr("models_dict") = py::dict();
  self.attr("features") = py::dict();
  self.attr("failed_nodes") = py::dict();
}

py::object fit(py::module_& m, py::object self, py::object X_true, py::object X_pred, py::object S,
               py::object /*X_val_pred*/, py::object /*X_train_pred*/) {
  train(m, self, X_true, X_pred, S, std::string(class_name) + ".fit", false);
  return self;
}

void refit(py::module_& m, py::object self, py::object X_true, py::object X_pred, py::object S) {
  train(m, self, X_true, X_pred, S, std::string(class_name) + ".refit", true);
}

py::object predict(py::module_& m, py::object self, py::object X_pred) {
  if (self.attr("S").is_none()) throw py::value_error(msg_not_fitted);
  py::object np = m.attr("np");
  py::object matrix = summing_matrix(self.attr("S"));
  Forecasts base = read_forecasts(X_pred, std::string(class_name) + ".predict");
  py::object forecasts = forecast_table(base);
  py::object grid = np.attr("unique")(base.dates);
  py::object nodes = matrix.attr("index").attr("astype")("str");
  py::object bottom = matrix.attr("columns").attr("astype")("str");
  auto wide = [&](const char* column, const py::object& labels) {
    return forecasts.attr("pivot")(py::arg("index") = col_timestamp, py::arg("columns") = col_id_pred,
                                   py::arg("values") = column)
        .attr("reindex")(py::arg("index") = grid, py::arg("columns") = labels);
  };

  // Bottom series without a regressor keep their base forecasts (a copy of its own:
  // the regressors' predictions are written into it).
  py::object bottom_values = np.attr("array")(float_values(wide(col_mean, bottom)), py::arg("copy") = true);
  py::dict position;
  for (std::size_t j = 0; j < py::len(bottom); ++j) position[bottom[py::int_(j)]] = j;
  py::dict models = self.attr("models_dict"), features = self.attr("features");
  std::set<std::size_t> levels;
  for (auto node : bottom) levels.insert(core::path_level(text_of(node)));
  for (std::size_t level : levels) {
    for (const auto& node : feature_frames(m, forecasts, forecasts, level, false)) {
      py::str key(node.node);
      if (!models.contains(key) || models[key].is_none() || !position.contains(key)) continue;
      py::object X = node.frame.attr("reindex")(py::arg("index") = grid, py::arg("columns") = features[key]);
      bottom_values[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position[key])] =
          models[key].attr("predict")(float_values(X));
    }
  }

  // Series by series, each over the dates of the forecasts: the bottom predictions at
  // zero or above, summed up the hierarchy; each series keeps its base interval's
  // half-width around its reconciled forecast, the lower bound at zero or above.
  const auto periods = static_cast<std::size_t>(py::len(grid));
  auto long_form = [](const py::object& values) {
    return bridge::Contiguous<double>::ensure(values.attr("T").attr("ravel")());
  };
  const auto by_bottom = long_form(bottom_values);
  std::vector<double> reconciled = nonnegative_node_sums(matrix, bridge::span_of(by_bottom), periods);
  const auto base_lower = long_form(float_values(wide(col_lower, nodes)));
  const auto base_upper = long_form(float_values(wide(col_upper, nodes)));
  std::vector<double> half(reconciled.size()), lower(reconciled.size()), upper(reconciled.size());
  for (std::size_t i = 0; i < half.size(); ++i) half[i] = (base_upper.data()[i] - base_lower.data()[i]) / 2.0;
  const std::vector<std::int32_t> one_level(reconciled.size(), -1);  // the base width itself
  core::scaled_bounds(reconciled, half, one_level, {}, lower, upper);
  return make_frame({{col_id_pred, np.attr("repeat")(nodes.attr("to_numpy")(py::arg("dtype") = "object"), periods)},
                     {col_timestamp, np.attr("tile")(grid, py::len(nodes))},
                     {col_mean, bridge::to_array(std::move(reconciled))},
                     {col_lower, bridge::to_array(std::move(lower))},
                     {col_upper, bridge::to_array(std::move(upper))}});
}

}  // namespace

void register_boosting_reconciler(py::module_& m) {
  m.attr("LGBMRegressor") = py::module_::import("lightgbm").attr("LGBMRegressor");
  m.attr("PreprocessBoosting") =
      py::module_::import("vesmira.datapreparation.learner_shaping").attr("PreprocessBoosting");

  bridge::ModuleBuilder(m).function(
      {.name = node_fit_name,
       .doc = "Fits the LightGBM regressor of one series on its feature rows with a known target.",
       .params = {arg("node", "str"), arg("features", "np.ndarray"), arg("target", "np.ndarray"),
                  arg("params", "dict", Exact::mapping)},
       .returns = "lightgbm.LGBMRegressor"},
      fit_node);

  const char* frame = "pd.DataFrame";
  bridge::ClassBuilder cls(m, class_name);
  cls.doc("One LightGBM regressor per bottom series on the boosting feature frames; the bottom predictions summed "
          "up the hierarchy by the summing matrix.")
      .method({.name = "__init__", .doc = "An untrained model; fit trains it.",
               .params = {arg("self")}, .returns = "None"}, construct)
      .method({.name = "fit",
               .doc = "Trains every bottom series' regressor on its actual values (X_true) and base forecasts "
                      "(X_pred); S, the summing matrix, defaults to the one the node paths describe. X_val_pred "
                      "and X_train_pred, the forecasts reconciled afterwards, are not used.",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame),
                          arg("S", py::none(), "Optional[pd.DataFrame]"),
                          bridge::keyword_only(arg("X_val_pred", py::none(), "Optional[pd.DataFrame]")),
                          bridge::keyword_only(arg("X_train_pred", py::none(), "Optional[pd.DataFrame]"))},
               .returns = class_name},
              fit)
      .method({.name = "refit",
               .doc = "Trains the regressors again, in place, with S or the summing matrix kept; a series whose "
                      "fit fails keeps its regressor.",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame),
                          arg("S", py::none(), "Optional[pd.DataFrame]")},
               .returns = "None"},
              refit)
      .method({.name = "predict",
               .doc = "Reconciled forecasts of every series of the summing matrix, as a forecast table.",
               .params = {arg("self"), arg("X_pred", frame)},
               .returns = frame},
              predict)
      .method({.name = "score",
               .doc = "Scores reconciled forecasts `X_pred` against `X_true`. Returns (metrics summary, score table).",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame)},
               .returns = "Tuple[pd.Series, pd.DataFrame]"},
              [](py::module_& m, py::object /*self*/, py::object X_true, py::object X_pred) -> py::object {
                return score_forecasts(m, X_true, X_pred);
              });
  m.attr(class_name) = cls.build();
}

}  // namespace vesmira::models
