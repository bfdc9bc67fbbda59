// The scores of every series of an actual-values table against a forecast table in
// one pass of the core: each row what `EvaluateModel.make_evaluation` gives for the
// rows of that series (its date and value columns, the forecasts' date, point and
// bound columns), without the info line.
#include <pybind11/numpy.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "score_table.hpp"
#include "vesmira/core/scoring.hpp"

namespace score_sheet {
namespace {

namespace core = vesmira::core;

constexpr const char* msg_not_finite = "Input contains infinity or a value too large for dtype('float64').";
constexpr const char* msg_single_pair = "R^2 score is not well-defined with less than two samples.";

// The series labels of a frame: its column `label`, else its index level `label`.
py::object identifiers(const py::object& frame, const py::object& label) {
  if (bridge::has_column(frame, label)) return bridge::column(frame, label, column_check_func);
  py::object index = frame.attr("index");
  if (py::list(index.attr("names")).contains(label)) return index.attr("get_level_values")(label);
  throw bridge::ColumnNotFound(column_check_func, label, frame);
}

// A number column of the forecasts, or nothing when the frame lacks it.
std::optional<py::array_t<double>> numbers_if_present(const py::object& frame, const py::object& name) {
  if (!bridge::has_column(frame, name)) return std::nullopt;
  return bridge::number_values(bridge::column(frame, name, column_check_func));
}

// The dates of a frame's column `name`; a frame without rows has none, whatever the
// type of its empty column.
bridge::Contiguous<std::int64_t> dates_of(const py::object& frame, const py::object& name) {
  if (py::len(frame) == 0) return bridge::Contiguous<std::int64_t>(0);
  return bridge::date_values(bridge::column(frame, name, column_check_func), bridge::text_of(name));
}

}  // namespace

py::object make_evaluations(py::module_& m, py::object real, py::object pred, py::str true_id_column,
                            py::str pred_id_column, py::str date_true, py::str date_pred, py::str y_true,
                            py::str y_pred, py::str upper_95, py::str lower_95) {
  for (const auto& [frame, name] : {std::pair{real, date_true}, {pred, date_pred}, {real, y_true}, {pred, y_pred}})
    bridge::require_column(frame, name, column_check_func);

  // Series of the actual values first, then those known only from the forecasts.
  bridge::Factorized real_ids = bridge::factorize(identifiers(real, true_id_column));
  bridge::Factorized pred_ids = bridge::factorize(identifiers(pred, pred_id_column));
  bridge::order_by_appearance(real_ids);
  bridge::order_by_appearance(pred_ids);
  py::list series = real_ids.uniques;
  py::dict series_at;
  for (std::size_t s = 0; s < py::len(series); ++s) series_at[series[s]] = py::int_(s);
  std::vector<std::int32_t> pred_series_of(pred_ids.uniques.size());
  for (std::size_t k = 0; k < pred_ids.uniques.size(); ++k) {
    py::object id = pred_ids.uniques[k];
    if (!series_at.contains(id)) {
      series_at[id] = py::int_(py::len(series));
      series.append(id);
    }
    pred_series_of[k] = series_at[id].cast<std::int32_t>();
  }
  std::vector<std::int32_t> pred_codes(pred_ids.codes);
  for (std::int32_t& code : pred_codes)
    if (code >= 0) code = pred_series_of[static_cast<std::size_t>(code)];

  const auto real_dates = dates_of(real, date_true), pred_dates = dates_of(pred, date_pred);
  const auto actual = bridge::number_values(bridge::column(real, y_true, column_check_func));
  const auto forecast = bridge::number_values(bridge::column(pred, y_pred, column_check_func));
  // Missing bound columns fail where a series reads them: when it has common dates.
  const auto lower = numbers_if_present(pred, lower_95), upper = numbers_if_present(pred, upper_95);
  const bool bounds = lower.has_value() && upper.has_value();
  const std::vector<double> no_bounds(bounds ? 0 : static_cast<std::size_t>(forecast.size()), 0.0);

  core::ScoringInput input;
  input.series_count = py::len(series);
  input.actual_series = real_ids.codes;
  input.actual_dates = bridge::span_of(real_dates);
  input.actual = bridge::span_of(actual);
  input.forecast_series = pred_codes;
  input.forecast_dates = bridge::span_of(pred_dates);
  input.forecast = bridge::span_of(forecast);
  input.lower = bounds ? bridge::span_of(*lower) : std::span<const double>(no_bounds);
  input.upper = bounds ? bridge::span_of(*upper) : std::span<const double>(no_bounds);
  std::vector<core::SeriesScore> scores;
  {
    py::gil_scoped_release release;
    scores = core::score_series(input);
  }

  // The series in order, as one make_evaluation call after another would meet them.
  ScoreColumns rows;
  py::object warn = py::module_::import("warnings").attr("warn");
  py::object undefined = py::module_::import("sklearn.exceptions").attr("UndefinedMetricWarning");
  for (std::size_t s = 0; s < scores.size(); ++s) {
    const core::SeriesScore& score = scores[s];
    const std::string id = bridge::text_of(series[s]);
    switch (score.outcome) {
      case core::SeriesScore::Outcome::no_common_date:
        bridge::log_warning(module_name, bridge::fill(line_empty, {id}));
        break;
      case core::SeriesScore::Outcome::repeated_date:
        refuse_repeated_date(score.actual_side, id, score.date);
      case core::SeriesScore::Outcome::not_finite:
        throw py::value_error(msg_not_finite);
      case core::SeriesScore::Outcome::scored:
        if (!bounds)
          bridge::raise(py::module_::import("builtins").attr("KeyError")(lower.has_value() ? upper_95 : lower_95));
        if (score.pairs == 1) warn(msg_single_pair, undefined);
        break;
    }
    rows.ids.append(py::str(id));
    rows.mae.push_back(score.mae);
    rows.mape.push_back(score.mape);
    rows.rmse.push_back(score.rmse);
    rows.mse.push_back(score.mse);
    rows.r2.push_back(score.r2);
    rows.coverage.push_back(score.coverage);
  }
  return score_table(m, std::move(rows));
}

}  // namespace score_sheet
