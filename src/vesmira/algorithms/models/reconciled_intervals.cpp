#include "reconciled_intervals.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "reconciler_frames.hpp"
#include "vesmira/core/intervals.hpp"

namespace vesmira::models {
namespace {

namespace core = vesmira::core;

constexpr double interval_share = 0.95;
constexpr const char* line_no_calibration =
    "No in-sample forecasts to calibrate the 95% interval of the level {}: its series keep the width of their "
    "base interval";
constexpr const char* untagged_level = "of the series outside the hierarchy tags";

// The rows of S that `ids` name, -1 where none.
std::vector<std::int64_t> node_rows(const py::object& S, const py::object& ids) {
  auto rows = bridge::Contiguous<std::int64_t>::ensure(S.attr("index").attr("get_indexer")(ids));
  const auto view = bridge::span_of(rows);
  return {view.begin(), view.end()};
}

// Each node's level: the position of the first tags level that names it, or the count
// of levels for a node that none names.
std::vector<std::int32_t> node_levels(const ReconciledFrames& frames, std::vector<std::string>& names) {
  const auto nodes = static_cast<std::size_t>(py::len(frames.S.attr("index")));
  std::vector<std::int32_t> level(nodes, -1);
  names.clear();
  for (auto item : py::dict(frames.tags)) {
    const auto here = static_cast<std::int32_t>(names.size());
    names.push_back(bridge::text_of(item.first));
    py::object members = bridge::pandas().attr("Index")(py::list(py::reinterpret_borrow<py::object>(item.second)));
    for (auto row : node_rows(frames.S, members))
      if (row >= 0 && level[static_cast<std::size_t>(row)] < 0) level[static_cast<std::size_t>(row)] = here;
  }
  const auto untagged = static_cast<std::int32_t>(names.size());
  bool any_untagged = false;
  for (auto& value : level)
    if (value < 0) {
      value = untagged;
      any_untagged = true;
    }
  if (any_untagged) names.push_back(untagged_level);
  return level;
}

std::vector<std::int32_t> row_levels(const std::vector<std::int32_t>& levels, const std::vector<std::int64_t>& rows) {
  std::vector<std::int32_t> out(rows.size(), -1);
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r] >= 0) out[r] = levels[static_cast<std::size_t>(rows[r])];
  return out;
}

std::vector<double> values_of(const py::object& frame, const std::string& name) {
  auto array = bridge::number_values(frame[py::str(name)]);
  const auto view = bridge::span_of(bridge::Contiguous<double>::ensure(array));
  return {view.begin(), view.end()};
}

// Half the width of the base interval of each row.
std::vector<double> half_widths(const py::object& frame, const std::string& model) {
  const auto lower = values_of(frame, model + suffix_lower), upper = values_of(frame, model + suffix_upper);
  std::vector<double> half(lower.size());
  for (std::size_t r = 0; r < half.size(); ++r) half[r] = (upper[r] - lower[r]) / 2.0;
  return half;
}

void set_column(py::object& frame, const std::string& name, std::vector<double>&& values) {
  frame[py::str(name)] = bridge::to_array(std::move(values));
}

}  // namespace

void keep_nonnegative(const ReconciledFrames& frames, py::object& reconciled, const std::string& column) {
  std::vector<double> values = values_of(reconciled, column);
  if (std::none_of(values.begin(), values.end(), [](double v) { return v < 0.0; })) return;
  const py::object& S = frames.S;
  const auto nodes = static_cast<std::size_t>(py::len(S.attr("index")));
  const auto bottoms = static_cast<std::size_t>(py::len(S.attr("columns")));
  // Each node's bottom series, -1 for the others.
  std::vector<std::int64_t> bottom_of(nodes, -1);
  const auto bottom_rows = node_rows(S, S.attr("columns"));
  for (std::size_t j = 0; j < bottoms; ++j)
    if (bottom_rows[j] >= 0) bottom_of[static_cast<std::size_t>(bottom_rows[j])] = static_cast<std::int64_t>(j);
  if (std::none_of(bottom_rows.begin(), bottom_rows.end(), [](std::int64_t row) { return row >= 0; })) return;

  const auto rows = node_rows(S, reconciled[py::str(col_unique_id)]);
  py::tuple codes = bridge::pandas().attr("factorize")(reconciled[py::str(col_ds)], py::arg("sort") = true);
  auto date_codes = bridge::Contiguous<std::int64_t>::ensure(codes[0]);
  const auto dates = bridge::span_of(date_codes);
  const auto periods = static_cast<std::size_t>(py::len(codes[1]));

  std::vector<double> bottom_values(bottoms * periods, bridge::missing_number);
  bool negative = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r] < 0 || dates[r] < 0) continue;
    const auto j = bottom_of[static_cast<std::size_t>(rows[r])];
    if (j < 0) continue;
    bottom_values[static_cast<std::size_t>(j) * periods + static_cast<std::size_t>(dates[r])] = values[r];
    negative = negative || values[r] < 0.0;
  }
  if (!negative) return;
  const auto sums = nonnegative_node_sums(S, bottom_values, periods);
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (rows[r] >= 0 && dates[r] >= 0)
      values[r] = sums[static_cast<std::size_t>(rows[r]) * periods + static_cast<std::size_t>(dates[r])];
  set_column(reconciled, column, std::move(values));
}

void add_calibrated_interval(const ReconciledFrames& frames, py::object& reconciled, const std::string& column,
                             const py::object& insample, const py::object& insample_reconciled) {
  std::vector<std::string> names;
  const auto levels = node_levels(frames, names);

  // The in-sample cells: actual value, reconciled forecast, base half-width.
  auto labels = [](std::initializer_list<std::string> names) {
    py::list out;
    for (const auto& name : names) out.append(name);
    return out;
  };
  py::object cells = insample_reconciled[labels({col_unique_id, col_ds, column})].attr("merge")(
      insample[labels({col_unique_id, col_ds, col_y, frames.model + suffix_lower, frames.model + suffix_upper})],
      py::arg("on") = labels({col_unique_id, col_ds}), py::arg("how") = "inner");
  const auto actual = values_of(cells, col_y), fitted = values_of(cells, column);
  std::vector<double> residual(actual.size());
  for (std::size_t r = 0; r < residual.size(); ++r) residual[r] = actual[r] - fitted[r];
  const auto factors = core::interval_factors(row_levels(levels, node_rows(frames.S, cells[py::str(col_unique_id)])),
                                              names.size(), residual, half_widths(cells, frames.model),
                                              interval_share);

  const auto future_levels = row_levels(levels, node_rows(frames.S, reconciled[py::str(col_unique_id)]));
  std::vector<bool> used(names.size(), false);
  for (auto level : future_levels)
    if (level >= 0) used[static_cast<std::size_t>(level)] = true;
  for (std::size_t g = 0; g < names.size(); ++g)
    if (used[g] && std::isnan(factors[g])) bridge::log_warning(module_name, bridge::fill(line_no_calibration, {names[g]}));

  const auto mean = values_of(reconciled, column);
  std::vector<double> lower(mean.size()), upper(mean.size());
  core::scaled_bounds(mean, half_widths(reconciled, frames.model), future_levels, factors, lower, upper);
  set_column(reconciled, column + suffix_lower, std::move(lower));
  set_column(reconciled, column + suffix_upper, std::move(upper));
}

}  // namespace vesmira::models
