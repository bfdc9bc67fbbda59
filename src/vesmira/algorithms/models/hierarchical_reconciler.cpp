// The hierarchical reconciler model: makes base forecasts coherent across the
// hierarchy with one reconciler of Nixtla's hierarchicalforecast, named by a
// reconciler spec or chosen by a search on the validation part. The summing matrix
// and the tags are adapted to the library's form (`unique_id` as a column, tags as
// arrays) at the one place it is called. The library gives the point forecasts;
// their 95% interval is calibrated on the in-sample part (reconciled_intervals.hpp).
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "reconciled_intervals.hpp"
#include "reconciler_frames.hpp"
#include "reconciler_registration.hpp"
#include "vesmira/core/reconciler_text.hpp"

namespace vesmira::models {
namespace {

using bridge::arg;
using bridge::Exact;
using bridge::fill;

constexpr const char* class_name = "HierarchicalReconcileModel";
// Longest reconciler spec read, in characters; the known ones are far shorter (and
// the matcher recurses once per character).
constexpr std::size_t spec_max_length = 200;

constexpr const char* msg_columns = "{} reconcilers added {} forecast columns, expected one each";
constexpr const char* msg_spec_unknown = "Unknown reconciler spec {}: expected one of {}";
constexpr const char* msg_spec_type = "The reconciler spec must be text, not {}";
constexpr const char* msg_model_name =
    "model_name names the base forecasts for hierarchicalforecast: it must be a non-empty text other than "
    "unique_id, ds and y, without \"-lo\", \"-hi\" or \"-median\"; found {}";
constexpr const char* msg_not_fitted =
    "HierarchicalReconcileModel.predict needs the in-sample observed values and forecasts: call fit first";
constexpr const char* msg_no_reconciler =
    "HierarchicalReconcileModel has no reconciler: build it with a reconciler spec or run best_reconciler first";
constexpr const char* msg_nothing_scored =
    "The validation forecasts and observed values share no series and date: no reconciler can be chosen";
constexpr const char* msg_none_reconciled = "No reconciler could reconcile the validation forecasts; the last said {}";

constexpr const char* line_search_start = "START Searching the best reconciler among {} candidates";
constexpr const char* line_search_done = "DONE Searching the best reconciler: {} (RMSE {})";
constexpr const char* line_together_failed =
    "Reconciling with every candidate at once failed ({}): trying them one by one";
constexpr const char* line_left_out = "Reconciler left out of the search: {}: {}";

// The reconcilers served, in the order the search tries them (the first of equal
// errors wins).
struct Known {
  const char* type;
  const char* method;  // none: the reconciler takes no method
};
constexpr Known known_reconcilers[] = {
    {"BottomUp", nullptr},
    {"TopDown", "forecast_proportions"},
    {"TopDown", "average_proportions"},
    {"TopDown", "proportion_averages"},
    {"MinTrace", "ols"},
    {"MinTrace", "wls_struct"},
    {"MinTrace", "wls_var"},
    {"MinTrace", "mint_shrink"},
};

std::string spec_text(const Known& known) {
  return vesmira::core::reconciler_text(known.type, known.method ? std::optional<std::string_view>(known.method)
                                                                 : std::nullopt);
}

// Refuses the reconciler spec `text` (a str object), quoted with its escapes.
[[noreturn]] void unknown_spec(const py::handle& text) {
  std::string expected;
  for (const auto& known : known_reconcilers) {
    if (!expected.empty()) expected += ", ";
    expected += spec_text(known);
  }
  throw py::value_error(fill(msg_spec_unknown, {bridge::text_of(py::repr(text)), expected}));
}

// A reconciler spec read, never evaluated: a known type, then either "()" or one
// keyword `method` with a quoted known method. A longer text than any known spec
// is refused before it is matched, and shown cut after as many characters.
const Known& parse_spec(py::handle spec) {
  if (!PyUnicode_Check(spec.ptr())) throw py::type_error(fill(msg_spec_type, {bridge::type_name(spec)}));
  if (py::len(spec) > spec_max_length)
    unknown_spec(py::object(spec[py::slice(0, static_cast<py::ssize_t>(spec_max_length), 1)]) + py::str("..."));
  std::string storage;
  const std::string text(bridge::utf8_of(spec, storage));
  static const std::regex form(R"re(\s*([A-Za-z_]\w*)\s*\(\s*(?:method\s*=\s*(?:"([^"]*)"|'([^']*)')\s*)?\)\s*)re");
  std::smatch parts;
  if (!std::regex_match(text, parts, form)) unknown_spec(spec);
  const bool has_method = parts[2].matched || parts[3].matched;
  const std::string method = parts[2].matched ? parts[2].str() : parts[3].str();
  for (const auto& known : known_reconcilers) {
    if (parts[1].str() != known.type) continue;
    if (has_method ? known.method != nullptr && method == known.method : known.method == nullptr) return known;
  }
  unknown_spec(spec);
}

// The spec of a reconciler object: its type name and, when it has one, its method.
std::string spec_of(const py::object& reconciler) {
  const std::string type = bridge::type_name(reconciler);
  try {
    return vesmira::core::reconciler_text(type, bridge::text_of(reconciler.attr("method")));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_AttributeError)) throw;
  }
  return vesmira::core::reconciler_text(type, std::nullopt);
}

// A new, unfitted reconciler: every reconciliation fits its own, so the one kept
// on the model stays small.
py::object make_reconciler(py::module_& m, const Known& known) {
  py::object type = m.attr(known.type);
  return known.method == nullptr ? type() : type(py::arg("method") = known.method);
}

// The reconciler that the model holds: item 0 of the sequence that a named reconciler
// is held in, or the object that the search chose.
const Known& held_reconciler(const py::object& self) {
  if (!py::hasattr(self, "reconciler")) throw py::value_error(msg_no_reconciler);
  py::object held = self.attr("reconciler");
  if (PyList_Check(held.ptr()) || PyTuple_Check(held.ptr())) held = held[py::int_(0)];
  return parse_spec(py::str(spec_of(held)));
}

std::string model_column(const py::object& self) { return bridge::text_of(self.attr("model_name")); }

void check_model_name(const py::object& name) {
  const std::string text = name.cast<std::string>();
  const bool reserved = text.empty() || text == col_unique_id || text == col_ds || text == col_y;
  const bool filtered = text.find("-lo") != std::string::npos || text.find("-hi") != std::string::npos ||
                        text.find("-median") != std::string::npos;
  if (reserved || filtered) throw py::value_error(fill(msg_model_name, {bridge::text_of(py::repr(name))}));
}

// The observed values and the forecasts of the in-sample period, side by side, with
// the forecasts' bounds.
py::object insample_frame(const py::object& self, const py::object& X_true, const py::object& X_pred,
                          const std::string& function) {
  Observed truth = read_observed(X_true, function);
  Forecasts base = read_forecasts(X_pred, function);
  const std::string model = model_column(self);
  const std::string lower = model + suffix_lower, upper = model + suffix_upper;
  py::object left = make_frame({{col_unique_id, truth.ids}, {col_ds, truth.dates}, {col_y, truth.values}});
  py::object right = make_frame({{col_unique_id, base.ids},
                                 {col_ds, base.dates},
                                 {model.c_str(), base.mean},
                                 {lower.c_str(), base.lower},
                                 {upper.c_str(), base.upper}});
  return left.attr("merge")(right, py::arg("on") = py::make_tuple(col_unique_id, col_ds), py::arg("how") = "inner");
}

// The in-sample forecasts as the library reconciles them: the periods in which every
// node of S has one.
py::object insample_forecasts(const py::object& self, const py::object& insample) {
  const std::string model = model_column(self);
  py::object known = insample[py::list(py::make_tuple(col_unique_id, col_ds, model))].attr("dropna")();
  const auto nodes = py::len(summing_matrix(self.attr("S")).attr("index"));
  py::object per_period = known.attr("groupby")(col_ds)[py::str(col_unique_id)].attr("transform")("size");
  return known[per_period.attr("__eq__")(nodes)];
}

// Base forecasts in the library's layout, with or without their interval.
py::object future_frame(const py::object& self, const py::object& X_pred, bool intervals,
                        const std::string& function) {
  Forecasts base = read_forecasts(X_pred, function);
  const std::string model = model_column(self);
  if (!intervals) return make_frame({{col_unique_id, base.ids}, {col_ds, base.dates}, {model.c_str(), base.mean}});
  const std::string lower = model + suffix_lower, upper = model + suffix_upper;
  return make_frame({{col_unique_id, base.ids},
                     {col_ds, base.dates},
                     {model.c_str(), base.mean},
                     {lower.c_str(), base.lower},
                     {upper.c_str(), base.upper}});
}

// What the reconciliations of one call hand hierarchicalforecast beside the forecasts,
// in its form: the summing matrix with `unique_id` as a column, the tags as arrays, the
// in-sample values and forecasts.
py::dict library_inputs(py::module_& m, const py::object& self, const py::object& insample) {
  py::object np = m.attr("np");
  py::dict tags;
  for (auto item : py::dict(self.attr("tags"))) {
    py::list nodes(py::reinterpret_borrow<py::object>(item.second));
    tags[item.first] = np.attr("asarray")(nodes, py::arg("dtype") = "object");
  }
  py::dict inputs;
  inputs["tags"] = tags;
  inputs["S_df"] = summing_matrix(self.attr("S")).attr("rename_axis")(col_unique_id).attr("reset_index")();
  inputs["Y_df"] = insample[py::list(py::make_tuple(col_unique_id, col_ds, col_y, model_column(self)))];
  return inputs;
}

// The one call into hierarchicalforecast, for point forecasts.
py::object reconcile(py::module_& m, const py::list& reconcilers, const py::object& future, const py::dict& inputs) {
  return m.attr("HierarchicalReconciliation")(py::arg("reconcilers") = reconcilers)
      .attr("reconcile")(py::arg("Y_hat_df") = future, **inputs);
}

// The columns that the library added to `future`'s, in its order.
std::vector<std::string> added_columns(const py::object& reconciled, const py::object& future) {
  py::list before(future.attr("columns"));
  std::vector<std::string> added;
  for (auto column : reconciled.attr("columns"))
    if (!before.contains(column)) added.push_back(bridge::text_of(column));
  return added;
}

// The point forecast columns of `count` reconcilers, one each, as the library adds
// them; a ValueError when it added another number.
std::vector<std::string> reconciled_columns(const py::object& reconciled, const py::object& future,
                                            std::size_t count) {
  auto columns = added_columns(reconciled, future);
  if (columns.size() == count) return columns;
  PyErr_SetString(PyExc_ValueError, fill(msg_columns, {std::to_string(count), std::to_string(columns.size())}).c_str());
  throw py::error_already_set();
}

bool ends_with(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

py::object as_forecast_table(const py::object& reconciled, const py::object& future) {
  std::string mean, lower, upper;
  for (const auto& column : added_columns(reconciled, future)) {
    if (ends_with(column, suffix_lower)) lower = column;
    else if (ends_with(column, suffix_upper)) upper = column;
    else if (mean.empty()) mean = column;
  }
  auto values = [&](const std::string& name) { return reconciled[py::str(name)].attr("to_numpy")(); };
  return make_frame({{col_id_pred, values(col_unique_id)},
                     {col_timestamp, values(col_ds)},
                     {col_mean, values(mean)},
                     {col_lower, values(lower)},
                     {col_upper, values(upper)}});
}

// ---------------------------------------------------------------------------

void construct(py::module_& m, py::object self, py::str model_name, py::object S, py::dict tags,
               py::object reconciler) {
  check_model_name(model_name);
  summing_matrix(S);
  self.attr("model_name") = model_name;
  self.attr("S") = S;
  self.attr("tags") = tags;
  self.attr("insample") = py::none();
  if (!reconciler.is_none()) {
    py::list held;
    held.append(make_reconciler(m, parse_spec(reconciler)));
    self.attr("reconciler") = held;
  }
}

// Mean over the series of each series' root mean squared error, one per column.
double mean_series_rmse(const py::object& scored, const std::string& column) {
  py::object error = scored[py::str(column)].attr("__sub__")(scored[py::str(col_y)]);
  py::object per_series = error.attr("__mul__")(error)
                              .attr("groupby")(scored[py::str(col_unique_id)], py::arg("sort") = false)
                              .attr("mean")()
                              .attr("__pow__")(0.5);
  return per_series.attr("mean")().cast<double>();
}

struct Candidate {
  const Known* known;
  std::string column;
};

void best_reconciler(py::module_& m, py::object self, py::object X_true, py::object X_pred, py::object X_future_true,
                     py::object X_future_pred) {
  const std::string function = std::string(class_name) + ".best_reconciler";
  py::object insample = insample_frame(self, X_true, X_pred, function);
  const py::dict inputs = library_inputs(m, self, insample);
  py::object future = future_frame(self, X_future_pred, false, function);
  Observed truth = read_observed(X_future_true, function);
  const std::size_t count = std::size(known_reconcilers);
  bridge::log_info(module_name, fill(line_search_start, {std::to_string(count)}));

  // All candidates in one call, as the library runs them fastest; one by one when
  // that fails, so that one that cannot run leaves the others in the search.
  py::object reconciled;
  std::vector<Candidate> ran;
  try {
    py::list all;
    for (const auto& known : known_reconcilers) all.append(make_reconciler(m, known));
    reconciled = reconcile(m, all, future, inputs);
    const auto columns = reconciled_columns(reconciled, future, count);
    for (std::size_t i = 0; i < count; ++i) ran.push_back({&known_reconcilers[i], columns[i]});
  } catch (py::error_already_set& together) {
    if (!together.matches(PyExc_Exception)) throw;
    bridge::log_warning(module_name, fill(line_together_failed, {bridge::text_of(together.value())}));
    std::string last_failure;
    for (const auto& known : known_reconcilers) {
      try {
        py::list one;
        one.append(make_reconciler(m, known));
        py::object result = reconcile(m, one, future, inputs);
        const std::string column = reconciled_columns(result, future, 1)[0];
        if (!reconciled) reconciled = result;
        else reconciled[py::str(column)] = result[py::str(column)].attr("to_numpy")();
        ran.push_back({&known, column});
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        last_failure = bridge::text_of(e.value());
        bridge::log_warning(module_name, fill(line_left_out, {spec_text(known), last_failure}));
      }
    }
    if (ran.empty()) throw py::value_error(fill(msg_none_reconciled, {last_failure}));
  }

  py::object observed = make_frame({{col_unique_id, truth.ids}, {col_ds, truth.dates}, {col_y, truth.values}});
  py::object scored = reconciled.attr("merge")(observed, py::arg("on") = py::make_tuple(col_unique_id, col_ds),
                                               py::arg("how") = "inner");
  if (py::len(scored) == 0) throw py::value_error(msg_nothing_scored);
  py::dict errors;
  const Known* best = nullptr;
  double best_error = std::numeric_limits<double>::quiet_NaN();
  for (const auto& candidate : ran) {
    const double error = mean_series_rmse(scored, candidate.column);
    errors[py::str(spec_text(*candidate.known))] = error;
    if (best == nullptr || (!std::isnan(error) && (std::isnan(best_error) || error < best_error))) {
      best = candidate.known;
      best_error = error;
    }
  }
  self.attr("reconciler") = make_reconciler(m, *best);
  self.attr("reconciler_errors") = errors;
  bridge::log_info(module_name,
                   fill(line_search_done, {spec_text(*best), bridge::text_of(py::float_(best_error))}));
}

py::object fit(py::object self, py::object X_true, py::object X_pred) {
  self.attr("insample") = insample_frame(self, X_true, X_pred, std::string(class_name) + ".fit");
  return self;
}

py::object predict(py::module_& m, py::object self, py::object X_future_pred, py::object as_output) {
  py::object insample = self.attr("insample");
  if (insample.is_none()) throw py::value_error(msg_not_fitted);
  const Known& known = held_reconciler(self);
  py::object future = future_frame(self, X_future_pred, true, std::string(class_name) + ".predict");
  const ReconciledFrames frames{summing_matrix(self.attr("S")), self.attr("tags"), model_column(self)};
  const py::dict inputs = library_inputs(m, self, insample);
  auto reconciled_by_held = [&](const py::object& forecasts) {
    py::list one;
    one.append(make_reconciler(m, known));
    py::object reconciled = reconcile(m, one, forecasts, inputs);
    keep_nonnegative(frames, reconciled, reconciled_columns(reconciled, forecasts, 1)[0]);
    return reconciled;
  };
  py::object reconciled = reconciled_by_held(future);
  const std::string column = reconciled_columns(reconciled, future, 1)[0];
  // Without a complete in-sample period there is nothing to calibrate on.
  py::object fitted_forecasts = insample_forecasts(self, insample);
  py::object fitted = py::len(fitted_forecasts) > 0 ? reconciled_by_held(fitted_forecasts)
                                                    : reconciled.attr("iloc")[py::slice(0, 0, 1)];
  add_calibrated_interval(frames, reconciled, column, insample, fitted);
  return bridge::truth(as_output) ? as_forecast_table(reconciled, future) : reconciled;
}

}  // namespace

void register_hierarchical_reconciler(py::module_& m) {
  const char* frame = "pd.DataFrame";
  bridge::ClassBuilder cls(m, class_name);
  cls.doc("Coherent forecasts across the hierarchy from one hierarchicalforecast reconciler, named by a reconciler "
          "spec (such as MinTrace(method=\"mint_shrink\")) or chosen by best_reconciler.")
      .method({.name = "__init__",
               .doc = "model_name: the base model's name; S: the summing matrix; tags: the hierarchy tags; "
                      "reconciler: the reconciler written as a call, such as \"MinTrace(method=\\\"mint_shrink\\\")\", or None to "
                      "choose one with best_reconciler.",
               .params = {arg("self"), arg("model_name", "str", Exact::text), arg("S", frame),
                          arg("tags", "Dict[str, List[str]]", Exact::mapping),
                          arg("reconciler", py::none(), "Optional[str]")},
               .returns = "None"},
              construct)
      .method({.name = "best_reconciler",
               .doc = "Chooses the reconciler with the lowest RMSE on the future part, the in-sample part "
                      "giving what the variance-based reconcilers need.",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame), arg("X_future_true", frame),
                          arg("X_future_pred", frame)},
               .returns = "None"},
              best_reconciler)
      .method({.name = "fit",
               .doc = "Keeps the in-sample observed values and forecasts that the reconciler learns from.",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame)},
               .returns = class_name},
              fit)
      .method({.name = "predict",
               .doc = "Reconciled forecasts with their 95% interval: the forecast table layout when as_output "
                      "is true, else hierarchicalforecast's.",
               .params = {arg("self"), arg("X_future_pred", frame), arg("as_output", py::bool_(false), "bool")},
               .returns = frame},
              predict)
      .method({.name = "fit_predict",
               .doc = "fit, then predict. Returns the reconciled forecasts.",
               .params = {arg("self"), arg("X_true", frame), arg("X_pred", frame), arg("X_future_pred", frame),
                          arg("as_output", py::bool_(false), "bool")},
               .returns = frame},
              [](py::module_& m, py::object self, py::object X_true, py::object X_pred, py::object X_future_pred,
                 py::object as_output) {
                py::object fitted = fit(self, X_true, X_pred);
                return predict(m, fitted, X_future_pred, as_output);
              })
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
