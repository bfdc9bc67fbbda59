// Hierarchy charts: one node's forecast with its children's, and the node's forecast
// against the row-by-row sum of its children's.
#include <string>

#include "bridge/charts.hpp"
#include "bridge/values.hpp"
#include "chart_methods.hpp"

namespace forecast_charts {
namespace {

// The slice through the module's own `obtain_dataset`, as a method finds its globals.
py::list hierarchy_slice(py::module_& m, const py::object& self, const py::object& df_pred,
                         const py::object& gerarchia) {
  return m.attr("obtain_dataset")(df_pred, gerarchia, self.attr("id_pred"));
}

// A figure laid out over "plotly_white" with the shared fonts, titled `title` and the use case.
py::object hierarchy_figure(py::module_& m, const py::object& self, const char* title, py::dict legend) {
  const std::string use_case = bridge::text_of(self.attr("use_case"));
  py::dict heading;
  heading["text"] = bridge::fill(title, {use_case});
  py::dict layout;
  layout["template"] = hierarchy_template;
  layout["title"] = heading;
  layout["yaxis_title"] = bridge::fill(axis_title, {use_case});
  layout["legend"] = std::move(legend);
  return m.attr("go").attr("Figure")(py::arg("layout") = bridge::template_layout(title_colour, layout));
}

// The node path of a slice frame: its id in the row labelled 0.
py::object path_of(const py::object& self, const py::object& frame) {
  return frame[self.attr("id_pred")].attr("loc")[py::int_(0)];
}

py::object line(py::module_& m, py::object x, py::object y, py::object name, const char* colour = nullptr) {
  py::dict options;
  if (colour) {
    py::dict marker;
    marker["color"] = colour;
    options["marker"] = marker;
  }
  return m.attr("go").attr("Scatter")(py::arg("x") = std::move(x), py::arg("y") = std::move(y),
                                      py::arg("mode") = "lines", py::arg("name") = std::move(name),
                                      py::arg("showlegend") = true, **options);
}

}  // namespace

py::object plot_hierarchical(py::module_& m, py::object self, py::object df_pred, py::str gerarchia) {
  py::list frames = hierarchy_slice(m, self, df_pred, gerarchia);
  py::object figure =
      hierarchy_figure(m, self, hierarchy_title, legend_at("bottom", 0, "left", hierarchy_legend_x));
  py::list traces;
  for (py::handle item : frames) {
    py::object frame = py::reinterpret_borrow<py::object>(item);
    traces.append(line(m, frame[self.attr("data")], frame[self.attr("pred_mean")], path_of(self, frame)));
  }
  figure.attr("add_traces")(traces);
  return figure;
}

py::object plot_sum_hierarchy(py::module_& m, py::object self, py::object df_pred, py::str gerarchia) {
  py::object mean = self.attr("pred_mean");
  py::object frames = hierarchy_slice(m, self, df_pred, gerarchia);
  py::object parent = frames.attr("__getitem__")(0);
  py::object children = frames.attr("__getitem__")(py::slice(1, py::len(frames), 1));
  // Row k of every child holds its k-th forecast; a missing one leaves that sum missing.
  py::list mean_column;
  mean_column.append(mean);
  py::object side_by_side = m.attr("pd").attr("concat")(children, py::arg("axis") = 1);
  py::object total = side_by_side[mean_column].attr("sum")(py::arg("axis") = 1, py::arg("skipna") = false);

  py::object figure =
      hierarchy_figure(m, self, sum_title, legend_at("top", legend_top, "left", legend_left));
  const std::string path = bridge::text_of(path_of(self, parent));
  py::object x = parent[self.attr("data")];
  py::list traces;
  traces.append(line(m, x, parent[mean], py::str(bridge::fill(node_name, {path})), node_colour));
  traces.append(line(m, x, total.attr("to_numpy")(), py::str(bridge::fill(sum_name, {path})), sum_colour));
  figure.attr("add_traces")(traces);
  return figure;
}

}  // namespace forecast_charts
