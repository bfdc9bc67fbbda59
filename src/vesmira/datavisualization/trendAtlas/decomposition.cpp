// The additive decomposition: a Prophet model with the library's defaults fitted
// to the complete rows of the series, its in-sample trend and weekly component by
// date, and the library's chart of the components.
#include "methods.hpp"
#include "texts.hpp"

namespace trend_atlas {
namespace {

// The model's input: `ds` and `y` of the complete rows, in their order and with
// their row labels. Zone-aware dates are taken at their wall-clock time, which the
// model reads (it refuses zones).
py::object model_input(py::module_& m, const Bound& b) {
  py::object rows = b.df.attr("dropna")();
  py::object dates = rows[b.data];
  if (py::isinstance(dates.attr("dtype"), m.attr("pd").attr("DatetimeTZDtype")))
    dates = dates.attr("dt").attr("tz_localize")(py::none());
  py::dict columns;
  columns[col_ds] = dates;
  columns[col_y] = rows[b.target];
  return m.attr("pd").attr("DataFrame")(columns);
}

}  // namespace

py::object additive_decomposition(py::module_& m, py::object self) {
  const Bound b(self);
  py::object input = model_input(m, b);
  py::object model = m.attr("Prophet")();
  model.attr("fit")(input);
  py::list only_dates;
  only_dates.append(col_ds);
  py::object forecast = model.attr("predict")(input[only_dates]);
  py::object chart = m.attr("plot_components_plotly")(model, forecast);
  forecast = forecast.attr("set_index")(col_ds);
  py::object weekly = py::none();
  // Models without a weekly component (weekly or monthly series, short series) have no column.
  try {
    weekly = forecast[py::str(col_weekly)];
  } catch (py::error_already_set& missing) {
    if (!missing.matches(PyExc_Exception)) throw;
  }
  return py::make_tuple(forecast[py::str(col_trend)], weekly, chart);
}

}  // namespace trend_atlas
