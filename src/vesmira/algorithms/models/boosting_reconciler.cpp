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
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/engine.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/runtime.hpp"
#include "bridge/scope.hpp"
#include "bridge/values.hpp"
#include "../node_tasks/names.hpp"
#include "../node_tasks/regressor_fit.hpp"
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
using node_tasks::float_values;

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

// ---------------------------------------------------------------------------
// The fit of one series: plain values in (the rows whose target is known), the
// fitted regressor out. The model's own fits run the same fit in the task module,
// from each series' feature frame, where the engine's workers split it.

py::object fit_node(py::module_& m, py::object /*node*/, py::object feature_rows, py::object target_values,
                    py::dict params) {
  return node_tasks::fit_on_known(m.attr("np"), m.attr("LGBMRegressor"), feature_rows, target_values, params);
}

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

// ---------------------------------------------------------------------------
// Feature frames of the bottom series of one level.

std::vector<std::string> texts_of(const py::handle& values) {
  std::vector<std::string> texts;
  for (auto value : values) texts.push_back(text_of(value));
  return texts;
}

// The node path of each row of `ids`, as a code among the distinct paths.
bridge::Factorized node_codes(const py::array& ids) {
  return bridge::factorize(bridge::pandas().attr("Series")(ids, py::arg("copy") = false));
}

struct NodeFrame {
  std::string node;
  py::object frame;
};

// The feature frame of one series to train, at its level.
struct SeriesFrame {
  std::string node;
  py::object frame;
  std::size_t level = 0;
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

// The rows of each node of `ids`, by its code.
std::vector<std::vector<std::int64_t>> rows_by_code(const bridge::Factorized& ids) {
  std::vector<std::vector<std::int64_t>> rows(ids.uniques.size());
  for (std::size_t i = 0; i < ids.codes.size(); ++i)
    if (ids.codes[i] >= 0) rows[static_cast<std::size_t>(ids.codes[i])].push_back(static_cast<std::int64_t>(i));
  return rows;
}

// The feature frames of the series to train, a few series at a time (level by
// level, a few per worker each time), so that the first fits run while the later
// frames are made. A series' frame holds its own actual values and forecasts and
// its father's forecasts, the rows of the tables that it is made of.
class FrameParts {
 public:
  // `observed_ids` and `forecast_ids`: the node codes of the rows of `observed` and
  // `forecasts`.
  FrameParts(py::module_& m, const py::object& observed, const bridge::Factorized& observed_ids,
             const py::object& forecasts, const bridge::Factorized& forecast_ids,
             const std::vector<std::string>& learners, std::size_t part)
      : m_(m), observed_(observed), forecasts_(forecasts), observed_rows_(rows_by_code(observed_ids)),
        forecast_rows_(rows_by_code(forecast_ids)), part_(std::max<std::size_t>(part, 1)) {
    for (std::size_t i = 0; i < observed_ids.uniques.size(); ++i)
      observed_code_[text_of(observed_ids.uniques[i])] = i;
    for (std::size_t i = 0; i < forecast_ids.uniques.size(); ++i)
      forecast_code_[text_of(forecast_ids.uniques[i])] = i;
    for (const auto& node : learners) by_level_[core::path_level(node)].push_back(node);
    level_ = by_level_.begin();
  }

  // The frames of the next series, none once every series has its frame.
  std::vector<SeriesFrame> next() {
    while (level_ != by_level_.end() && done_ == level_->second.size()) ++level_, done_ = 0;
    if (level_ == by_level_.end()) return {};
    const std::size_t level = level_->first;
    const std::vector<std::string>& here = level_->second;
    const std::size_t end = std::min(here.size(), done_ + part_);
    std::vector<std::int64_t> observed_rows, forecast_rows;
    std::set<std::size_t> fathers;
    for (std::size_t i = done_; i < end; ++i) {
      append(observed_rows, observed_rows_, observed_code_.at(here[i]));
      append(forecast_rows, forecast_rows_, forecast_code_.at(here[i]));
      const auto cut = here[i].rfind(core::path_separator);
      if (cut == std::string::npos) continue;
      const auto father = forecast_code_.find(here[i].substr(0, cut));
      if (father != forecast_code_.end()) fathers.insert(father->second);
    }
    for (std::size_t father : fathers) append(forecast_rows, forecast_rows_, father);
    done_ = end;
    std::vector<SeriesFrame> frames;
    for (auto& node : feature_frames(m_, taken(observed_, observed_rows), taken(forecasts_, forecast_rows), level, true))
      frames.push_back({std::move(node.node), std::move(node.frame), level});
    return frames;
  }

 private:
  static void append(std::vector<std::int64_t>& rows, const std::vector<std::vector<std::int64_t>>& by_code,
                     std::size_t code) {
    rows.insert(rows.end(), by_code[code].begin(), by_code[code].end());
  }
  static py::object taken(const py::object& frame, std::vector<std::int64_t>& rows) {
    return frame.attr("take")(bridge::to_array(std::move(rows)));
  }

  py::module_& m_;
  py::object observed_, forecasts_;
  std::vector<std::vector<std::int64_t>> observed_rows_, forecast_rows_;  // by node code
  std::unordered_map<std::string, std::size_t> observed_code_, forecast_code_;
  std::map<std::size_t, std::vector<std::string>> by_level_;
  std::map<std::size_t, std::vector<std::string>>::const_iterator level_;
  std::size_t done_ = 0;  // series of the level whose frames are made
  std::size_t part_;
};

struct NodeFit {
  bool ran = false;        // a frame was made and its fit ran
  bool no_target = false;  // its frame holds no actual value to learn from
  py::object model;        // the fitted regressor (pickled until loaded), or None
  py::object labels;       // its feature labels, or None
  std::string failure;     // empty, or the account of the failure
};

// Loads the pickled regressors of `fits` on `threads` threads at once: LightGBM
// parses a model with the interpreter lock released.
void load_regressors(std::vector<NodeFit>& fits, std::size_t threads) {
  py::list pickled;
  for (const NodeFit& fit : fits)
    if (!fit.model.is_none()) pickled.append(fit.model);
  if (pickled.empty()) return;
  py::object pool = py::module_::import("concurrent.futures").attr("ThreadPoolExecutor")(threads);
  py::list loaded;
  {
    bridge::With shut_down(pool);
    loaded = py::list(pool.attr("map")(py::module_::import("pickle").attr("loads"), pickled));
  }
  std::size_t next = 0;
  for (NodeFit& fit : fits)
    if (!fit.model.is_none()) fit.model = loaded[next++];
}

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

// The bottom series that have both actual values and base forecasts, by level (the
// fits' order); the others are failures of the training, their base forecasts
// standing in for theirs.
std::vector<std::string> learners_of(const std::vector<std::string>& bottom, const std::vector<std::string>& with_truth,
                                     const std::vector<std::string>& with_base, py::dict& failed) {
  const std::unordered_set<std::string> truth_set(with_truth.begin(), with_truth.end()),
      base_set(with_base.begin(), with_base.end());
  std::vector<std::string> learners;
  for (const auto& node : bottom) {
    if (truth_set.contains(node) && base_set.contains(node)) {
      learners.push_back(node);
    } else {
      failed[py::str(node)] = reason_no_data;
      bridge::log_warning(module_name, fill(line_no_data, {node}));
    }
  }
  std::stable_sort(learners.begin(), learners.end(), [](const std::string& x, const std::string& y) {
    return core::path_level(x) < core::path_level(y);
  });
  return learners;
}

// Fits the regressor of every series of `nodes` (the learners, level by level) on
// the package's task engine, with `params`, their feature frames made a part at a
// time while the fits of the parts before run; LightGBM takes at most the threads
// the engine gives each task. Results come in the order of `nodes`.
std::vector<NodeFit> run_node_fits(py::module_& m, const py::list& nodes, const std::vector<std::string>& learners,
                                   const py::object& observed, const bridge::Factorized& observed_ids,
                                   const py::object& forecasts, const bridge::Factorized& forecast_ids,
                                   const py::dict& params) {
  SeriesRun runner(0, learners.size());
  py::dict capped_params = params.attr("copy")();
  const auto wanted = params.contains("num_threads") ? params["num_threads"].cast<std::size_t>() : 1;
  capped_params["num_threads"] = std::min(std::max<std::size_t>(wanted, 1), runner.threads_per_task());
  py::object regressor = m.attr("LGBMRegressor");
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < learners.size(); ++i) position[learners[i]] = i;
  FrameParts parts(m, observed, observed_ids, forecasts, forecast_ids, learners, 4 * runner.workers());
  auto next_tasks = [&] {
    std::vector<engine::Task> tasks;
    for (auto& frame : parts.next()) {
      const std::size_t at = position.at(frame.node);
      const auto rows = static_cast<std::size_t>(py::len(frame.frame));
      tasks.push_back(series_task(node_tasks::task_boosting_fit,
                                  py::make_tuple(regressor, frame.frame, frame.level, capped_params), at, rows,
                                  static_cast<long>(at)));
    }
    return tasks;
  };
  std::vector<NodeFit> results(learners.size());
  LightgbmThreads capped(static_cast<int>(runner.threads_per_task()));
  runner.run(
      next_tasks(), nodes,
      [&](const engine::Task& done, const engine::Outcome& outcome) -> engine::FollowUp {
        NodeFit& result = results[done.node];
        result = {true, false, py::none(), py::none(), outcome.failure};
        if (!outcome.failed()) {
          py::tuple fitted(outcome.result);
          result.no_target = fitted[0].is_none();
          result.model = fitted[0];
          result.labels = fitted[1];
        }
        return {{}, 1};
      },
      bar_fit, learners.size(), next_tasks);
  load_regressors(results, engine::cores());
  return results;
}

// The regressors, feature columns and failures of the training onto the model; a
// refit keeps the previous regressor of a series whose fit fails.
void record_training(const py::object& self, const py::list& nodes, const std::vector<std::string>& learners,
                     const std::vector<NodeFit>& results, py::dict failed, bool refit) {
  py::object dict_type = py::module_::import("builtins").attr("dict");
  py::dict models = refit ? py::dict(dict_type(self.attr("models_dict"))) : py::dict();
  py::dict features = refit ? py::dict(dict_type(self.attr("features"))) : py::dict();
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].no_target) {
      failed[nodes[i]] = reason_no_target;
      bridge::log_warning(module_name, fill(line_node_failed, {learners[i], reason_no_target}));
    }
  std::size_t fitted = 0, trained = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const NodeFit& result = results[i];
    py::object node = nodes[i];
    if (!result.ran) continue;
    ++trained;
    if (!result.failure.empty()) {
      failed[node] = result.failure;
      bridge::log_warning(module_name, fill(line_node_failed, {learners[i], result.failure}));
    }
    if (result.failure.empty() && !result.no_target) {
      models[node] = result.model;
      features[node] = result.labels;
      if (failed.contains(node)) failed.attr("pop")(node);
      ++fitted;
    } else if (!models.contains(node)) {
      models[node] = py::none();
    }
  }
  self.attr("models_dict") = models;
  self.attr("features") = features;
  self.attr("failed_nodes") = failed;
  bridge::log_info(module_name, fill(line_fit_done, {std::to_string(fitted), std::to_string(trained - fitted)}));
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
  const bridge::Factorized truth_ids = node_codes(truth.ids), base_ids = node_codes(base.ids);

  // A copy: the model's own records change only once every series is trained.
  py::object dict_type = py::module_::import("builtins").attr("dict");
  py::dict failed = refit ? py::dict(dict_type(self.attr("failed_nodes"))) : py::dict();
  const std::vector<std::string> learners =
      learners_of(bottom, texts_of(truth_ids.uniques), texts_of(base_ids.uniques), failed);
  bridge::log_info(module_name, fill(line_fit_start, {std::to_string(learners.size())}));
  py::list nodes;
  for (const auto& node : learners) nodes.append(py::str(node));
  const std::vector<NodeFit> results =
      run_node_fits(m, nodes, learners, observed, truth_ids, forecasts, base_ids, self.attr("params"));
  record_training(self, nodes, learners, results, failed, refit);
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
