// Sunburst and box charts of an aggregated counts table.
#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bridge/charts.hpp"
#include "methods.hpp"
#include "texts.hpp"

namespace visualization {

namespace {

// The levels given, without those that are None or empty.
py::list given_levels(std::initializer_list<py::handle> given) {
  py::list levels;
  for (py::handle level : given)
    if (!level.is_none() && py::len(level) > 0) levels.append(level);
  return levels;
}

// "regione", "tipo_prestazione" -> "Regione E Tipo Prestazione".
py::object level_caption(const py::list& levels) {
  py::object joined = py::str(sunburst_level_joint).attr("join")(levels);
  return joined.attr("replace")("_", " ").attr("title")();
}

}  // namespace

py::object sunburst(py::object self, py::object df, py::str level1, py::object level2, py::object level3) {
  py::list levels = given_levels({level1, level2, level3});
  py::str title = joined({py::str(sunburst_title_head), self.attr("use_case"), py::str(sunburst_title_middle),
                          level_caption(levels)});
  py::object figure = py::module_::import("plotly.express")
                          .attr("sunburst")(df, py::arg("path") = levels, py::arg("values") = self.attr("target"),
                                            py::arg("width") = sunburst_size, py::arg("height") = sunburst_size,
                                            py::arg("title") = title,
                                            py::arg("template") = bridge::chart_template(chart_title_colour));
  figure.attr("update_traces")(py::arg("textinfo") = sunburst_text_info);
  return figure;
}

py::object box_chart(py::object self, py::object df, py::str variable) {
  return py::module_::import("plotly.express")
      .attr("box")(df, py::arg("x") = variable, py::arg("y") = self.attr("target"),
                   py::arg("template") = bridge::chart_template(chart_title_colour));
}

}  // namespace visualization
