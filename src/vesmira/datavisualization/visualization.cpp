// Exploratory visualization of the bookings of one use case: counts by level and
// period, sunburst, box and geographic charts, and dynamic-time-warping distances
// between count series with their heat map and dendrogram.
#include <pybind11/pybind11.h>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "visualization/methods.hpp"
#include "visualization/texts.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

constexpr const char* frame = "pd.DataFrame";
constexpr const char* text = "str";

bridge::Param optional_text(const char* name) { return arg(name, py::none(), text, Exact::text); }

}  // namespace

PYBIND11_MODULE(visualization, m) {
  using namespace visualization;
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
  bridge::import_names(m, constants_module, {region_table});

  bridge::ClassBuilder cls(m, class_name);
  cls.doc("Counts, charts and dynamic-time-warping distances of the bookings of one use case.")
      .method({.name = "__init__",
               .doc = "use_case: the label of the charts; df: the booking table; target: the name of the count column "
                      "of the counts (default \"volumes\").",
               .params = {arg("self"), arg("use_case", text, Exact::text), arg("df", frame),
                          arg("target", py::str(default_target), text, Exact::text)}},
              construct)
      .guarded_method({.name = "conteggi",
                       .doc = "Counts the bookings by up to three level columns, or by a date column bucketed by `freq` (such "
                              "as \"D\", \"W\" or \"M\"); regions without bookings are appended with a count of 0. Returns "
                              "the counts table: the levels and the count column `target`. Guarded: a failure is logged and "
                              "ends the process with exit status 1.",
                       .params = {arg("self"), arg("level1", text, Exact::text), optional_text("level2"),
                                  optional_text("level3"), optional_text("freq")},
                       .returns = frame},
                      conteggi)
      .method({.name = "plot",
               .doc = "Sunburst chart of the counts table `df` by `level1` and the further levels. Returns a plotly "
                      "figure.",
               .params = {arg("self"), arg("df", frame), arg("level1", text, Exact::text), optional_text("level2"),
                          optional_text("level3")}},
              sunburst)
      .method({.name = "boxplot", .doc = "Box chart of the count column of `df` by the column `variable`. Returns a plotly figure.",
               .params = {arg("self"), arg("df", frame), arg("variable", text, Exact::text)}},
              box_chart)
      .method({.name = "DTW",
               .doc = "Dynamic-time-warping comparison of the count series of modalities `val1` and `val2` of column "
                      "`column` (dates in `data`), each scaled to its maximum. Returns (warping-path figure, "
                      "normalised distance).",
               .params = {arg("self"), arg("df", frame), arg("column", text, Exact::text),
                          arg("data", text, Exact::text), arg("val1", text, Exact::text),
                          arg("val2", text, Exact::text)}},
              warping_pair)
      .method({.name = "DTW_distance_matrix",
               .doc = "DTW distances between the count series of every modality of `column` (dates in `data`), "
                      "normalised by the square root of the product of the lengths. Returns (heat-map figure, "
                      "distance matrix, list of (values, modality) pairs).",
               .params = {arg("self"), arg("df", frame), arg("column", text, Exact::text),
                          arg("data", text, Exact::text)}},
              warping_distance_matrix)
      .method({.name = "plot_distance_matrix",
               .doc = "Dendrogram (Ward linkage) of the modalities of a DTW distance matrix and its series list "
                      "`lista`. Returns a matplotlib figure.",
               .params = {arg("self"), arg("distance_matrix"), arg("lista", "list", Exact::list)}},
              warping_dendrogram)
      .method({.name = "add_geographical_info",
               .doc = "Writes the bookings per region (counts by the booking column `region`) into the region "
                      "geometry table `df_geo` as column `target`, aligned by the region names of "
                      "`df_geo[region_geo]` (a name without bookings gets NaN). Returns `df_geo`, changed in place.",
               .params = {arg("self"), arg("target", text, Exact::text), arg("region", text, Exact::text),
                          arg("df_geo"), arg("region_geo", text, Exact::text)}},
              add_geographical_info)
      .method({.name = "plot_geo",
               .doc = "Choropleth of the region geometry table `df` coloured by column `target` (regions without "
                      "bookings grey), or by the expression `express` over `target` and the comparison column "
                      "`confronto` when that is given (such as \"target / confronto\"). Needs no map download: the "
                      "regions are drawn on plain axes in the Mercator projection. Returns a plotly figure. Raises "
                      "ValueError for a refused expression.",
               .params = {arg("self"), arg("df"), arg("target", text, Exact::text),
                          arg("region_geo", text, Exact::text), optional_text("confronto"),
                          optional_text("express"), arg("title", py::str(""), text, Exact::text)}},
              choropleth);
  m.attr(class_name) = cls.build();
}
