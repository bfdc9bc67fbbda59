// Prediction charts: interactive charts of forecast tables, set against observed
// values where the caller has them. The module uses nothing else of the package.
#include <pybind11/pybind11.h>

#include <vector>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "forecastCharts/chart_methods.hpp"
#include "forecastCharts/texts.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using namespace forecast_charts;

namespace {

// The six texts of an instance, in argument order.
constexpr const char* instance_texts[] = {"id_pred", "data", "pred_mean", "pi_lower", "pi_upper", "use_case"};

void construct(py::object self, py::str id_pred, py::str data, py::str pred_mean, py::str pi_lower, py::str pi_upper,
               py::str use_case) {
  // In the order of instance_texts, as the signature declares them.
  const py::str values[] = {id_pred, data, pred_mean, pi_lower, pi_upper, use_case};
  std::size_t at = 0;
  for (const char* name : instance_texts) self.attr(name) = values[at++];
}

bridge::Param optional_text(const char* name) { return arg(name, py::none(), "Optional[str]", Exact::text); }

// The arguments of the residual charts.
std::vector<bridge::Param> residual_params() {
  return {arg("self"), arg("df_pred", "pd.DataFrame"), arg("df_real", "pd.DataFrame"),
          arg("id_pred_real", "str", Exact::text), arg("target", "str", Exact::text), optional_text("id_pred")};
}

}  // namespace

PYBIND11_MODULE(forecastCharts, m) {
  m.attr("np") = py::module_::import("numpy");
  m.attr("pd") = py::module_::import("pandas");
  m.attr("plt") = py::module_::import("matplotlib.pyplot");
  m.attr("qqplot") = py::module_::import("statsmodels.graphics.gofplots").attr("qqplot");
  m.attr("plotly") = py::module_::import("plotly");
  m.attr("px") = py::module_::import("plotly.express");
  m.attr("go") = py::module_::import("plotly.graph_objects");

  bridge::ModuleBuilder(m).function(
      {.name = "obtain_dataset",
       .doc = "The hierarchy slice of one node: the node's block of the forecast table `df` (series in "
              "consecutive blocks of equal length) and its direct children's, one frame per series labelled 0 to "
              "m-1, in block order. `gerarchia` names the node by its whole path (\"Italia/Nord\"; \"Italia\" "
              "selects the top node and the level-2 nodes) or by the last pieces of exactly one path "
              "(\"Lombardia\", \"Nord/Lombardia\"). Relabels the rows of `df` in place. Returns a list of "
              "DataFrames. Raises ValueError when the name selects no node path (naming the closest) or several "
              "(naming them).",
       .params = {arg("df", "pd.DataFrame"), arg("gerarchia", "str", Exact::text), arg("id_pred", "str", Exact::text)},
       .returns = "List[pd.DataFrame]"},
      obtain_dataset);

  std::vector<bridge::Param> init_params{arg("self")};
  for (const char* name : instance_texts) init_params.push_back(arg(name, "str", Exact::text));

  bridge::ClassBuilder charts(m, class_name);
  charts.doc("Charts of one forecast table's series, named by its column names, for one use case.")
      .method({.name = "__init__", .doc = "The column names of the forecast table (id_pred: node paths, data: dates, pred_mean: point "
                      "forecast, pi_lower and pi_upper: the 95% interval) and the use-case label of titles and axes; "
                      "each exactly a str.",
               .params = init_params}, construct)
      .method({.name = "plot_pred",
               .doc = "Forecast charts of series `id_pred` of `df_pred`, or of every series when it is None or \"\": "
                      "the point forecast, the 95% band when `confidence_interval`, a dashed marker line at "
                      "`vertical_line`, and the observed values of `df_real` (columns `id_pred_real`, `data_real`, "
                      "`target`) when given. Returns a list of plotly figures, one per series.",
               .params = {arg("self"), arg("df_pred", "pd.DataFrame"), optional_text("id_pred"),
                          arg("df_real", py::none(), "Optional[pd.DataFrame]"), optional_text("id_pred_real"),
                          optional_text("data_real"), optional_text("target"),
                          arg("confidence_interval", py::bool_(false), "bool"), optional_text("vertical_line")},
               .returns = "List[go.Figure]"},
              plot_pred)
      .method({.name = "plot_hierarchical",
               .doc = "The forecasts of node `gerarchia` and of its direct children in one chart (see obtain_dataset "
                      "for how the node is named). Returns a plotly figure. Raises ValueError when the name selects "
                      "no node or several.",
               .params = {arg("self"), arg("df_pred", "pd.DataFrame"), arg("gerarchia", "str", Exact::text)},
               .returns = "go.Figure"},
              plot_hierarchical)
      .method({.name = "plot_sum_hierarchy",
               .doc = "The forecast of node `gerarchia` against the row-by-row sum of its direct children's "
                      "forecasts. Returns a plotly figure. Raises ValueError when the name selects no node or several.",
               .params = {arg("self"), arg("df_pred", "pd.DataFrame"), arg("gerarchia", "str", Exact::text)},
               .returns = "go.Figure"},
              plot_sum_hierarchy)
      .method({.name = "dist_residuals", .doc = "Histograms of the residuals forecast minus actual (pred_mean - target), forecasts and actual "
                      "values of `df_real` paired by row label; one series `id_pred`, or every series when it is None "
                      "or \"\". Returns a list of plotly figures.",
               .params = residual_params(), .returns = "List[go.Figure]"},
              dist_residuals)
      .method({.name = "plot_residuals", .doc = "Quantile-quantile chart of the residuals actual minus forecast (target - pred_mean) of series "
                      "`id_pred` against the normal distribution. Returns a plotly figure; leaves the matplotlib "
                      "figure it drew on open. Raises ValueError when `id_pred` is None.",
               .params = residual_params(), .returns = "go.Figure"},
              plot_residuals);
  m.attr(class_name) = charts.build();
}
