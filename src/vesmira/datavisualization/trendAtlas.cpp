// Time-series diagnostics of one series: line, mirror and distribution charts, a
// stationarity report, weekday and month profiles, weekday-season box plots, an
// autocorrelation chart and an additive decomposition, and one run of them all.
#include <pybind11/pybind11.h>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "trendAtlas/methods.hpp"
#include "trendAtlas/texts.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using namespace trend_atlas;

namespace {

// Stores references and checks nothing about the columns, so a wrong column name surfaces only
// when a method reads it. The frame is not copied: since Bound reads the attributes afresh on each
// method call, later edits to the caller's frame, or a new value assigned to an attribute, show in
// the next chart.
void construct(py::object self, py::object df, py::str target, py::str data, py::str regione, py::str use_case) {
  // These attribute names are the ones Bound looks up, and analyzing_time_series also reads `df`
  // directly; renaming one here alone makes the methods fail with an AttributeError.
  self.attr("df") = df;
  self.attr("target") = target;
  self.attr("data") = data;
  self.attr("regione") = regione;
  self.attr("use_case") = use_case;
}

// Binds the Python dependencies as module globals, which the methods look up by these exact names
// through `m.attr` when they run. Replacing a global therefore changes what later calls use, and a
// package that cannot be imported stops this module's own import.
void import_dependencies(py::module_& m) {
  // name_table reads `day_abbr` and `month_abbr` from it for the axes of the weekday and month
  // profiles.
  m.attr("calendar") = py::module_::import("calendar");
  // analyzing_time_series sets its filter to "ignore", which affects the whole process and stays
  // in force after the run.
  m.attr("warnings") = py::module_::import("warnings");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("np") = py::module_::import("numpy");
  m.attr("plotly") = py::module_::import("plotly");
  m.attr("px") = py::module_::import("plotly.express");
  m.attr("go") = py::module_::import("plotly.graph_objects");
  m.attr("plt") = py::module_::import("matplotlib.pyplot");
  m.attr("sns") = py::module_::import("seaborn");
  // Bound as bare names, not as attributes of a package: additive_decomposition calls `Prophet`
  // and `plot_components_plotly` straight from the module.
  bridge::import_names(m, "prophet", {"Prophet"});
  bridge::import_names(m, "prophet.plot", {"plot_components_plotly"});
  // autocorrelation calls `acf`; stationarity calls the other two and combines their p-values.
  bridge::import_names(m, "statsmodels.tsa.stattools", {"acf", "adfuller", "kpss"});
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
}

}  // namespace

// Runs when Python imports the module. The dependencies come first, so a failed import ends the
// initialisation before the class is built or published.
PYBIND11_MODULE(trendAtlas, m) {
  import_dependencies(m);
  const auto self = arg("self");
  // Each registration ties a Python name and signature to a C++ body that takes the module first
  // and then the parameters in the listed order. The names are also an internal contract:
  // analyzing_time_series calls the other diagnostics through `self.attr(...)`, so a Python
  // subclass can override a step, and a method renamed here must be renamed there too. That run
  // also passes its own `n_lags` in place of the default: 300 complete rows give 300 / 3 - 1 = 99,
  // unless max_lags is lower.
  bridge::ClassBuilder atlas(m, class_name);
  atlas.doc("Charts and tests of one series: its dates, its values and the labels its charts show.")
      .method({.name = "__init__",
               .doc = "df: one series, with the count column `target` and the date column `data`; regione and "
                      "use_case: the labels of the charts.",
               .params = {self, arg("df", "pd.DataFrame"), arg("target", "str", Exact::text),
                          arg("data", "str", Exact::text), arg("regione", "str", Exact::text),
                          arg("use_case", "str", Exact::text)}},
              construct)
      .method({.name = "plotTimeSeries", .doc = "Line chart and mirror chart of the series. Returns (line figure, mirror figure).",
               .params = {self}, .returns = "Tuple[go.Figure, go.Figure]"},
              plot_time_series)
      .method({.name = "distribution_plot", .doc = "Histogram of the series' values. Returns a plotly figure.",
               .params = {self}, .returns = "go.Figure"},
              distribution_plot)
      .method({.name = "plot_day_month", .doc = "Sums of the values by weekday and by month. Returns (weekday figure, month figure).",
               .params = {self}, .returns = "Tuple[go.Figure, go.Figure]"},
              plot_day_month)
      .method({.name = "stationarity", .doc = "ADF and KPSS stationarity tests of the series. Returns the report text.",
               .params = {self}, .returns = "str"}, stationarity)
      .method({.name = "autocorrelation",
               .doc = "Autocorrelation chart over `n_lags` lags, of the series less its Prophet trend when `detrend`. "
                      "Returns a plotly figure.",
               .params = {self, arg("n_lags", py::int_(default_lags), "int", Exact::integer),
                          arg("detrend", py::bool_(true), "bool")},
               .returns = "go.Figure"},
              autocorrelation)
      .method({.name = "additive_decomposition",
               .doc = "Prophet additive decomposition of the series. Returns (trend, weekly component or None, "
                      "components figure).",
               .params = {self},
               .returns = "Tuple[pd.Series, Optional[pd.Series], go.Figure]"},
              additive_decomposition)
      .method({.name = "boxplots_seasons", .doc = "Box plots of the values by weekday, one per season. Returns a matplotlib figure.",
               .params = {self}, .returns = "plt.Figure"},
              boxplots_seasons)
      .guarded_method({.name = "analyzingTimeSeries",
                       .doc = "Runs every diagnostic of the series at `aggregation_level`. Returns a dict of their results by "
                              "section (\"serie_temporale\", \"aggregazioni\", \"autocorrelazione\", \"test_stazionarietà\", "
                              "\"decomposizione_additiva\"...). Guarded: a failure is logged and ends the process with exit "
                              "status 1.",
                       .params = {self, arg("aggregation_level", "str", Exact::text)},
                       .returns = "Dict[str, Any]"},
                      analyzing_time_series);
  // Comes last because the class object exists only once `build` has run on the completed list of
  // methods. Bound::column uses the same class_name to name the caller in its checks.
  m.attr(class_name) = atlas.build();
}
