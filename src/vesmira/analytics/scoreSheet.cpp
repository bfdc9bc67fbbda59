// Forecast scoring: error metrics and interval coverage of one series, over the
// dates for which actual values and forecasts are both known.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <limits>
#include <span>
#include <string>

#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "vesmira/core/evaluation.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

constexpr const char* module_name = "vesmira.analytics.scoreSheet";
constexpr const char* class_name = "EvaluateModel";
constexpr const char* column_check_func = "evaluations";

constexpr const char* line_evaluating = "Evaluating results for ";
constexpr const char* line_empty_head = "Length of intersection between Predictions and Ground Truth Datasets for ";
constexpr const char* line_empty_tail =
    " is Null. Probably one of the two Datasets has not available data (all NaN).";
constexpr const char* msg_repeated_head = "Repeated dates in the ";
constexpr const char* msg_repeated_tail = ": score one series at a time, each date once.";
constexpr const char* msg_unaligned = "Can only compare identically-labeled Series objects";

constexpr const char* col_id = "id_pred";
constexpr const char* col_mae = "MAE";
constexpr const char* col_mape = "MAPE";
constexpr const char* col_rmse = "RMSE";
constexpr const char* col_mse = "MSE";
constexpr const char* col_r2 = "R2";
constexpr const char* col_coverage = "Percentage Coverage";

// The six column names, in declaration order.
constexpr const char* column_attributes[] = {"date_true", "date_pred", "y_true", "y_pred", "upper_95", "lower_95"};

constexpr double missing = std::numeric_limits<double>::quiet_NaN();

bool has_column(const py::object& frame, const py::object& name) {
  const int holds = PySequence_Contains(frame.attr("columns").ptr(), name.ptr());
  if (holds < 0) throw py::error_already_set();
  return holds == 1;
}

void require_column(py::module_& m, const py::object& frame, const py::object& name) {
  if (!has_column(frame, name))
    bridge::raise(m.attr("ColumnNotFound")(py::arg("func") = column_check_func, py::arg("column") = name,
                                           py::arg("data") = frame));
}

// Row labels = the date column; rows with a missing value in any other column dropped.
py::object cleaned(const py::object& frame, const py::object& date_column) {
  return frame.attr("set_index")(date_column).attr("dropna")();
}

py::array_t<double> as_doubles(py::module_& m, const py::object& column) {
  return column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = m.attr("np").attr("nan"));
}

std::span<const double> view(const py::array_t<double>& values) {
  return {values.data(), static_cast<std::size_t>(values.size())};
}

double metric(const py::object& result) { return vesmira::core::round_to_cents(py::float_(result)); }

py::object score_row(py::module_& m, const py::object& id, double mae, double mape, double rmse, double mse,
                     double r2, double coverage) {
  py::dict data;
  data[col_id] = py::make_tuple(id);
  data[col_mae] = py::make_tuple(mae);
  data[col_mape] = py::make_tuple(mape);
  data[col_rmse] = py::make_tuple(rmse);
  data[col_mse] = py::make_tuple(mse);
  data[col_r2] = py::make_tuple(r2);
  data[col_coverage] = py::make_tuple(coverage);
  return m.attr("pd").attr("DataFrame")(data, py::arg("index") = py::make_tuple(0));
}

// The root mean squared error through the call the metrics library documents,
// with its deprecation notice for `squared` kept out of the user's output.
py::object root_mean_squared(py::module_& m, const py::object& t, const py::object& p) {
  py::object warnings = py::module_::import("warnings");
  py::object guard = warnings.attr("catch_warnings")();
  guard.attr("__enter__")();
  try {
    warnings.attr("simplefilter")("ignore", py::module_::import("builtins").attr("FutureWarning"));
    py::object result = m.attr("mean_squared_error")(t, p, py::arg("squared") = false);
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
  } catch (...) {
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    throw;
  }
}

void refuse_repeated_dates(const py::object& labels, const char* which, const std::string& id) {
  if (!labels.attr("is_unique").cast<bool>())
    throw py::value_error(std::string(msg_repeated_head) + which + " of " + id + msg_repeated_tail);
}

py::object make_evaluation(py::module_& m, const bridge::Arguments& a) {
  py::object self = a["self"], df_real = a["df_real"], df_pred = a["df_pred"], id = a["id_pred"];
  const std::string id_text = a.text("id_pred");
  py::object date_true = self.attr("date_true"), date_pred = self.attr("date_pred");
  py::object y_true = self.attr("y_true"), y_pred = self.attr("y_pred");
  require_column(m, df_real, date_true);
  require_column(m, df_pred, date_pred);
  require_column(m, df_real, y_true);
  require_column(m, df_pred, y_pred);
  if (a.truth("verbose")) bridge::log_info(module_name, line_evaluating + id_text);

  py::object real = cleaned(df_real, date_true);
  py::object pred = cleaned(df_pred, date_pred);
  py::object real_labels = real.attr("index"), pred_labels = pred.attr("index");
  py::object real_common = real_labels[real_labels.attr("isin")(pred_labels)];
  py::object common = real_common.attr("unique")();
  if (py::len(common) == 0) {
    bridge::log_warning(module_name, line_empty_head + id_text + line_empty_tail);
    return score_row(m, id, missing, missing, missing, missing, missing, missing);
  }
  // Each common date must pair one actual value with one forecast.
  refuse_repeated_dates(real_common, "actual values", id_text);
  refuse_repeated_dates(pred_labels[pred_labels.attr("isin")(common)], "forecasts", id_text);

  py::object real_common_rows = real.attr("loc")[common];
  py::object pred_common_rows = pred.attr("loc")[common];
  py::object t = real_common_rows[y_true], p = pred_common_rows[y_pred];
  const double mae = metric(m.attr("mean_absolute_error")(t, p));
  const double mape = metric(m.attr("mean_absolute_percentage_error")(t, p));
  const double rmse = metric(root_mean_squared(m, t, p));
  const double mse = metric(m.attr("mean_squared_error")(t, p));
  const double r2 = metric(m.attr("r2_score")(t, p));
  const double coverage =
      self.attr("forecast_coverage")(py::arg("df_real") = real_common_rows, py::arg("df_pred") = pred_common_rows)
          .cast<double>();
  return score_row(m, id, mae, mape, rmse, mse, r2, coverage);
}

py::object forecast_coverage(py::module_& m, const bridge::Arguments& a) {
  py::object self = a["self"];
  py::object actual = a["df_real"][self.attr("y_true")];
  py::object lower = a["df_pred"][self.attr("lower_95")];
  py::object upper = a["df_pred"][self.attr("upper_95")];
  py::object labels = actual.attr("index");
  if (!labels.attr("equals")(lower.attr("index")).cast<bool>() ||
      !labels.attr("equals")(upper.attr("index")).cast<bool>())
    throw py::value_error(msg_unaligned);
  const auto t = as_doubles(m, actual), lo = as_doubles(m, lower), up = as_doubles(m, upper);
  return py::float_(vesmira::core::coverage_percentage(view(t), view(lo), view(up)));
}

}  // namespace

PYBIND11_MODULE(scoreSheet, m) {
  auto resources = py::module_::import(bridge::resources_module);
  m.attr("get_module_and_function") = resources.attr("get_module_and_function");
  m.attr("logger") = resources.attr("logger");
  m.attr("check_not_isinstance") = py::module_::import("vesmira.utility.guard_rules").attr("check_not_isinstance");
  m.attr("ColumnNotFound") = py::module_::import("vesmira.utility.exceptions").attr("ColumnNotFound");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("np") = py::module_::import("numpy");
  auto metrics = py::module_::import("sklearn.metrics");
  for (const char* name : {"mean_absolute_error", "mean_absolute_percentage_error", "mean_squared_error", "r2_score"})
    m.attr(name) = metrics.attr(name);

  std::vector<bridge::Param> init_params{arg("self")};
  for (const char* name : column_attributes) init_params.push_back(arg(name, "str", Exact::text));

  bridge::ClassBuilder evaluate(module_name, class_name);
  evaluate.doc("Scores the forecasts of one series against its actual values: one row of the score table.")
      .method({.name = "__init__", .params = init_params},
              [m](const bridge::Arguments& a) {
                py::object self = a["self"];
                py::object text_type = py::module_::import("builtins").attr("str");
                for (const char* name : column_attributes)
                  m.attr("check_not_isinstance")(py::arg("obj") = a[name], py::arg("data_type") = text_type,
                                                 py::arg("func") = bridge::caller_name(module_name, "__init__"));
                for (const char* name : column_attributes) self.attr(name) = a[name];
                return py::none();
              })
      .method({.name = "make_evaluation",
               .params = {arg("self"), arg("df_real"), arg("df_pred"), arg("id_pred", "str", Exact::text),
                          arg("verbose", py::bool_(true), "bool")}},
              [m](const bridge::Arguments& a) mutable { return make_evaluation(m, a); })
      .method({.name = "forecast_coverage", .params = {arg("self"), arg("df_real"), arg("df_pred")}, .returns = "float"},
              [m](const bridge::Arguments& a) mutable { return forecast_coverage(m, a); });
  m.attr(class_name) = evaluate.build();
}
