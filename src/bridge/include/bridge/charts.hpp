#pragma once
// What the chart modules share: the template of their interactive charts.
#include <pybind11/pybind11.h>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

inline constexpr const char* title_font_family = "Rockwell";
inline constexpr int title_font_size = 24;
inline constexpr const char* body_font_colour = "green";

// A plotly graph-objects `Layout` with the title font (family "Rockwell", size 24,
// colour `title_colour`), the body font colour "green" and the settings of `extra`
// (layout keywords such as `title_x`, `bargap`, `width`). Built anew on every call,
// so no two charts share layout objects.
BRIDGE_API py::object template_layout(const char* title_colour, const py::dict& extra = py::dict());

// The template plotly takes as `template`: a mapping whose one key `layout` holds
// `template_layout(title_colour, extra)`.
BRIDGE_API py::dict chart_template(const char* title_colour, const py::dict& extra = py::dict());

}  // namespace bridge
