// The score table, built from its columns.
#include "score_table.hpp"

#include <pybind11/numpy.h>

#include <utility>

#include "bridge/frames.hpp"
#include "bridge/values.hpp"

namespace score_sheet {

// Turns a finished set of score columns into one DataFrame and raises the ValueError for a date
// that occurs twice. The number vectors are moved into arrays, so the caller's `rows` is spent
// after the call. Column order is the order of insertion into `data`: the ids, then the metrics as
// listed.
py::object score_table(py::module_& m, ScoreColumns&& rows, py::object index) {
  py::dict data;
  // Without the object dtype, numpy would give an empty id list a float64 column.
  data[col_id] = m.attr("np").attr("array")(rows.ids, py::arg("dtype") = "object");
  std::pair<const char*, std::vector<double>*> metrics[] = {{col_mae, &rows.mae},   {col_mape, &rows.mape},
                                                             {col_rmse, &rows.rmse}, {col_mse, &rows.mse},
                                                             {col_r2, &rows.r2},     {col_coverage, &rows.coverage}};
  // Typed arrays, which the frame takes as they are (float64 also without rows).
  for (auto& [name, values] : metrics) data[name] = bridge::to_array(std::move(*values));
  if (index.is_none()) return m.attr("pd").attr("DataFrame")(data);
  return m.attr("pd").attr("DataFrame")(data, py::arg("index") = index);
}

void refuse_repeated_date(bool actual_side, const std::string& id, std::int64_t date) {
  throw py::value_error(
      bridge::fill(msg_repeated, {actual_side ? side_actual : side_forecast, id, bridge::date_text(date)}));
}

}  // namespace score_sheet
