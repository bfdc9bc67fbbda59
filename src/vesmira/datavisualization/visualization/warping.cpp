// Dynamic-time-warping comparisons of count series: one pair with its warping plot,
// every pair of a level's modalities as a distance matrix with its heat map, and the
// dendrogram of that matrix.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "bridge/charts.hpp"
#include "bridge/frames.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "vesmira/core/grouping.hpp"

namespace visualization {
namespace {

namespace core = vesmira::core;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Importing inside the call delays the loading of matplotlib until a plot is asked for; later
// calls get the module Python already holds.
py::object pyplot() { return py::module_::import("matplotlib.pyplot"); }
py::object dtw() { return py::module_::import("dtaidistance.dtw"); }

// `df` sorted by its column `data`, without the rows that hold no count (the rows
// that the aggregated counts add for regions without bookings, whose date is "null").
py::object counted_rows_by_date(py::handle df, py::handle target, py::handle data) {
  // The filter must come before the sort: otherwise the text "null" would be compared with real
  // dates. Both steps return new frames, so the caller's `df` keeps its rows and order.
  py::object with_count = df.attr("loc")[df[target].attr("notna")()];
  return with_count.attr("sort_values")(data);
}

// The values divided by their largest value (not-a-number when one of them is).
py::array_t<double> scaled_to_peak(std::span<const double> values) {
  // Must stay ahead of the read of `values[0]`, which an empty span does not have. A modality that
  // no row carries ends here.
  if (values.empty()) throw py::value_error(msg_empty_series);
  double peak = values[0];
  // Not-a-number is carried along by hand because std::max compares with `<`, which is false for
  // it, so the result would depend on the order of the values. Counts 2, 8, 4 have peak 8 and
  // become 0.25, 1, 0.5.
  for (const double v : values)
    peak = std::isnan(v) || std::isnan(peak) ? std::numeric_limits<double>::quiet_NaN() : std::max(peak, v);
  py::array_t<double> scaled(static_cast<py::ssize_t>(values.size()));
  double* out = scaled.mutable_data();
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] / peak;
  return scaled;
}

// The counts of the rows whose `column` equals `modality`, in the frame's order.
py::array_t<double> series_of(py::handle sorted, py::handle column, py::handle modality, py::handle target) {
  // Calls the column's own comparison to get one true or false per row; a missing cell equals
  // nothing and is left out.
  py::object rows = sorted[column].attr("__eq__")(modality);
  return bridge::number_values(sorted.attr("loc")[py::make_tuple(rows, target)]);
}

// An axis whose ticks 0 .. k-1 carry the modalities' names.
py::dict tick_settings(const py::list& modalities) {
  // Built anew on each call, so a caller may change the returned dict without touching another
  // axis.
  py::dict font;
  font["family"] = bridge::title_font_family;
  font["color"] = bridge::body_font_colour;
  font["size"] = tick_font_size;
  py::dict axis;
  axis["tickmode"] = "array";
  py::list positions;
  // imshow centres cell i on coordinate i, so position i carries the i-th modality's name.
  for (std::size_t i = 0; i < py::len(modalities); ++i) positions.append(i);
  axis["tickvals"] = positions;
  axis["ticktext"] = modalities;
  axis["tickfont"] = font;
  return axis;
}

}  // namespace

// Both series are scaled to their own peak before they are compared, so the distance reflects the
// shape of the curves and not their size. Returns the figure and the distance normalised by the
// series' lengths.
py::object warping_pair(py::object self, py::object df, py::str column, py::str data, py::str val1, py::str val2) {
  py::object target = self.attr("target");
  py::object sorted = counted_rows_by_date(df, target, data);
  const auto x_counts = series_of(sorted, column, val1, target);
  const auto y_counts = series_of(sorted, column, val2, target);
  py::array_t<double> x = scaled_to_peak(bridge::span_of(x_counts));
  py::array_t<double> y = scaled_to_peak(bridge::span_of(y_counts));

  // Pruning only skips cells that cannot lie on the best path; it shortens the work and leaves the
  // distance as it is.
  const double distance = dtw().attr("distance_fast")(x, y, py::arg("use_pruning") = true).cast<double>();
  // The compiled warping paths; the best path is read from them as by default.
  py::object path = dtw().attr("warping_path")(x, y, py::arg("use_c") = true);

  // Two rows in one column give an array of two axes, which plot_warping draws on and the labels
  // below address by index.
  py::tuple made = pyplot().attr("subplots")(2, 1, py::arg("figsize") = py::make_tuple(20, 9));
  py::object figure = made[0], axes = made[1];
  py::module_::import("dtaidistance.dtw_visualisation")
      .attr("plot_warping")(x, y, path, py::arg("fig") = figure, py::arg("axs") = axes);
  py::object upper = axes[py::int_(0)], lower = axes[py::int_(1)];
  upper.attr("set_title")(joined({py::str(warping_title_head), column, py::str(" ("), val1, py::str("-"), val2,
                                  py::str(")")}),
                          py::arg("fontsize") = 20, py::arg("y") = 1.1, py::arg("color") = warping_title_colour,
                          py::arg("loc") = "left", py::arg("family") = warping_title_family);
  lower.attr("set_xlabel")(warping_time_label, py::arg("fontsize") = 12);
  upper.attr("set_ylabel")(target, py::arg("fontsize") = 12);
  lower.attr("set_ylabel")(target, py::arg("fontsize") = 12);
  figure.attr("tight_layout")();

  // Dividing by the root of the product of the lengths makes pairs of different lengths
  // comparable: lengths 4 and 9 with distance 3 give 3 / 6 = 0.5. The product is taken in double,
  // so it cannot overflow an integer.
  const double lengths = static_cast<double>(x.size()) * static_cast<double>(y.size());
  return py::make_tuple(figure, py::float_(distance / std::sqrt(lengths)));
}

// Groups the sorted rows by modality, scales each group's counts, and lets the library compare the
// groups pairwise. Matrix rows, tick names and the returned series share one order, that of the
// groups; warping_dendrogram relies on it when it labels the leaves.
py::object warping_distance_matrix(py::object self, py::object df, py::str column, py::str data) {
  py::object target = self.attr("target");
  py::object sorted = counted_rows_by_date(df, target, data);
  // Each row's code is the index of its modality in `uniques`, and -1 marks a missing value. The
  // check below must come before the codes are used as indices.
  const bridge::Factorized levels = bridge::factorize(sorted[column]);
  // A missing value is a modality of its own that no row equals.
  if (std::find(levels.codes.begin(), levels.codes.end(), -1) != levels.codes.end())
    throw py::value_error(msg_empty_series);
  // Taken from the sorted frame, as the codes are, so one row number fits both.
  const auto counts = bridge::number_values(sorted[target]);
  const core::KeyCodes key{levels.codes, static_cast<std::int64_t>(py::len(levels.uniques))};
  const core::Groups groups = core::group_rows({&key, 1});
  const core::GroupRows members = core::rows_by_group(groups);

  // One series per modality, in order of first appearance by date.
  const std::size_t k = groups.size();
  // Points into `counts`, which must outlive the loop.
  const double* count = counts.data();
  py::list series, scaled, modalities;
  std::vector<double> lengths(k);
  for (std::size_t g = 0; g < k; ++g) {
    // Group g owns the slots from `begin` up to, not including, `end` of `members.rows`: offsets
    // 0, 3, 5 give group 1 the slots 3 and 4, so two counts.
    const auto begin = members.offsets[g], end = members.offsets[g + 1];
    py::array_t<double> values(static_cast<py::ssize_t>(end - begin));
    double* out = values.mutable_data();
    for (auto r = begin; r < end; ++r) out[r - begin] = count[members.rows[static_cast<std::size_t>(r)]];
    const auto first = static_cast<std::size_t>(groups.first_row[g]);
    py::object modality = levels.uniques[static_cast<std::size_t>(levels.codes[first])];
    // The scaled copy goes to the distance computation; the unscaled counts are returned to the
    // caller, paired with their modality.
    scaled.append(scaled_to_peak({values.data(), static_cast<std::size_t>(values.size())}));
    series.append(py::make_tuple(values, modality));
    modalities.append(modality);
    lengths[g] = static_cast<double>(end - begin);
  }

  // The full matrix: zero diagonal, each distance on both sides of it.
  const Doubles distances(dtw().attr("distance_matrix_fast")(scaled));
  // Checked before the raw pointer is read, since a smaller result would be read past its end.
  if (distances.size() != static_cast<py::ssize_t>(k * k)) throw py::value_error(msg_matrix_shape);
  py::array_t<double> normalised({static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(k)});
  double* cell = normalised.mutable_data();
  const double* d = distances.data();
  // With k = 3, the pair (1, 2) is cell 5. It is divided by the same root of lengths as in
  // warping_pair.
  for (std::size_t i = 0; i < k; ++i)
    for (std::size_t j = 0; j < k; ++j) cell[i * k + j] = d[i * k + j] / std::sqrt(lengths[i] * lengths[j]);

  py::dict extra;
  extra["width"] = heat_map_width;
  extra["height"] = heat_map_height;
  extra["title"] = joined({py::str(heat_map_title_head), column, py::str(")")});
  py::object figure = py::module_::import("plotly.express")
                          .attr("imshow")(normalised, py::arg("text_auto") = heat_map_cell_format,
                                          py::arg("template") = bridge::chart_template(heat_map_title_colour, extra));
  py::dict y_axis = tick_settings(modalities);
  // Only the y axis is slanted; the x axis gets a dict of its own from a second call.
  y_axis["tickangle"] = -45;
  figure.attr("update_layout")(py::arg("xaxis") = tick_settings(modalities), py::arg("yaxis") = y_axis);
  return py::make_tuple(figure, normalised, series);
}

// Expects the matrix and the series list that warping_distance_matrix returns, in the same order
// and of the same length.
py::object warping_dendrogram(py::object /*self*/, py::object distance_matrix, py::list lista) {
  py::object hierarchy = py::module_::import("scipy.cluster.hierarchy");
  // linkage wants each pair once: squareform turns a symmetric k by k matrix with a zero diagonal
  // into k(k-1)/2 values, 6 for k = 4, and raises on a matrix that is not so.
  py::object condensed = py::module_::import("scipy.spatial.distance").attr("squareform")(distance_matrix);
  py::object linkage = hierarchy.attr("linkage")(condensed, "ward", py::arg("optimal_ordering") = 0);
  py::object plt = pyplot();
  // Makes this figure the current one. The dendrogram, title, tick and spine calls below all act
  // on the current figure, so they must follow it.
  py::object figure = plt.attr("figure")(py::arg("figsize") = py::make_tuple(10, 6));
  py::list labels;
  // Element 1 of each pair is the modality, element 0 its counts.
  for (auto pair : lista) labels.append(pair[py::int_(1)]);
  hierarchy.attr("dendrogram")(linkage, py::arg("labels") = labels, py::arg("leaf_rotation") = 0,
                               py::arg("orientation") = "right");
  plt.attr("title")(dendrogram_title);
  // With the root at the left, distances run along x and leaf names along y, so this hides the
  // distance scale and keeps the names.
  plt.attr("tick_params")(py::arg("axis") = "x", py::arg("which") = "both", py::arg("bottom") = false,
                          py::arg("top") = false, py::arg("labelbottom") = false);
  py::object spines = plt.attr("gca")().attr("spines");
  for (const char* side : {"right", "top", "bottom", "left"}) spines[side].attr("set_visible")(false);
  return figure;
}

}  // namespace visualization
