// The template of the interactive charts (charts.hpp).
#include "bridge/charts.hpp"

namespace bridge {

// Wraps a plotly Layout, made of the fixed title and body fonts and the caller's `extra` settings,
// in a dict under "layout"; `extra` must not hold `title_font` or `font`, since a keyword given
// twice is a type error.
py::object template_layout(const char* title_colour, const py::dict& extra) {
  py::dict title_font;
  title_font["family"] = title_font_family;
  title_font["size"] = title_font_size;
  title_font["color"] = title_colour;
  py::dict font;
  font["color"] = body_font_colour;
  py::object layout = py::module_::import("plotly.graph_objects").attr("Layout");
  return layout(**extra, py::arg("title_font") = title_font, py::arg("font") = font);
}

py::dict chart_template(const char* title_colour, const py::dict& extra) {
  py::dict spec;
  spec["layout"] = template_layout(title_colour, extra);
  return spec;
}

}  // namespace bridge
