// ProphetModel: one Prophet model per series, its hyperparameters searched on the
// validation part (prophet_model.hpp).
#include "prophet_model.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/engine.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/hyperparameter_grid.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "grid.hpp"
#include "../node_tasks/names.hpp"
#include "series.hpp"
#include "series_run.hpp"

namespace vesmira::models {
namespace {

using bridge::arg;
using bridge::fill;
using bridge::text_of;
using node_tasks::task_fit;
using node_tasks::task_forecast;
using node_tasks::task_search;
namespace engine = bridge::engine;

// fill puts its values into the {} marks in order, so the initializer list at each call has to
// follow the order of the marks: here series, combinations, workers.
constexpr const char* line_fit_start =
    "START Fitting Prophet models on {} series ({} hyperparameter combinations each, {} workers)";
constexpr const char* line_refit_start = "START Refitting Prophet models on {} series";
constexpr const char* line_fit_done = "DONE Fitting Prophet models: {} fitted, {} failed";
constexpr const char* line_refit_done = "DONE Refitting Prophet models: {} refitted, {} failed";
constexpr const char* line_predict_start = "START Forecasting {} series";
constexpr const char* line_predict_done = "DONE Forecasting {} series";
// "Prophet fit failed for series <node>: <reason>", and what follows for the series.
constexpr const char* line_fit_failed = "Prophet fit failed for series {}: {}{}";
// This text and the next one go into the last {} of line_fit_failed, right behind the reason,
// which is why they open with a semicolon.
constexpr const char* line_refit_kept = "; its previous model is kept";
constexpr const char* line_left_out = "; its hyperparameters {} are left out of the search";
constexpr const char* line_forecast_failed = "Prophet forecast failed for series {}: {}; its forecasts are missing";
constexpr const char* line_no_model = "No fitted model for series {}: its forecasts are missing";
constexpr const char* line_not_refitted = "Series {} is not in the refit data: its previous model is kept";
constexpr const char* line_no_validation =
    "No validation data for series {}: its first hyperparameter combination is used";
constexpr const char* reason_no_training = "no training data";
constexpr const char* reason_not_chosen = "no hyperparameters chosen for it: fit the model first";
// The {} takes the reason already stored in failed_nodes, so a refit reports why the earlier fit
// gave no hyperparameters.
constexpr const char* reason_fit_failed = "no hyperparameters chosen for it, as its fit failed: {}";
constexpr const char* reason_all_failed = "every hyperparameter combination failed; the last said {}";
constexpr const char* bar_fit = "Fitting Prophet models";
constexpr const char* bar_refit = "Refitting Prophet models";
constexpr const char* bar_predict = "Forecasting";
// Candidates are tagged from 0 upwards, so -1 can't be mistaken for one. refit and predict give
// their tasks this tag too, though their callbacks go by the node alone.
constexpr long final_fit = -1;  // the tag of a series' final fit; search tasks carry their candidate

constexpr double missing = bridge::missing_number;

// "Prophet fit failed for series <node>: <reason>[<tail>]".
void log_fit_failure(const py::handle& node, const std::string& reason, const std::string& tail = "") {
  // The third {} is filled even when there is no tail: the empty default makes the message end
  // with the reason.
  bridge::log_warning(module_name, fill(line_fit_failed, {text_of(node), reason, tail}));
}

// The most workers the model may use for `method`: 0 for every core.
std::size_t requested_jobs(const py::object& self, const char* method) {
  // n_jobs is read from the object at every call, so a value set after construction counts from
  // the next fit, refit or predict on.
  return jobs_wanted(self.attr("n_jobs"), method);
}

py::object concatenate(py::module_& m, const py::object& first, const py::object& second) {
  return m.attr("np").attr("concatenate")(py::make_tuple(first, second));
}

// ---------------------------------------------------------------------------

void construct(py::module_& m, py::object self, py::object params, py::object config_path) {
  // The grid is worked out before any attribute is set: if search_space throws, self has been
  // given none of them.
  py::dict space = search_space(m, params);
  self.attr("params") = params;
  self.attr("config_path") = config_path;
  self.attr("search_space") = space;
  self.attr("models_dict") = py::dict();
  self.attr("best_params") = py::dict();
  self.attr("validation_errors") = py::dict();
  self.attr("failed_nodes") = py::dict();
  // None is the starting value only; requested_jobs hands whatever stands here to jobs_wanted.
  self.attr("n_jobs") = py::none();
  self.attr("fit_stats") = py::dict();
  self.attr("predict_stats") = py::dict();
  self.attr("failed_forecasts") = py::dict();
}

// The search of one series: its parts, which candidates are still out, the best so far.
struct SeriesSearch {
  // val_ds and val_y are empty arrays, not None, for a series without validation rows, so that
  // their length can be taken and they can be joined to the training part.
  py::object train_ds, train_y, val_ds, val_y;
  // Training and validation rows together. Every task of the series carries this number, the
  // search tasks included, although those fit on the training rows.
  std::size_t size = 0;
  // Candidates whose outcome is still awaited, failed ones counted like scored ones; it stays 0
  // for a series that skips the search.
  std::size_t remaining = 0;
  // An index into the grid, or -1 as long as no candidate has returned a score.
  long best = -1;
  double best_error = missing;
  // Copied from best_error once the last candidate is back. It stays missing for a series that
  // skipped the search, and that is what validation_errors then shows.
  double error_of_best = missing;
  // The latest by order of finishing, not by order in the grid.
  std::string last_failure;
  // The candidates that failed, each with its account, for the log.
  std::vector<std::pair<std::size_t, std::string>> failed_candidates;
  // The final fit: its model, or why there is none.
  py::object model = py::none();
  // Empty means that the series has a model: record decides between success and failure by this
  // string alone.
  std::string failure;
};

// Lower error wins; a missing error loses to any number; ties go to the earlier candidate.
bool better(double error, long candidate, double best_error, long best) {
  // The first candidate that returns a score is taken whatever its error, even a missing one, so a
  // series whose errors are all missing still gets a model.
  if (best < 0) return true;
  if (std::isnan(error)) return std::isnan(best_error) && candidate < best;
  if (std::isnan(best_error)) return true;
  // Tasks may finish in any order, and these rules make the choice independent of it. With
  // candidate 2 at 0.5 as the best so far, candidate 0 at 0.5 replaces it by its lower index,
  // candidate 3 at 0.5 doesn't, and candidate 1 with a missing error doesn't either.
  return error < best_error || (error == best_error && candidate < best);
}

// The hyperparameter search of every series of one fit: every (series, candidate)
// fit is a task of its own, and the final fit of a series follows as soon as its
// last candidate is scored.
class FitSearch {
 public:
  FitSearch(py::module_& m, const bridge::grid::Grid& candidates)
      : m_(m), candidates_(candidates), prophet_(m.attr("Prophet")) {}

  // The searches of the series of `train`, each with its validation part in `val`,
  // and the tasks that start them.
  std::vector<engine::Task> plan(const SeriesData& train, const SeriesData& val) {
    // From a node to its group in the validation data, as the two parts may hold different series
    // in a different order. Nodes found only in `val` get no search here; record reports them.
    py::dict val_at;
    for (std::size_t j = 0; j < val.grouped.nodes.size(); ++j) val_at[val.grouped.nodes[j]] = j;
    const py::list& nodes = train.grouped.nodes;
    // Position j in `nodes` is the identity of a series from here on: tasks carry it as their
    // node, finished looks the search up by it, and record walks the same list. The list must
    // therefore be the same one in all three.
    searches_.assign(nodes.size(), SeriesSearch{});
    std::vector<engine::Task> initial;
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      SeriesSearch& search = searches_[j];
      const auto& rows = train.grouped.positions[j];
      search.train_ds = take(train.ds, rows);
      search.train_y = take(train.y, rows);
      // Typed empty arrays: numpy would join integer dates with an untyped empty array, which is
      // float64, into floats.
      search.val_ds = py::array_t<std::int64_t>(0);
      search.val_y = py::array_t<double>(0);
      if (val_at.contains(nodes[j])) {
        const auto& val_rows = val.grouped.positions[val_at[nodes[j]].cast<std::size_t>()];
        search.val_ds = take(val.ds, val_rows);
        search.val_y = take(val.y, val_rows);
      }
      search.size = static_cast<std::size_t>(rows.size() + py::len(search.val_ds));
      // A search needs something to choose from and something to score on. With 4 combinations and
      // 3 series, one of them without validation rows, the first batch is 2 * 4 + 1 = 9 tasks.
      if (candidates_.size() > 1 && py::len(search.val_ds) > 0) {
        search.remaining = candidates_.size();
        for (std::size_t c = 0; c < candidates_.size(); ++c) {
          // Building the tasks can take long on many series and combinations. This check lets an
          // interrupt from the keyboard end the loop, as the Python exception it raises.
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
          // The candidate's index travels as the tag, which is how finished knows which
          // combination a score or a failure belongs to.
          initial.push_back(series_task(task_search,
                                        py::make_tuple(prophet_, candidates_.at(c), search.train_ds, search.train_y,
                                                       search.val_ds, search.val_y),
                                        j, search.size, static_cast<long>(c)));
        }
      } else {
        // Set before the call below, since final_fit_task reads the chosen candidate from
        // search.best. The first combination is the fallback.
        search.best = 0;
        initial.push_back(final_fit_task(search, j));
      }
    }
    return initial;
  }

  // A finished task: a scored candidate (the final fit follows the last one of its
  // series), or a final fit.
  engine::FollowUp finished(const engine::Task& done, const engine::Outcome& outcome) {
    // The reference holds because searches_ isn't resized once plan has returned.
    SeriesSearch& search = searches_[done.node];
    // The second element of a result is the time spent, for search tasks and final fits alike.
    // Failed tasks have no result and add nothing.
    if (!outcome.failed()) prophet_seconds_ += py::tuple(outcome.result)[1].cast<double>();
    if (done.tag == final_fit) {
      if (outcome.failed())
        search.failure = outcome.failure;
      else
        search.model = py::tuple(outcome.result)[0];
      // The number counts series that are through. Each series returns 1 just once, here or where
      // all its candidates failed, so the sum reaches the k that fit gives to the run as its
      // total.
      return {{}, 1};
    }
    if (outcome.failed()) {
      search.last_failure = outcome.failure;
      // The index is kept beside the reason so that record can name the hyperparameters that were
      // left out.
      search.failed_candidates.emplace_back(static_cast<std::size_t>(done.tag), outcome.failure);
    } else {
      const double error = py::tuple(outcome.result)[0].cast<double>();
      // Only scored candidates get this far, so a failed one can never become the best.
      if (better(error, done.tag, search.best_error, search.best)) {
        search.best = done.tag;
        search.best_error = error;
      }
    }
    // Failures are counted down too; otherwise one failed candidate would hold back the final fit
    // for good. With 3 candidates the first two outcomes leave 2 and 1 and end here, and the third
    // leaves 0 and goes on.
    if (--search.remaining > 0) return {};
    // No candidate returned a score, so there is nothing to fit finally: the series ends here and
    // counts as through.
    if (search.best < 0) {
      search.failure = fill(reason_all_failed, {search.last_failure});
      return {{}, 1};
    }
    search.error_of_best = search.best_error;
    // The final fit is handed back as a follow-up task, with 0 because the series isn't through
    // until that task is.
    return {{final_fit_task(search, done.node)}, 0};
  }

  // The fitted models, chosen hyperparameters, validation errors and failures of the
  // series of `nodes` (and of `val_nodes`, known only from the validation part) onto
  // the model, with the run's figures `stats`.
  void record(const py::object& self, const py::list& nodes, const py::list& val_nodes, py::dict stats) {
    // New dictionaries, not updates of the old ones: a fit replaces everything an earlier fit or
    // refit left on the model.
    py::dict models, best, errors, failed;
    std::size_t fitted = 0;
    // A failed series gets None in models_dict, which predict takes as no model, and no entry in
    // best_params, which makes refit report it instead of fitting it.
    auto record_failure = [&](const py::handle& node, const std::string& reason) {
      models[node] = py::none();
      failed[node] = reason;
      log_fit_failure(node, reason);
    };
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      SeriesSearch& search = searches_[j];
      // A candidate that failed is reported as a failed fit of its series: the search
      // chose among the others.
      std::sort(search.failed_candidates.begin(), search.failed_candidates.end());
      // Where every candidate failed, the candidates aren't logged one by one; the failure
      // recorded below stands for them all.
      if (search.best >= 0)
        for (const auto& [candidate, failure] : search.failed_candidates)
          log_fit_failure(nodes[j], failure, fill(line_left_out, {text_of(py::repr(candidates_.at(candidate)))}));
      if (!search.failure.empty()) {
        record_failure(nodes[j], search.failure);
        continue;
      }
      // With a single combination there was nothing to choose, so the missing validation rows are
      // worth no warning.
      if (candidates_.size() > 1 && py::len(search.val_ds) == 0)
        bridge::log_warning(module_name, fill(line_no_validation, {text_of(nodes[j])}));
      models[nodes[j]] = search.model;
      best[nodes[j]] = candidates_.at(static_cast<std::size_t>(search.best));
      errors[nodes[j]] = search.error_of_best;
      ++fitted;
    }
    // Series known only from the validation part have nothing to learn from.
    for (auto node : val_nodes)
      if (!models.contains(node)) record_failure(node, reason_no_training);
    // The attributes are set after all the dictionaries are complete, so an exception further up
    // leaves the earlier results of the model in place.
    self.attr("models_dict") = models;
    self.attr("best_params") = best;
    self.attr("validation_errors") = errors;
    self.attr("failed_nodes") = failed;
    self.attr("fit_stats") = stats;
    bridge::log_info(module_name, fill(line_fit_done, {std::to_string(fitted), std::to_string(py::len(failed))}));
  }

  // The sum over all successful tasks. Tasks running side by side each add their own time, so it
  // can exceed the time that passed.
  double prophet_seconds() const { return prophet_seconds_; }

 private:
  // The final fit of a series, with its chosen candidate, on its training and
  // validation parts together.
  engine::Task final_fit_task(const SeriesSearch& search, std::size_t node) const {
    // search.best must be 0 or more here, as -1 would turn into a huge index in the cast. Both
    // callers see to that. Without validation rows the joined arrays are the training part alone.
    return series_task(task_fit,
                       py::make_tuple(prophet_, candidates_.at(static_cast<std::size_t>(search.best)),
                                      concatenate(m_, search.train_ds, search.val_ds),
                                      concatenate(m_, search.train_y, search.val_y)),
                       node, search.size, final_fit);
  }

  // The module and the grid below are held by reference and must outlive this object; fit declares
  // its grid before the search for that reason.
  py::module_& m_;
  const bridge::grid::Grid& candidates_;
  py::object prophet_;
  std::vector<SeriesSearch> searches_;
  double prophet_seconds_ = 0.0;
};

// The searches are planned first, since the runner is built from the number of first tasks. The
// final fits aren't in that number: they arrive as follow-ups while the run goes on, and record
// then reads the state that the callback has gathered.
py::object fit(py::module_& m, py::object self, py::object X_train, py::object X_val) {
  SeriesData train = series_data(X_train, true, "fit");
  SeriesData val = series_data(X_val, true, "fit");
  const bridge::grid::Grid candidates(self.attr("search_space"));
  const py::list& nodes = train.grouped.nodes;
  const std::size_t k = nodes.size();
  FitSearch search(m, candidates);
  std::vector<engine::Task> initial = search.plan(train, val);
  SeriesRun runner(requested_jobs(self, "fit"), initial.size());
  bridge::log_info(module_name, fill(line_fit_start, {std::to_string(k), std::to_string(candidates.size()),
                                                     std::to_string(runner.workers())}));
  // The total is k, the number of series, and not the number of tasks, in line with what finished
  // counts.
  runner.run(std::move(initial), nodes,
             [&](const engine::Task& done, const engine::Outcome& outcome) { return search.finished(done, outcome); },
             bar_fit, k);
  search.record(self, nodes, val.grouped.nodes, runner.stats(k, search.prophet_seconds()));
  return self;
}

// No search takes place: each series is fitted with the entry it has in best_params, and neither
// best_params nor validation_errors is changed.
void refit(py::module_& m, py::object self, py::object X) {
  SeriesData data = series_data(X, true, "refit");
  py::dict best = self.attr("best_params");
  // Calling Python's dict makes a copy, while py::dict on an object that is a dict already would
  // only refer to the same one. The copies keep the model's attributes as they were if the run
  // throws.
  py::object dict_type = py::module_::import("builtins").attr("dict");
  py::dict models = dict_type(self.attr("models_dict"));
  // Failures of earlier fits stay on record until the series is fitted again.
  py::dict failed = dict_type(self.attr("failed_nodes"));
  const py::list& nodes = data.grouped.nodes;
  const std::size_t k = nodes.size();
  py::object prophet = m.attr("Prophet");
  std::vector<engine::Task> tasks;
  // Per series: the new model, or why there is none.
  std::vector<py::object> refitted_models(k, py::none());
  // An empty string stands for success, as in the search; the loop after the run sorts the series
  // by it.
  std::vector<std::string> failures(k);
  py::dict in_data;
  for (std::size_t j = 0; j < k; ++j) {
    in_data[nodes[j]] = true;
    // Without chosen hyperparameters no task is made, so there can be fewer tasks than series. The
    // reason tells a series whose fit failed from one that fit never saw.
    if (!best.contains(nodes[j])) {
      failures[j] =
          failed.contains(nodes[j]) ? fill(reason_fit_failed, {text_of(failed[nodes[j]])}) : reason_not_chosen;
      continue;
    }
    const auto& rows = data.grouped.positions[j];
    tasks.push_back(series_task(task_fit,
                                py::make_tuple(prophet, best[nodes[j]], take(data.ds, rows), take(data.y, rows)), j,
                                static_cast<std::size_t>(rows.size()), final_fit));
  }
  // `models` started as a copy of the old dictionary, so a series absent from the data keeps its
  // entry without further work.
  for (auto item : models)
    if (!in_data.contains(item.first))
      bridge::log_warning(module_name, fill(line_not_refitted, {text_of(item.first)}));
  bridge::log_info(module_name, fill(line_refit_start, {std::to_string(k)}));
  // Taken now because the vector is moved into the run and can't be asked for its size afterwards.
  const std::size_t task_count = tasks.size();
  SeriesRun runner(requested_jobs(self, "refit"), task_count);
  double prophet_seconds = 0.0;
  auto on_result = [&](const engine::Task& done, const engine::Outcome& outcome) -> engine::FollowUp {
    if (outcome.failed()) {
      failures[done.node] = outcome.failure;
    } else {
      refitted_models[done.node] = py::tuple(outcome.result)[0];
      prophet_seconds += py::tuple(outcome.result)[1].cast<double>();
    }
    // Each task is the whole work of one series, so there are no follow-ups and the total is the
    // number of tasks.
    return {{}, 1};
  };
  runner.run(std::move(tasks), nodes, on_result, bar_refit, task_count);

  std::size_t refitted = 0, refit_failed = 0;
  for (std::size_t j = 0; j < k; ++j) {
    py::object node = nodes[j];
    if (!failures[j].empty()) {
      // A series whose fit failed keeps that first account.
      if (!failed.contains(node) || best.contains(node)) failed[node] = failures[j];
      // An entry can exist and still be None from a failed fit; only a real model earns the remark
      // that it is kept.
      const bool kept = models.contains(node) && bridge::truth(models[node]);
      // A series new to the model gets a None entry. An existing entry isn't touched, so after a
      // failed refit predict goes on with the previous model.
      if (!models.contains(node)) models[node] = py::none();
      log_fit_failure(node, failures[j], kept ? line_refit_kept : "");
      ++refit_failed;
      continue;
    }
    models[node] = refitted_models[j];
    // A success clears the failure that an earlier refit may have left.
    if (failed.contains(node)) failed.attr("pop")(node);
    ++refitted;
  }
  self.attr("models_dict") = models;
  self.attr("failed_nodes") = failed;
  self.attr("fit_stats") = runner.stats(task_count, prophet_seconds);
  bridge::log_info(module_name, fill(line_refit_done, {std::to_string(refitted), std::to_string(refit_failed)}));
}

py::object predict(py::module_& m, py::object self, py::object X) {
  // Only identifiers and dates are used from here on, whereas fit and refit also read the observed
  // values.
  SeriesData data = series_data(X, false, "predict");
  py::dict models = self.attr("models_dict");
  const py::list& nodes = data.grouped.nodes;
  const std::size_t k = nodes.size();
  std::vector<engine::Task> tasks;
  for (std::size_t j = 0; j < k; ++j) {
    // A series without an entry and one whose entry is None are treated alike: a warning and no
    // task, yet its rows still appear in the result with missing forecasts.
    if (!models.contains(nodes[j]) || !bridge::truth(models[nodes[j]])) {
      bridge::log_warning(module_name, fill(line_no_model, {text_of(nodes[j])}));
      continue;
    }
    const auto& rows = data.grouped.positions[j];
    tasks.push_back(series_task(task_forecast, py::make_tuple(models[nodes[j]], take(data.ds, rows)), j,
                                static_cast<std::size_t>(rows.size()), final_fit));
  }
  bridge::log_info(module_name, fill(line_predict_start, {std::to_string(k)}));
  const std::size_t task_count = tasks.size();
  SeriesRun runner(requested_jobs(self, "predict"), task_count);
  // None remains for a series that had no model or whose task failed, and the table below is
  // filled by that.
  std::vector<py::object> forecasts(k, py::none());
  py::dict failed;
  double prophet_seconds = 0.0;
  auto on_result = [&](const engine::Task& done, const engine::Outcome& outcome) -> engine::FollowUp {
    if (outcome.failed()) {
      // Holds series whose forecast task failed. Those without a model are only logged.
      failed[nodes[done.node]] = outcome.failure;
      bridge::log_warning(module_name, fill(line_forecast_failed, {text_of(nodes[done.node]), outcome.failure}));
    } else {
      forecasts[done.node] = outcome.result;
      // A forecast result has five parts: dates, mean, lower bound, upper bound and, last, the
      // time spent.
      prophet_seconds += py::tuple(outcome.result)[4].cast<double>();
    }
    return {{}, 1};
  };
  runner.run(std::move(tasks), nodes, on_result, bar_predict, task_count);

  py::list ids, stamps, means, lowers, uppers;
  py::object np = m.attr("np");
  for (std::size_t j = 0; j < k; ++j) {
    py::object ds, mean, lower, upper;
    if (!forecasts[j].is_none()) {
      py::tuple f = forecasts[j];
      ds = f[0], mean = f[1], lower = f[2], upper = f[3];
    } else {
      // The series' own dates in ascending order, so the table has a row for each date asked for
      // even without a forecast.
      ds = np.attr("sort")(take(data.ds, data.grouped.positions[j]));
      mean = np.attr("full")(py::len(ds), missing);
      // One array of missing values serves all three columns, as concatenate copies it further
      // down.
      lower = mean, upper = mean;
    }
    // An object column holds the identifier itself in every row, where numpy would otherwise make
    // fixed-width strings of text.
    py::object id_column = np.attr("empty")(py::len(ds), py::arg("dtype") = "object");
    id_column.attr("fill")(nodes[j]);
    ids.append(id_column);
    stamps.append(ds);
    means.append(mean);
    lowers.append(lower);
    uppers.append(upper);
  }
  auto joined = [&](const py::list& parts, const char* dtype) {
    // numpy refuses to concatenate an empty list, so a call without series gets empty columns of
    // the right type instead.
    if (parts.empty()) return np.attr("empty")(0, py::arg("dtype") = dtype);
    return np.attr("concatenate")(parts).attr("astype")(dtype, py::arg("copy") = false);
  };
  py::dict columns;
  columns[col_id_pred] = joined(ids, "object");
  // The view reads the same 64-bit integers as nanoseconds since 1970 without converting them:
  // 86400000000000 becomes 1970-01-02. It relies on the int64 type that joined has just ensured.
  columns[col_timestamp] = joined(stamps, "int64").attr("view")("datetime64[ns]");
  columns[col_mean] = joined(means, "float64");
  columns[col_lower] = joined(lowers, "float64");
  columns[col_upper] = joined(uppers, "float64");
  self.attr("failed_forecasts") = failed;
  self.attr("predict_stats") = runner.stats(task_count, prophet_seconds);
  bridge::log_info(module_name, fill(line_predict_done, {std::to_string(k)}));
  return m.attr("pd").attr("DataFrame")(columns);
}

// Every series scored in one pass of the scoring module: the rows its
// make_evaluation would give, series of the actual values first.
py::object score(py::module_& m, py::object /*self*/, py::object X_true, py::object X_pred) {
  for (const char* name : {col_ds, col_y}) column(X_true, name, "score");
  for (const char* name : {col_timestamp, col_mean, col_lower, col_upper}) column(X_pred, name, "score");
  const std::string func = bridge::caller_name(module_name, "score");
  identifiers(X_true, col_unique_id, func);
  identifiers(X_pred, col_id_pred, func);
  // The column names are passed along because the two tables name their identifiers and dates
  // differently.
  return m.attr("make_evaluations")(X_true, X_pred, py::arg("true_ids") = col_unique_id,
                                    py::arg("pred_ids") = col_id_pred, py::arg("date_true") = col_ds,
                                    py::arg("date_pred") = col_timestamp, py::arg("y_true") = col_y,
                                    py::arg("y_pred") = col_mean, py::arg("upper_95") = col_upper,
                                    py::arg("lower_95") = col_lower);
}

}  // namespace

// Each method is bound to a free function above that takes the module first and then the listed
// parameters in order, self included. A change to a parameter list has to be made in both places.
py::object build_prophet_model(py::module_& m) {
  bridge::ClassBuilder model(m, prophet_model_class);
  model.doc("One Prophet model per series of the hierarchy, its hyperparameters chosen on the validation part.")
      .method({.name = "__init__", .doc = "params: the hyperparameter grid (name to list of values); config_path: the configuration "
                      "folder.",
               .params = {arg("self"), arg("params", "dict"), arg("config_path", "str")}},
              construct)
      .method({.name = "fit", .doc = "Fits one Prophet model per series of `X_train` for every combination of the grid and keeps, "
                      "per series, the one with the lowest error on `X_val`. Returns None.",
               .params = {arg("self"), arg("X_train", "pd.DataFrame"), arg("X_val", "pd.DataFrame")}},
              fit)
      .method({.name = "refit", .doc = "Fits every series' chosen model again on `X` (training and validation parts). Returns None.",
               .params = {arg("self"), arg("X", "pd.DataFrame")}}, refit)
      .method({.name = "predict", .doc = "Forecasts the dates of `X` for every series. Returns a forecast table: id_pred, timestamp, "
                      "pred_mean, pi_lower_95, pi_upper_95.",
               .params = {arg("self"), arg("X", "pd.DataFrame")}, .returns = "pd.DataFrame"},
              predict)
      .method({.name = "score",
               .doc = "Scores the forecasts `X_pred` against the observed values `X_true`. Returns the score table, "
                      "one row per series.",
               .params = {arg("self"), arg("X_true", "pd.DataFrame"), arg("X_pred", "pd.DataFrame")},
               .returns = "pd.DataFrame"},
              score);
  return model.build();
}

}  // namespace vesmira::models
