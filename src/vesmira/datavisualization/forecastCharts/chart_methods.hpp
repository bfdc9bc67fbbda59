#pragma once
// The pieces of the forecast-chart module: the hierarchy slice, the rows of each
// series, and the bodies of the chart methods.
#include <pybind11/pybind11.h>

#include "bridge/function.hpp"
#include "texts.hpp"
#include "vesmira/core/series_blocks.hpp"

namespace forecast_charts {
namespace py = pybind11;

// The column `name` of `frame`, as `frame[name]`; a repeated column label is refused.
py::object id_column(const py::object& frame, const py::object& name);

// The rows of every series of a table, found in one pass over its id column:
// `rows_of(id)` are the rows whose id equals `id`, in table order, with their own
// labels, as `frame[frame[column] == id]` gives them.
class SeriesRows {
 public:
  SeriesRows(py::object frame, const py::object& column);

  py::object rows_of(const py::object& id) const;
  // The distinct ids in order of first appearance, as the column's `unique()`.
  py::object ids() const { return ids_column_.attr("unique")(); }

 private:
  py::object frame_;
  py::object ids_column_;
  py::dict code_of_;
  vesmira::core::RowGroups groups_;
};

// The series a chart method draws: the one id when it is a non-empty text,
// otherwise every id of the table in order of first appearance.
py::object chosen_series(const py::object& id, const SeriesRows& rows);

// The chart template of the per-series and residual charts: the shared fonts, the
// title in gray at the left edge.
py::dict chart_template();

// A legend anchored at `yanchor`/`xanchor` and placed at (x, y) of the plotting area.
py::dict legend_at(const char* yanchor, double y, const char* xanchor, double x);

// The module function and the chart methods, each with the arguments it declares.
py::object obtain_dataset(py::object df, py::str gerarchia, py::str id_pred);
py::object plot_pred(py::module_& m, py::object self, py::object df_pred, py::object id_pred, py::object df_real,
                     py::object id_pred_real, py::object data_real, py::object target, py::object confidence_interval,
                     py::object vertical_line);
py::object plot_hierarchical(py::module_& m, py::object self, py::object df_pred, py::str gerarchia);
py::object plot_sum_hierarchy(py::module_& m, py::object self, py::object df_pred, py::str gerarchia);
py::object dist_residuals(py::module_& m, py::object self, py::object df_pred, py::object df_real,
                          py::str id_pred_real, py::str target, py::object id_pred);
py::object plot_residuals(py::module_& m, py::object self, py::object df_pred, py::object df_real,
                          py::str id_pred_real, py::str target, py::object id_pred);

}  // namespace forecast_charts
