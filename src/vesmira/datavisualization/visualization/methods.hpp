#pragma once
// The bodies of DataVisualization's methods, one file per family.
#include <pybind11/pybind11.h>

#include <initializer_list>

#include "bridge/function.hpp"

namespace visualization {
namespace py = pybind11;

// The texts one after the other, as `+` joins them in the interpreter.
inline py::str joined(std::initializer_list<py::handle> texts) {
  py::list parts;
  for (py::handle text : texts) parts.append(text);
  return py::str("").attr("join")(parts);
}

// Each with the arguments its method declares, the instance first.

// Booking table and aggregated counts (counts.cpp).
void construct(py::object self, py::str use_case, py::object df, py::str target);
py::object conteggi(py::object self, py::str level1, py::object level2, py::object level3, py::object freq);

// Sunburst and box charts (charts.cpp).
py::object sunburst(py::object self, py::object df, py::str level1, py::object level2, py::object level3);
py::object box_chart(py::object self, py::object df, py::str variable);

// Dynamic time warping (warping.cpp).
py::object warping_pair(py::object self, py::object df, py::str column, py::str data, py::str val1, py::str val2);
py::object warping_distance_matrix(py::object self, py::object df, py::str column, py::str data);
py::object warping_dendrogram(py::object self, py::object distance_matrix, py::list lista);

// Geographic counts and choropleth (geography.cpp).
py::object add_geographical_info(py::object self, py::str target, py::str region, py::object df_geo,
                                 py::str region_geo);
py::object choropleth(py::object self, py::object df, py::str target, py::str region_geo, py::object confronto,
                      py::object express, py::str title);

}  // namespace visualization
