// The tables that the reconciler models read, and their scoring (reconciler_frames.hpp).
#include "reconciler_frames.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/metrics_summary.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "series.hpp"
#include "vesmira/core/intervals.hpp"

namespace vesmira::models {
namespace {

constexpr const char* msg_rows_without_series = "{} rows without a series in column '{}'";
constexpr const char* msg_missing_dates = "Column '{}' holds missing dates";
constexpr const char* msg_twice = "The series {} holds the date {} twice";
constexpr const char* msg_not_a_frame = "The summing matrix must be a data frame, not {}";

using bridge::pandas;

struct Keys {
  py::array ids;                     // node paths as texts
  std::vector<std::string> labels;   // distinct paths, by code
  std::vector<std::int32_t> codes;   // path code of each row
};

// The node path of every row as text; values with one text (1 and "1") are one series.
Keys node_paths(const py::object& column, const char* label) {
  bridge::Factorized factorized = bridge::factorize(column);
  const auto unlabelled = std::count(factorized.codes.begin(), factorized.codes.end(), -1);
  if (unlabelled > 0)
    throw py::value_error(bridge::fill(msg_rows_without_series, {std::to_string(unlabelled), label}));
  Keys keys;
  std::unordered_map<std::string, std::int32_t> code_of;
  std::vector<std::int32_t> remap;
  for (auto value : factorized.uniques) {
    auto [at, added] = code_of.emplace(bridge::label_text(value), static_cast<std::int32_t>(keys.labels.size()));
    if (added) keys.labels.push_back(at->first);
    remap.push_back(at->second);
  }
  keys.codes = std::move(factorized.codes);
  for (auto& code : keys.codes) code = remap[static_cast<std::size_t>(code)];
  py::array texts = bridge::object_array(keys.labels);
  keys.ids = texts.attr("take")(bridge::to_array(std::vector<std::int32_t>(keys.codes)));
  return keys;
}

bridge::Contiguous<std::int64_t> dates_of(py::handle X, const char* label, const std::string& func) {
  auto ns = bridge::date_values(bridge::column(X, py::str(label), func), label);
  const auto instants = bridge::span_of(ns);
  if (std::find(instants.begin(), instants.end(), bridge::missing_instant) != instants.end())
    throw py::value_error(bridge::fill(msg_missing_dates, {label}));
  return ns;
}

// Each series holds each date once.
void require_unique_dates(const Keys& keys, const bridge::Contiguous<std::int64_t>& dates) {
  const auto ns = bridge::span_of(dates);
  std::vector<std::pair<std::int32_t, std::int64_t>> rows(keys.codes.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {keys.codes[i], ns[i]};
  std::sort(rows.begin(), rows.end());
  const auto twice = std::adjacent_find(rows.begin(), rows.end());
  if (twice == rows.end()) return;
  throw py::value_error(bridge::fill(msg_twice, {keys.labels[static_cast<std::size_t>(twice->first)],
                                                bridge::date_text(twice->second)}));
}

py::array values_of(py::handle X, const char* name, const std::string& func) {
  return bridge::number_values(bridge::column(X, py::str(name), func));
}

}  // namespace

Observed read_observed(py::handle X, const std::string& function) {
  const std::string func = bridge::caller_name(module_name, function);
  py::object ids = identifiers(X, col_unique_id, func);
  for (const char* name : {col_ds, col_y}) bridge::require_column(X, py::str(name), func);
  Keys keys = node_paths(ids, col_unique_id);
  auto dates = dates_of(X, col_ds, func);
  require_unique_dates(keys, dates);
  return {keys.ids, bridge::as_datetime64(dates), values_of(X, col_y, func)};
}

Forecasts read_forecasts(py::handle X, const std::string& function) {
  const std::string func = bridge::caller_name(module_name, function);
  py::object ids = identifiers(X, col_id_pred, func);
  for (const char* name : {col_timestamp, col_mean, col_lower, col_upper})
    bridge::require_column(X, py::str(name), func);
  Keys keys = node_paths(ids, col_id_pred);
  auto dates = dates_of(X, col_timestamp, func);
  require_unique_dates(keys, dates);
  return {keys.ids, bridge::as_datetime64(dates), values_of(X, col_mean, func), values_of(X, col_lower, func),
          values_of(X, col_upper, func)};
}

py::object make_frame(std::initializer_list<std::pair<const char*, py::object>> columns) {
  py::dict data;
  for (const auto& [name, values] : columns) data[name] = values;
  return pandas().attr("DataFrame")(data);
}

py::object forecast_table(const Forecasts& f) {
  return make_frame({{col_id_pred, f.ids},
                     {col_timestamp, f.dates},
                     {col_mean, f.mean},
                     {col_lower, f.lower},
                     {col_upper, f.upper}});
}

py::object summing_matrix(py::handle S) {
  if (!py::isinstance(S, pandas().attr("DataFrame")))
    throw py::type_error(bridge::fill(msg_not_a_frame, {bridge::type_name(S)}));
  if (bridge::has_column(S, py::str(col_unique_id))) return S.attr("set_index")(col_unique_id);
  return py::reinterpret_borrow<py::object>(S);
}

std::vector<double> nonnegative_node_sums(const py::object& S, std::span<const double> bottom_values,
                                          std::size_t periods) {
  const auto nodes = static_cast<std::size_t>(py::len(S.attr("index")));
  const auto bottoms = static_cast<std::size_t>(py::len(S.attr("columns")));
  auto cells = bridge::Contiguous<double>::ensure(
      py::module_::import("numpy").attr("ascontiguousarray")(S.attr("to_numpy")(py::arg("dtype") = "float64"))
          .attr("ravel")());
  return vesmira::core::nonnegative_sums(vesmira::core::aggregation_of(bridge::span_of(cells), nodes, bottoms),
                                         bottom_values, periods);
}

py::tuple score_forecasts(py::module_& m, py::handle X_true, py::handle X_pred) {
  // The forecasting model's scoring knows nothing of Prophet: a bare model scores.
  py::object scorer = m.attr("ProphetModel")(py::arg("params") = py::dict(), py::arg("config_path") = "");
  py::object table = scorer.attr("score")(py::arg("X_true") = X_true, py::arg("X_pred") = X_pred);
  return py::make_tuple(bridge::metrics_summary(table, col_id_pred), table);
}

}  // namespace vesmira::models
