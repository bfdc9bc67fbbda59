// Residual charts: a histogram of each series' residuals, and the quantile-quantile
// chart of one series' residuals against the normal distribution.
#include <optional>
#include <string>

#include "bridge/values.hpp"
#include "chart_methods.hpp"

namespace forecast_charts {
namespace {

// The forecast rows and the actual rows of one series, which residuals pair by row label.
struct SeriesPair {
  py::object forecast;
  py::object actual;
};

void require_unique_labels(const py::object& rows, const char* which, const py::object& id) {
  if (!rows.attr("index").attr("is_unique").cast<bool>())
    throw py::value_error(bridge::fill(msg_repeated_labels, {which, bridge::text_of(id)}));
}

SeriesPair pair_of(const SeriesRows& forecasts, const SeriesRows& actuals, const py::object& id) {
  SeriesPair pair{forecasts.rows_of(id), actuals.rows_of(id)};
  require_unique_labels(pair.forecast, msg_forecast_rows, id);
  require_unique_labels(pair.actual, msg_actual_rows, id);
  return pair;
}

}  // namespace

py::object dist_residuals(py::module_& m, py::object self, py::object df_pred, py::object df_real,
                          py::str id_pred_real, py::str target, py::object id_pred) {
  py::object mean = self.attr("pred_mean");
  const SeriesRows forecasts(df_pred, self.attr("id_pred"));
  std::optional<SeriesRows> actuals;  // found when the first series needs them
  const py::dict layout_template = chart_template();
  py::list figures;
  for (py::handle series : chosen_series(id_pred, forecasts)) {
    py::object id = py::reinterpret_borrow<py::object>(series);
    if (!actuals) actuals.emplace(df_real, id_pred_real);
    const SeriesPair rows = pair_of(forecasts, *actuals, id);
    py::object residuals = rows.forecast[mean] - rows.actual[target];
    py::object figure = m.attr("px").attr("histogram")(residuals, py::arg("title") = histogram_title,
                                                       py::arg("width") = histogram_width,
                                                       py::arg("height") = histogram_height,
                                                       py::arg("template") = layout_template);
    figure.attr("update_layout")(py::arg("xaxis_title") = histogram_axis, py::arg("showlegend") = false);
    figure.attr("update_traces")(py::arg("hovertemplate") = histogram_hover);
    figures.append(figure);
  }
  return figures;
}

py::object plot_residuals(py::module_& m, py::object self, py::object df_pred, py::object df_real,
                          py::str id_pred_real, py::str target, py::object id) {
  if (id.is_none()) throw py::value_error(msg_no_residual_series);
  const SeriesPair rows =
      pair_of(SeriesRows(df_pred, self.attr("id_pred")), SeriesRows(df_real, id_pred_real), id);
  py::object residuals = rows.actual[target] - rows.forecast[self.attr("pred_mean")];

  // A figure of its own, left open in pyplot's figure manager. Residuals missing on
  // one side are left out, so the points sit at the quantiles of the residuals there are.
  py::object static_figure = m.attr("plt").attr("figure")();
  py::object axes = static_figure.attr("add_subplot")();
  m.attr("qqplot")(residuals.attr("dropna")(), py::arg("scale") = residuals.attr("std")(),
                   py::arg("line") = qq_reference, py::arg("ax") = axes);
  py::object lines = axes.attr("lines");
  py::object points = lines[py::int_(0)], reference = lines[py::int_(1)];

  py::object figure = m.attr("go").attr("Figure")();
  py::dict marker, edge;
  marker["color"] = qq_points_colour;
  edge["color"] = qq_line_colour;
  py::dict point_trace, line_trace;
  point_trace["type"] = "scatter";
  point_trace["x"] = points.attr("get_xdata")();
  point_trace["y"] = points.attr("get_ydata")();
  point_trace["mode"] = "markers";
  point_trace["marker"] = marker;
  point_trace["hovertemplate"] = qq_points_hover;
  line_trace["type"] = "scatter";
  line_trace["x"] = reference.attr("get_xdata")();
  line_trace["y"] = reference.attr("get_ydata")();
  line_trace["mode"] = "lines";
  line_trace["line"] = edge;
  line_trace["hovertemplate"] = qq_line_hover;
  figure.attr("add_trace")(point_trace);
  figure.attr("add_trace")(line_trace);

  py::dict x_axis, y_axis, layout;
  x_axis["title"] = qq_x_title;
  x_axis["zeroline"] = false;
  y_axis["title"] = qq_y_title;
  layout["title"] = qq_title;
  layout["xaxis"] = x_axis;
  layout["yaxis"] = y_axis;
  layout["showlegend"] = false;
  layout["width"] = qq_width;
  layout["height"] = qq_height;
  layout["template"] = chart_template();
  figure[py::str("layout")].attr("update")(layout);
  return figure;
}

}  // namespace forecast_charts
