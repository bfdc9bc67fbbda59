// Per-series forecast charts: the point forecast as a green line, optionally its 95%
// band, a dashed marker line on the date axis and the observed values in blue.
#include <optional>
#include <string>

#include "bridge/values.hpp"
#include "chart_methods.hpp"

namespace forecast_charts {
namespace {

py::object band(py::module_& m, const py::object& self, const py::object& rows) {
  py::object scatter = m.attr("go").attr("Scatter");
  py::object x = rows[self.attr("data")];
  py::object lower = scatter(py::arg("x") = x, py::arg("y") = rows[self.attr("pi_lower")], py::arg("mode") = "lines",
                             py::arg("line_color") = band_edge_colour, py::arg("showlegend") = false);
  py::object upper = scatter(py::arg("x") = x, py::arg("y") = rows[self.attr("pi_upper")], py::arg("mode") = "lines",
                             py::arg("line_color") = band_edge_colour, py::arg("name") = band_name,
                             py::arg("fill") = band_fill, py::arg("fillcolor") = band_colour,
                             py::arg("showlegend") = true);
  return py::make_tuple(lower, upper);
}

py::object observed_trace(py::module_& m, const py::object& rows, const py::object& data_real,
                          const py::object& target) {
  py::dict marker;
  marker["color"] = observed_colour;
  return m.attr("go").attr("Scatter")(py::arg("x") = rows[data_real], py::arg("y") = rows[target],
                                      py::arg("marker") = marker, py::arg("mode") = "lines",
                                      py::arg("name") = observed_name, py::arg("showlegend") = true);
}

}  // namespace

py::object plot_pred(py::module_& m, py::object self, py::object df_pred, py::object id_pred, py::object df_real,
                     py::object id_pred_real, py::object data_real, py::object target, py::object confidence_interval,
                     py::object vertical_line) {
  const std::string use_case = bridge::text_of(self.attr("use_case"));
  const SeriesRows forecasts(df_pred, self.attr("id_pred"));
  std::optional<SeriesRows> observed;  // found when the first series needs it
  py::dict labels;
  labels[self.attr("data")] = "";
  labels[self.attr("pred_mean")] = bridge::fill(axis_title, {use_case});
  py::list colours;
  colours.append(forecast_colour);
  const py::dict layout_template = chart_template();

  py::list figures;
  for (py::handle series : chosen_series(id_pred, forecasts)) {
    py::object id = py::reinterpret_borrow<py::object>(series);
    py::object rows = forecasts.rows_of(id);
    py::list observed_traces;
    if (!df_real.is_none()) {
      if (!observed) observed.emplace(df_real, id_pred_real);
      observed_traces.append(observed_trace(m, observed->rows_of(id), data_real, target));
    }
    py::object figure = m.attr("px").attr("line")(
        rows, py::arg("x") = self.attr("data"), py::arg("y") = self.attr("pred_mean"),
        py::arg("color_discrete_sequence") = colours, py::arg("labels") = labels,
        py::arg("title") = bridge::fill(pred_title, {use_case, bridge::text_of(id)}),
        py::arg("width") = pred_width, py::arg("height") = pred_height, py::arg("template") = layout_template);
    figure.attr("data")[py::int_(0)].attr("name") = forecast_name;
    figure.attr("update_traces")(py::arg("showlegend") = true);
    if (bridge::truth(confidence_interval)) figure.attr("add_traces")(band(m, self, rows));
    if (bridge::truth(vertical_line))
      figure.attr("add_vline")(py::arg("x") = vertical_line, py::arg("line_color") = marker_colour,
                               py::arg("line_dash") = marker_dash);
    figure.attr("add_traces")(observed_traces);
    figure.attr("update_layout")(py::arg("legend") = legend_at("top", legend_top, "left", legend_left));
    figures.append(figure);
  }
  return figures;
}

}  // namespace forecast_charts
