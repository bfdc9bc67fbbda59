#pragma once
// What the scoring shares: its texts, the score table and the scoring of whole
// tables.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/function.hpp"

namespace score_sheet {
namespace py = pybind11;

inline constexpr const char* module_name = "vesmira.analytics.scoreSheet";
inline constexpr const char* column_check_func = "evaluations";

inline constexpr const char* line_empty =
    "Length of intersection between Predictions and Ground Truth Datasets for {} is Null. Probably one of the two "
    "Datasets has not available data (all NaN).";
inline constexpr const char* msg_repeated =
    "Repeated dates in the {} of {}: the date {} occurs more than once; score one series at a time, each date once.";
inline constexpr const char* side_actual = "actual values";
inline constexpr const char* side_forecast = "forecasts";

inline constexpr const char* col_id = "id_pred";
inline constexpr const char* col_mae = "MAE";
inline constexpr const char* col_mape = "MAPE";
inline constexpr const char* col_rmse = "RMSE";
inline constexpr const char* col_mse = "MSE";
inline constexpr const char* col_r2 = "R2";
inline constexpr const char* col_coverage = "Percentage Coverage";

// The columns of a score table: one id and six numbers per row.
struct ScoreColumns {
  py::list ids;
  std::vector<double> mae, mape, rmse, mse, r2, coverage;
};

// The score table of the rows (its columns in their order); `index` the row labels
// (none: 0, 1, 2, ...).
py::object score_table(py::module_& m, ScoreColumns&& rows, py::object index = py::none());

// The error of a date that one side of a series holds twice.
[[noreturn]] void refuse_repeated_date(bool actual_side, const std::string& id, std::int64_t date);

// Scores every series of an actual-values table against a forecast table (the
// arguments of the module function, in order).
py::object make_evaluations(py::module_& m, py::object df_real, py::object df_pred, py::str true_ids,
                            py::str pred_ids, py::str date_true, py::str date_pred, py::str y_true, py::str y_pred,
                            py::str upper_95, py::str lower_95);

}  // namespace score_sheet
