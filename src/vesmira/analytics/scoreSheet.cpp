// Forecast scoring: error metrics and interval coverage of one series, over the
// dates for which actual values and forecasts are both known; the core pairs them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/runtime.hpp"
#include "bridge/scope.hpp"
#include "bridge/values.hpp"
#include "scoreSheet/score_table.hpp"
#include "vesmira/core/evaluation.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

using namespace score_sheet;

constexpr const char* class_name = "EvaluateModel";
constexpr const char* msg_unaligned = "Can only compare identically-labeled Series objects";
constexpr const char* line_evaluating = "Evaluating results for {}";

// The six column names, in declaration order.
constexpr const char* column_attributes[] = {"date_true", "date_pred", "y_true", "y_pred", "upper_95", "lower_95"};

constexpr double missing = bridge::missing_number;

void require_column(const py::object& frame, const py::object& name) {
  bridge::require_column(frame, name, column_check_func);
}

double metric(const py::object& result) { return vesmira::core::round_to_cents(py::float_(result)); }

// One row of the score table, labelled 0.
py::object score_row(py::module_& m, const py::object& id, double mae, double mape, double rmse, double mse,
                     double r2, double coverage) {
  ScoreColumns row;
  row.ids.append(id);
  row.mae = {mae};
  row.mape = {mape};
  row.rmse = {rmse};
  row.mse = {mse};
  row.r2 = {r2};
  row.coverage = {coverage};
  return score_table(m, std::move(row), py::make_tuple(0));
}

// The root mean squared error through the call the metrics library documents,
// with its deprecation notice for `squared` kept out of the user's output.
py::object root_mean_squared(py::module_& m, const py::object& t, const py::object& p) {
  bridge::IgnoredWarnings quiet(py::module_::import("builtins").attr("FutureWarning"));
  return m.attr("mean_squared_error")(t, p, py::arg("squared") = false);
}

// A column read by the scoring, as the frame's own lookup finds it: a KeyError for a
// label it lacks, a clear error for a label that names several columns.
py::object value_column(const py::object& frame, const py::object& name) {
  if (!bridge::has_column(frame, name)) bridge::raise(py::module_::import("builtins").attr("KeyError")(name));
  return bridge::column(frame, name, column_check_func);
}

// The same for a cleaned frame, whose date column has become its row labels.
py::object cleaned_column(const py::object& frame, const py::object& name, const py::object& date_column) {
  if (name.equal(date_column)) bridge::raise(py::module_::import("builtins").attr("KeyError")(name));
  return value_column(frame, name);
}

// A frame cleaned: its rows without a missing value in any column but the date
// column (positions in the frame), with their dates by the package's date rule.
struct Cleaned {
  std::vector<py::ssize_t> rows;
  std::vector<std::int64_t> dates;
};

Cleaned clean(const py::object& frame, const py::object& date_column) {
  const auto ns =
      bridge::date_values(bridge::column(frame, date_column, column_check_func), bridge::text_of(date_column));
  const auto dates = bridge::span_of(ns);
  Cleaned kept;
  kept.rows = bridge::complete_rows(frame, frame.attr("columns").attr("get_loc")(date_column).cast<py::ssize_t>());
  for (const py::ssize_t row : kept.rows) kept.dates.push_back(dates[static_cast<std::size_t>(row)]);
  return kept;
}

// The cleaned rows of both frames paired by date (positions into `Cleaned`).
vesmira::core::DatePairs pair_rows(const Cleaned& real, const Cleaned& pred, const std::string& id) {
  try {
    return vesmira::core::pair_by_date(real.dates, pred.dates);
  } catch (const vesmira::core::RepeatedDate& repeated) {
    refuse_repeated_date(repeated.side() == vesmira::core::RepeatedDate::Side::actual, id, repeated.date());
  }
}

// The frame's row positions of the cleaned rows `at`, in their order.
std::vector<py::ssize_t> rows_of(const Cleaned& kept, const std::vector<std::size_t>& at) {
  std::vector<py::ssize_t> rows;
  rows.reserve(at.size());
  for (const std::size_t k : at) rows.push_back(kept.rows[k]);
  return rows;
}

py::array_t<py::ssize_t> positions(const std::vector<py::ssize_t>& rows) {
  return bridge::to_array(std::vector<py::ssize_t>(rows));
}

// The values of a column at the row positions `rows`, in their order, with the
// column's own type (the metric functions judge them).
py::object values_at(const py::object& column, const std::vector<py::ssize_t>& rows) {
  return column.attr("to_numpy")().attr("take")(positions(rows));
}

// The numbers of a column at the row positions `rows`, in their order.
std::vector<double> numbers_at(const py::object& column, const std::vector<py::ssize_t>& rows) {
  const auto numbers = bridge::number_values(column);
  const auto all = bridge::span_of(numbers);
  std::vector<double> picked;
  picked.reserve(rows.size());
  for (const py::ssize_t row : rows) picked.push_back(all[static_cast<std::size_t>(row)]);
  return picked;
}

// A cleaned frame reduced to the paired rows `at`, as the coverage method receives
// it: its dates as row labels, the other columns as they are.
py::object reduced(py::module_& m, const py::object& frame, const py::object& date_column, const Cleaned& kept,
                   const std::vector<std::size_t>& at) {
  std::vector<std::int64_t> dates;
  for (const std::size_t k : at) dates.push_back(kept.dates[k]);
  py::object labels = m.attr("pd").attr("DatetimeIndex")(bridge::as_datetime64(bridge::to_array(std::move(dates))),
                                                        py::arg("name") = date_column);
  py::object taken = frame.attr("iloc")[positions(rows_of(kept, at))].attr("drop")(py::arg("columns") = date_column);
  return taken.attr("set_axis")(labels, py::arg("axis") = 0);
}

// The five metrics of the pairs (t, p), in their order, each rounded.
struct Metrics {
  double mae, mape, rmse, mse, r2;
};

Metrics metrics_of(py::module_& m, const py::object& t, const py::object& p) {
  Metrics out{};
  out.mae = metric(m.attr("mean_absolute_error")(t, p));
  out.mape = metric(m.attr("mean_absolute_percentage_error")(t, p));
  out.rmse = metric(root_mean_squared(m, t, p));
  out.mse = metric(m.attr("mean_squared_error")(t, p));
  out.r2 = metric(m.attr("r2_score")(t, p));
  return out;
}

// This class's `forecast_coverage`, set when the module is loaded and kept for the
// life of the process.
PyObject* own_forecast_coverage = nullptr;

// Whether the instance scores coverage with this class's own `forecast_coverage`.
bool own_coverage(const py::object& self) {
  if (py::type::handle_of(self).attr("forecast_coverage").ptr() != own_forecast_coverage) return false;
  py::object state = py::getattr(self, "__dict__", py::none());
  return state.is_none() || !py::dict(state).contains("forecast_coverage");
}

py::object make_evaluation(py::module_& m, py::object self, py::object df_real, py::object df_pred, py::str id,
                           py::object verbose) {
  const std::string id_text = id.cast<std::string>();
  py::object date_true = self.attr("date_true"), date_pred = self.attr("date_pred");
  py::object y_true = self.attr("y_true"), y_pred = self.attr("y_pred");
  require_column(df_real, date_true);
  require_column(df_pred, date_pred);
  require_column(df_real, y_true);
  require_column(df_pred, y_pred);
  if (bridge::truth(verbose)) bridge::log_info(module_name, bridge::fill(line_evaluating, {id_text}));

  const Cleaned real = clean(df_real, date_true), pred = clean(df_pred, date_pred);
  const auto pairs = pair_rows(real, pred, id_text);
  if (pairs.actual.empty()) {
    bridge::log_warning(module_name, bridge::fill(line_empty, {id_text}));
    return score_row(m, id, missing, missing, missing, missing, missing, missing);
  }
  const auto real_rows = rows_of(real, pairs.actual), pred_rows = rows_of(pred, pairs.forecast);
  py::object actual = cleaned_column(df_real, y_true, date_true);
  const Metrics scores = metrics_of(m, values_at(actual, real_rows),
                                    values_at(cleaned_column(df_pred, y_pred, date_pred), pred_rows));
  double coverage = missing;
  if (own_coverage(self)) {
    py::object upper = self.attr("upper_95"), lower = self.attr("lower_95");
    const auto t = numbers_at(actual, real_rows);
    const auto low = numbers_at(cleaned_column(df_pred, lower, date_pred), pred_rows);
    const auto high = numbers_at(cleaned_column(df_pred, upper, date_pred), pred_rows);
    coverage = vesmira::core::coverage_percentage(t, low, high);
  } else {
    coverage = self.attr("forecast_coverage")(py::arg("df_real") = reduced(m, df_real, date_true, real, pairs.actual),
                                              py::arg("df_pred") = reduced(m, df_pred, date_pred, pred, pairs.forecast))
                   .cast<double>();
  }
  return score_row(m, id, scores.mae, scores.mape, scores.rmse, scores.mse, scores.r2, coverage);
}

py::object forecast_coverage(py::object self, py::object df_real, py::object df_pred) {
  py::object actual = value_column(df_real, self.attr("y_true"));
  py::object lower = value_column(df_pred, self.attr("lower_95"));
  py::object upper = value_column(df_pred, self.attr("upper_95"));
  py::object labels = actual.attr("index");
  if (!labels.attr("equals")(lower.attr("index")).cast<bool>() ||
      !labels.attr("equals")(upper.attr("index")).cast<bool>())
    throw py::value_error(msg_unaligned);
  const auto t = bridge::number_values(actual), lo = bridge::number_values(lower), up = bridge::number_values(upper);
  return py::float_(vesmira::core::coverage_percentage(bridge::span_of(t), bridge::span_of(lo), bridge::span_of(up)));
}

}  // namespace

PYBIND11_MODULE(scoreSheet, m) {
  bridge::import_names(m, "vesmira.utility.resources", {"get_module_and_function", "logger"});
  m.attr("check_not_isinstance") = py::module_::import("vesmira.utility.guard_rules").attr("check_not_isinstance");
  m.attr("ColumnNotFound") = py::module_::import("vesmira.utility.exceptions").attr("ColumnNotFound");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("np") = py::module_::import("numpy");
  auto metrics = py::module_::import("sklearn.metrics");
  for (const char* name : {"mean_absolute_error", "mean_absolute_percentage_error", "mean_squared_error", "r2_score"})
    m.attr(name) = metrics.attr(name);

  std::vector<bridge::Param> init_params{arg("self")};
  for (const char* name : column_attributes) init_params.push_back(arg(name, "str", Exact::text));

  bridge::ClassBuilder evaluate(m, class_name);
  evaluate.doc("Scores the forecasts of one series against its actual values: one row of the score table.")
      .method({.name = "__init__", .doc = "The column names: dates, actual values and forecasts of the two tables, and the bounds of the "
                      "95% interval.",
               .params = init_params},
              [](py::module_& m, py::object self, py::str date_true, py::str date_pred, py::str y_true,
                 py::str y_pred, py::str upper_95, py::str lower_95) {
                // In the order of column_attributes, as the signature declares them.
                const py::str values[] = {date_true, date_pred, y_true, y_pred, upper_95, lower_95};
                py::object text_type = py::module_::import("builtins").attr("str");
                for (const auto& value : values)
                  m.attr("check_not_isinstance")(py::arg("obj") = value, py::arg("data_type") = text_type,
                                                 py::arg("func") = bridge::caller_name(module_name, "__init__"));
                std::size_t at = 0;
                for (const char* name : column_attributes) self.attr(name) = values[at++];
              })
      .method({.name = "make_evaluation",
               .doc = "Scores the rows of series `id_pred` of the actual values `df_real` against the forecasts "
                      "`df_pred`, over their common dates. Returns a one-row DataFrame: id_pred, MAE, MAPE, RMSE, "
                      "MSE, R2 (two decimals) and Percentage Coverage (0 to 100). Raises ColumnNotFound for a missing "
                      "column.",
               .params = {arg("self"), arg("df_real"), arg("df_pred"), arg("id_pred", "str", Exact::text),
                          arg("verbose", py::bool_(true), "bool")}},
              make_evaluation)
      .method({.name = "forecast_coverage", .doc = "The share of the common dates whose actual value lies within the 95% interval, 0 to 100. "
                      "Returns a float.",
               .params = {arg("self"), arg("df_real"), arg("df_pred")}, .returns = "float"},
              forecast_coverage);
  py::object built = evaluate.build();
  own_forecast_coverage = py::object(built.attr("__dict__")["forecast_coverage"]).release().ptr();
  m.attr(class_name) = built;

  std::vector<bridge::Param> table_params{arg("df_real", "pd.DataFrame"), arg("df_pred", "pd.DataFrame"),
                                          arg("true_ids", py::str("unique_id"), "str", Exact::text),
                                          arg("pred_ids", py::str("id_pred"), "str", Exact::text)};
  const std::pair<const char*, const char*> table_columns[] = {
      {"date_true", "ds"},        {"date_pred", "timestamp"},     {"y_true", "y"},
      {"y_pred", "pred_mean"},    {"upper_95", "pi_upper_95"},    {"lower_95", "pi_lower_95"}};
  for (const auto& [name, default_name] : table_columns)
    table_params.push_back(arg(name, py::str(default_name), "str", Exact::text));
  bridge::ModuleBuilder(m).function(
      {.name = "make_evaluations",
       .doc = "The score table of every series of an actual-values table against a forecast table: per series "
              "the row make_evaluation gives for its rows (without the info line), series of the actual values "
              "first, in order of appearance.",
       .params = std::move(table_params),
       .returns = "pd.DataFrame"},
      make_evaluations);
}
