// Bookings per region written into a region geometry table, and the choropleth of
// that table, coloured by the counts or by an expression over them and a comparison
// column.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bridge/expression.hpp"
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "methods.hpp"
#include "texts.hpp"

namespace visualization {
namespace {

// [[0, missing], then each colour at its place from 3% to 100% of the range].
py::list colour_scale(const std::vector<const char*>& colours, const char* missing) {
  py::list scale, bottom;
  bottom.append(0);
  bottom.append(missing);
  scale.append(bottom);
  py::object linspace = py::module_::import("numpy").attr("linspace");
  py::list positions = linspace(map_colour_start, 1, colours.size()).attr("tolist")();
  for (std::size_t i = 0; i < colours.size(); ++i) {
    py::list pair;
    pair.append(positions[i]);
    pair.append(colours[i]);
    scale.append(pair);
  }
  return scale;
}

// The comparison expression over the names `target` and `confronto`, refused when it
// is missing, malformed or names neither.
bridge::Expression comparison_expression(py::handle express) {
  if (express.is_none() || py::len(express) == 0) throw py::value_error(msg_expression_missing);
  const std::vector<std::string> names{expression_target, expression_comparison};
  bridge::ExpressionOptions options;
  options.unary_plus = true;
  options.division_by_zero_is_error = false;
  try {
    bridge::Expression expression = bridge::parse_expression(express, names, options);
    if (!expression.uses(0) && !expression.uses(1)) throw py::value_error(msg_expression_names_no_column);
    return expression;
  } catch (const py::value_error& refused) {
    throw py::value_error(bridge::fill(msg_expression_refused, {refused.what()}));
  }
}

// Degrees of latitude on the Mercator projection's vertical axis.
py::object mercator(const py::object& latitudes) {
  py::object np = py::module_::import("numpy");
  py::object half_angles = np.attr("radians")(latitudes) / py::float_(2.0) + py::float_(M_PI / 4);
  return np.attr("degrees")(np.attr("log")(np.attr("tan")(half_angles)));
}

// The rings of one region's shape (exteriors and holes of every polygon) as one outline,
// longitude by projected latitude, the rings apart by a gap.
std::pair<py::list, py::list> outline(const py::object& shape) {
  py::object np = py::module_::import("numpy");
  py::list x, y;
  for (py::handle polygon : py::module_::import("shapely").attr("get_parts")(shape)) {
    py::list rings;
    rings.append(polygon.attr("exterior"));
    for (py::handle hole : polygon.attr("interiors")) rings.append(hole);
    for (py::handle ring : rings) {
      py::object columns = np.attr("asarray")(ring.attr("coords")).attr("T");  // longitudes, latitudes
      if (py::len(x) > 0) x.append(py::none()), y.append(py::none());
      for (py::handle value : columns[py::int_(0)].attr("tolist")()) x.append(value);
      for (py::handle value : mercator(columns[py::int_(1)]).attr("tolist")()) y.append(value);
    }
  }
  return {x, y};
}

// The map itself: each region a filled outline on plain axes in the Mercator projection,
// coloured on the scale from the smallest to the largest finite value (a region without
// a finite value in the missing colour), with the scale as a colour bar. Nothing is
// fetched to draw it: no base map, no world outline.
py::object region_map(const py::object& shown, const py::object& target, const py::object& title) {
  py::object np = py::module_::import("numpy"), go = py::module_::import("plotly.graph_objects");
  const py::list scale = colour_scale({std::begin(map_colours), std::end(map_colours)}, map_missing_colour);
  py::array_t<double> values = bridge::number_values(shown[target]);
  py::object finite = values[np.attr("isfinite")(values)];
  const double low = py::len(finite) ? finite.attr("min")().cast<double>() : 0.0;
  const double high = py::len(finite) ? finite.attr("max")().cast<double>() : 0.0;

  // The scale's colour names, as codes the sampler reads.
  py::list coded_scale;
  py::object to_hex = py::module_::import("matplotlib.colors").attr("to_hex");
  for (py::handle stop : scale) {
    py::list coded;
    coded.append(stop[py::int_(0)]);
    coded.append(to_hex(stop[py::int_(1)]));
    coded_scale.append(coded);
  }
  const double* value = values.data();
  py::list fractions;
  for (py::ssize_t i = 0; i < values.size(); ++i)
    fractions.append(std::isfinite(value[i]) && high > low ? (value[i] - low) / (high - low) : 0.0);
  py::list colours = py::module_::import("plotly.colors").attr("sample_colorscale")(
      coded_scale, fractions, py::arg("colortype") = "rgb");

  py::list traces;
  py::list names = shown.attr("index").attr("tolist")();
  // Rings in normal form (exteriors clockwise, holes anticlockwise): the fill rule then
  // leaves the holes out, whatever orientation the table stores.
  py::list shapes = py::module_::import("geopandas")
                        .attr("GeoSeries")(shown[geometry_column])
                        .attr("normalize")()
                        .attr("tolist")();
  for (std::size_t i = 0; i < py::len(names); ++i) {
    auto [x, y] = outline(shapes[i]);
    py::dict border;
    border["color"] = map_border_colour;
    border["width"] = map_border_width;
    const std::string label = bridge::text_of(names[i]) + "<br>" + bridge::text_of(target) + ": " +
                              py::str("{:.6g}").attr("format")(value[i]).cast<std::string>();
    py::object fill = std::isfinite(value[i]) ? py::object(colours[i]) : py::object(py::str(map_missing_colour));
    traces.append(go.attr("Scatter")(
        py::arg("x") = x, py::arg("y") = y, py::arg("mode") = "lines", py::arg("fill") = "toself",
        py::arg("fillcolor") = fill, py::arg("line") = border, py::arg("name") = names[i], py::arg("text") = label, py::arg("hoveron") = "fills",
        py::arg("hoverinfo") = "text", py::arg("showlegend") = false));
  }
  py::dict bar_title, colour_bar, marker;
  bar_title["text"] = target;
  colour_bar["title"] = bar_title;
  marker["colorscale"] = scale;
  marker["cmin"] = low;
  marker["cmax"] = high;
  marker["color"] = py::make_tuple(low);
  marker["showscale"] = true;
  marker["colorbar"] = colour_bar;
  traces.append(go.attr("Scatter")(py::arg("x") = py::make_tuple(py::none()), py::arg("y") = py::make_tuple(py::none()),
                                   py::arg("mode") = "markers", py::arg("marker") = marker,
                                   py::arg("hoverinfo") = "skip", py::arg("showlegend") = false));

  py::dict hidden, square, heading;
  hidden["visible"] = false;
  square["visible"] = false;
  square["scaleanchor"] = "x";
  square["scaleratio"] = 1;
  heading["text"] = title;
  return go.attr("Figure")(
      py::arg("data") = traces,
      py::arg("layout") = py::dict(py::arg("title") = heading, py::arg("width") = map_size,
                                   py::arg("height") = map_size, py::arg("xaxis") = hidden, py::arg("yaxis") = square,
                                   py::arg("plot_bgcolor") = "rgba(0,0,0,0)"));
}

// The names of `labels` (an index or series) as one text, in their order.
std::string listed(const py::object& labels) {
  std::string out;
  for (auto label : labels) out += (out.empty() ? "'" : ", '") + bridge::text_of(label) + "'";
  return out.empty() ? "none" : out;
}

// Warns when bookings of a region that the region table does not name (spelled
// otherwise, say) would silently leave the map, naming the unmatched names of both.
void warn_unmatched_regions(const py::object& counts, const py::object& count_column, const py::object& names,
                            const py::object& region_geo) {
  py::object booked = counts[count_column].attr("gt")(0);
  py::object matched = counts.attr("index").attr("isin")(names);
  py::object lost = booked.attr("__and__")(matched.attr("__invert__")());
  if (!bridge::truth(lost.attr("any")())) return;
  py::object unnamed = names[names.attr("isin")(counts.attr("index")).attr("__invert__")()].attr("unique")();
  bridge::log_warning(module_name,
                      bridge::fill(line_unmatched_regions,
                                   {bridge::text_of(py::int_(counts[count_column][lost].attr("sum")())),
                                    bridge::text_of(py::int_(counts[count_column].attr("sum")())),
                                    bridge::text_of(py::repr(region_geo)), listed(counts.attr("index")[lost]),
                                    listed(unnamed)}));
}

}  // namespace

py::object add_geographical_info(py::object self, py::str target, py::str region, py::object df_geo,
                                 py::str region_geo) {
  // Through the instance, as the caller sees it: the count is the guarded method's.
  py::object counts = self.attr("conteggi")(region);
  counts.attr("set_index")(region, py::arg("inplace") = true);
  warn_unmatched_regions(counts, self.attr("target"), df_geo[region_geo], region_geo);
  py::object aligned = counts.attr("reindex")(df_geo[region_geo]);
  df_geo[target] = aligned[self.attr("target")].attr("to_numpy")();
  return df_geo;
}

py::object choropleth(py::object /*self*/, py::object df, py::str target, py::str region_geo, py::object comparison,
                      py::object express, py::str title) {
  const bool compared = !comparison.is_none() && py::len(comparison) > 0;
  std::optional<bridge::Expression> expression;
  if (compared) expression = comparison_expression(express);

  py::object shown = df.attr("set_index")(region_geo).attr("fillna")(0);
  if (compared) {
    const std::vector<py::array_t<double>> columns{bridge::number_values(shown[target]),
                                                   bridge::number_values(shown[comparison])};
    shown[target] = bridge::evaluate_expression(*expression, columns, py::len(shown));
  }
  return region_map(shown, target, title);
}

}  // namespace visualization
