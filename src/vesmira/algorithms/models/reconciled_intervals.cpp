// The 95% interval of reconciled forecasts, calibrated in sample
// (reconciled_intervals.hpp).
#include "reconciled_intervals.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Handed to interval_factors as the share that the calibration works with.
constexpr double interval_share = 0.95;
constexpr const char* line_no_calibration =
    "No in-sample forecasts to calibrate the 95% interval of the level {}: its series keep the width of their "
    "base interval";
// Takes the place of a level's name in the warning for nodes that no tag lists.
constexpr const char* untagged_level = "of the series outside the hierarchy tags";

// The rows of S that `ids` name, -1 where none.
std::vector<std::int64_t> node_rows(const py::object& S, const py::object& ids) {
  // get_indexer gives one position for each identifier, in the order of `ids`, and needs the index
  // of S to be free of duplicates.
  auto rows = bridge::Contiguous<std::int64_t>::ensure(S.attr("index").attr("get_indexer")(ids));
  const auto view = bridge::span_of(rows);
  return {view.begin(), view.end()};
}

// Each node's level: the position of the first tags level that names it, or the count
// of levels for a node that none names.
std::vector<std::int32_t> node_levels(const ReconciledFrames& frames, std::vector<std::string>& names) {
  // With tags {A: [t], B: [t, x]} and a further node z, t gets 0 because the first level to name
  // it wins, x gets 1 and z gets 2.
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
  // The extra name is added only if some node needs it, so every level returned is a valid index
  // into `names`.
  if (any_untagged) names.push_back(untagged_level);
  return level;
}

// The rows of a long frame on the grid of S's nodes and `dates` (a sorted index):
// each row's node and date position, -1 where S or `dates` lacks it.
struct GridRows {
  // Both vectors run parallel to the rows of the frame.
  std::vector<std::int64_t> node, date;
  std::size_t dates = 0;
};

// Each date once and in ascending order, which makes a date's position the column of its cell.
py::object sorted_dates(const py::object& frame) {
  return bridge::pandas().attr("Index")(frame[py::str(col_ds)].attr("unique")()).attr("sort_values")();
}

GridRows grid_rows(const py::object& S, const py::object& frame, const py::object& dates) {
  GridRows rows{node_rows(S, frame[py::str(col_unique_id)]), {}, static_cast<std::size_t>(py::len(dates))};
  auto positions = bridge::Contiguous<std::int64_t>::ensure(dates.attr("get_indexer")(frame[py::str(col_ds)]));
  const auto view = bridge::span_of(positions);
  rows.date.assign(view.begin(), view.end());
  return rows;
}

// The cell of row r on a grid of nodes x dates, node after node; -1 off the grid.
std::int64_t cell_of(const GridRows& rows, std::size_t r) {
  if (rows.node[r] < 0 || rows.date[r] < 0) return -1;
  // With 12 dates, node 2 and date 3 give cell 2 * 12 + 3 = 27.
  return rows.node[r] * static_cast<std::int64_t>(rows.dates) + rows.date[r];
}

// Carries levels from nodes over to the rows of a frame; a row whose node isn't in S keeps -1.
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
  // Bounds of 80 and 120 give 20.
  for (std::size_t r = 0; r < half.size(); ++r) half[r] = (upper[r] - lower[r]) / 2.0;
  return half;
}

void set_column(py::object& frame, const std::string& name, std::vector<double>&& values) {
  frame[py::str(name)] = bridge::to_array(std::move(values));
}

}  // namespace

void keep_nonnegative(const ReconciledFrames& frames, py::object& reconciled, const std::string& column) {
  std::vector<double> values = values_of(reconciled, column);
  // Most of the work is skipped when nothing is negative. A missing value compares false and so
  // doesn't count as negative.
  if (std::none_of(values.begin(), values.end(), [](double v) { return v < 0.0; })) return;
  const py::object& S = frames.S;
  const auto nodes = static_cast<std::size_t>(py::len(S.attr("index")));
  const auto bottoms = static_cast<std::size_t>(py::len(S.attr("columns")));
  // Each node's bottom series, -1 for the others.
  std::vector<std::int64_t> bottom_of(nodes, -1);
  // The columns of S are the bottom series, and each also has a row of its own in S; this finds
  // that row.
  const auto bottom_rows = node_rows(S, S.attr("columns"));
  for (std::size_t j = 0; j < bottoms; ++j)
    if (bottom_rows[j] >= 0) bottom_of[static_cast<std::size_t>(bottom_rows[j])] = static_cast<std::int64_t>(j);

  const GridRows rows = grid_rows(S, reconciled, sorted_dates(reconciled));
  const std::size_t periods = rows.dates;
  // Bottom series by date, in the column order of S. A cell without a forecast row stays missing.
  std::vector<double> bottom_values(bottoms * periods, bridge::missing_number);
  bool negative = false;
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (cell_of(rows, r) < 0) continue;
    const auto j = bottom_of[static_cast<std::size_t>(rows.node[r])];
    if (j < 0) continue;
    bottom_values[static_cast<std::size_t>(j) * periods + static_cast<std::size_t>(rows.date[r])] = values[r];
    negative = negative || values[r] < 0.0;
  }
  // Only a negative bottom value leads to new sums; otherwise the column is left as it is.
  if (!negative) return;
  // The aggregates are built again from the bottom values, so the values of all nodes on the grid
  // are replaced and not just the negative ones.
  const auto sums = nonnegative_node_sums(S, bottom_values, periods);
  for (std::size_t r = 0; r < values.size(); ++r)
    if (const auto cell = cell_of(rows, r); cell >= 0) values[r] = sums[static_cast<std::size_t>(cell)];
  set_column(reconciled, column, std::move(values));
}

void add_calibrated_interval(const ReconciledFrames& frames, py::object& reconciled, const std::string& column,
                             const py::object& insample, const py::object& insample_reconciled) {
  std::vector<std::string> names;
  const auto levels = node_levels(frames, names);

  // The in-sample cells: actual value against reconciled forecast, by node and date.
  const py::object dates = sorted_dates(insample);
  // Both grids use the dates of `insample`, so the same cell number means the same node and date
  // in each. Reconciled rows on other dates fall off the grid.
  const GridRows fitted_rows = grid_rows(frames.S, insample_reconciled, dates);
  const GridRows actual_rows = grid_rows(frames.S, insample, dates);
  std::vector<double> fitted_cells(static_cast<std::size_t>(py::len(frames.S.attr("index"))) * fitted_rows.dates,
                                   bridge::missing_number);
  const auto fitted = values_of(insample_reconciled, column);
  for (std::size_t r = 0; r < fitted.size(); ++r)
    if (const auto cell = cell_of(fitted_rows, r); cell >= 0) fitted_cells[static_cast<std::size_t>(cell)] = fitted[r];
  std::vector<double> residual = values_of(insample, col_y);
  for (std::size_t r = 0; r < residual.size(); ++r) {
    const auto cell = cell_of(actual_rows, r);
    // An actual value of 120 against a forecast of 110 leaves 10. Where no forecast filled the
    // cell, the missing number carries through the subtraction.
    residual[r] = cell < 0 ? bridge::missing_number : residual[r] - fitted_cells[static_cast<std::size_t>(cell)];
  }
  // Levels, residuals and half widths are all in the row order of `insample` and must stay
  // aligned. The result has one factor for each level, missing where none could be found.
  auto factors = core::interval_factors(row_levels(levels, actual_rows.node), names.size(), residual,
                                        half_widths(insample, frames.model), interval_share);
  // Never narrower than the base interval: an in-sample part the base models forecast
  // well says nothing of a horizon they may miss.
  for (auto& factor : factors)
    if (!std::isnan(factor)) factor = std::max(factor, 1.0);

  const auto future_levels = row_levels(levels, node_rows(frames.S, reconciled[py::str(col_unique_id)]));
  // Marks the levels that occur in the forecasts, so that a level without a factor is reported
  // only if it matters to this table.
  std::vector<bool> used(names.size(), false);
  for (auto level : future_levels)
    if (level >= 0) used[static_cast<std::size_t>(level)] = true;
  for (std::size_t g = 0; g < names.size(); ++g)
    if (used[g] && std::isnan(factors[g])) bridge::log_warning(module_name, bridge::fill(line_no_calibration, {names[g]}));

  const auto mean = values_of(reconciled, column);
  // scaled_bounds writes into these two vectors, so they get their full length beforehand.
  std::vector<double> lower(mean.size()), upper(mean.size());
  core::scaled_bounds(mean, half_widths(reconciled, frames.model), future_levels, factors, lower, upper);
  // frames.model names the base bounds that are read, `column` the bounds that are written.
  set_column(reconciled, column + suffix_lower, std::move(lower));
  set_column(reconciled, column + suffix_upper, std::move(upper));
}

}  // namespace vesmira::models
