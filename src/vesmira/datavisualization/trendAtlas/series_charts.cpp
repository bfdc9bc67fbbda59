// The raw series: a line chart, a mirror chart symmetric about zero and a
// frequency histogram.
#include "bridge/charts.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "titles.hpp"

namespace trend_atlas {
namespace {

// Plotly express shows these texts in place of the column names; the target maps to itself and so
// keeps its own name.
py::dict series_labels(const Bound& b) {
  py::dict labels;
  labels[b.data] = label_date;
  labels[b.target] = b.target;
  return labels;
}

// `kind` is the name of a plotly express function, looked up at run time, so both charts share
// their columns, size and template. The colour goes in a list because plotly express expects a
// sequence.
py::object series_chart(py::module_& m, const char* kind, const Bound& b, const py::object& title,
                        const char* colour) {
  py::list colours;
  colours.append(colour);
  return m.attr("px").attr(kind)(b.df, py::arg("x") = b.data, py::arg("y") = b.target,
                                 py::arg("labels") = series_labels(b), py::arg("title") = title,
                                 py::arg("color_discrete_sequence") = colours,
                                 py::arg("width") = series_chart_width, py::arg("height") = series_chart_height,
                                 py::arg("template") = bridge::chart_template(title_colour));
}

}  // namespace

// The mirror is built in two steps: an area chart of the values, then a second trace with their
// negatives. A value of 5 thus spans from 5 down to -5 on its date.
py::object plot_time_series(py::module_& m, py::object self) {
  const Bound b(self);
  py::object title = joined({text(title_trend), b.use_case, text(title_join), b.regione});
  py::object line = series_chart(m, "line", b, title, line_colour);
  py::object mirror = series_chart(m, "area", b, title + text(title_mirror_tail), mirror_colour);
  py::dict marker;
  marker["color"] = mirror_colour;
  // Negation, not multiplication: a text column is refused rather than repeated.
  py::object negated = b.column(b.target).attr("__neg__")();
  // "tonexty" fills towards the trace added before it, so this trace has to follow the area trace
  // already in the figure.
  mirror.attr("add_trace")(m.attr("go").attr("Scatter")(
      py::arg("x") = b.column(b.data), py::arg("y") = negated,
      py::arg("marker") = marker, py::arg("mode") = "lines", py::arg("fill") = "tonexty",
      py::arg("showlegend") = false));
  // analyzing_time_series unpacks exactly two items and keeps this order in its list, with the
  // histogram appended third.
  return py::make_tuple(line, mirror);
}

// The target is passed by position as the histogram's `x`; with no `y` given, the bars count rows.
py::object distribution_plot(py::module_& m, py::object self) {
  const Bound b(self);
  py::object title = joined({text(title_distribution_head), b.use_case, text(title_distribution_join), b.regione,
                             text(title_distribution_tail)});
  py::dict extra;
  // The gap between bars travels inside the template, as an extra layout setting, and not through
  // a later layout update.
  extra["bargap"] = histogram_bargap;
  return m.attr("px").attr("histogram")(b.df, b.target, py::arg("title") = title,
                                        py::arg("template") = bridge::chart_template(title_colour, extra));
}

}  // namespace trend_atlas
