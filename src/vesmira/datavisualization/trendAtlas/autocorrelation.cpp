// The autocorrelation chart: the sample autocorrelation for the lags 1 to n, by
// default of the series less the trend of its additive decomposition.
#include <cstdint>
#include <vector>

#include "bridge/charts.hpp"
#include "bridge/frames.hpp"
#include "bridge/values.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "vesmira/core/detrending.hpp"

namespace trend_atlas {
namespace {

// The target less the trend of its own date, in date order; rows whose date has no
// trend (rows the decomposition left out) give nothing.
std::vector<double> detrended(const py::object& self, const Bound& b) {
  py::object trend = self.attr("additive_decomposition")()[py::int_(0)];
  const auto dates = bridge::date_values(b.column(b.data), bridge::text_of(b.data));
  const auto trend_dates = bridge::date_values(trend.attr("index"), col_trend);
  const auto values = bridge::number_values(b.column(b.target));
  const auto trend_values = bridge::number_values(trend);
  return vesmira::core::detrended_by_date(bridge::span_of(dates), bridge::span_of(values),
                                          bridge::span_of(trend_dates), bridge::span_of(trend_values));
}

std::vector<double> target_values(const Bound& b) {
  return vesmira::core::without_gaps(bridge::span_of(bridge::number_values(b.column(b.target))));
}

}  // namespace

py::object autocorrelation(py::module_& m, py::object self, py::int_ n_lags, py::object detrend_flag) {
  const Bound b(self);
  const bool detrend = bridge::truth(detrend_flag);
  std::vector<double> series = detrend ? detrended(self, b) : target_values(b);
  // A negative count asks for no lag (the function would count it from the end).
  if (n_lags < py::int_(0)) n_lags = py::int_(0);
  py::object values = m.attr("acf")(bridge::to_array(std::move(series)), py::arg("nlags") = n_lags);
  py::object correlations = values[py::slice(1, py::ssize_t(py::len(values)), 1)];
  const auto count = static_cast<std::int64_t>(py::len(correlations));
  // A frame of the two columns: plotly takes empty plain arrays for column lists.
  py::dict columns;
  columns["x"] = m.attr("np").attr("arange")(1, count + 1);
  columns["y"] = correlations;
  py::dict labels;
  labels["x"] = label_lag;
  labels["y"] = label_acf;
  py::object chart = m.attr("px").attr("bar")(m.attr("pd").attr("DataFrame")(columns), py::arg("x") = "x",
                                              py::arg("y") = "y", py::arg("labels") = labels,
                                              py::arg("title") = detrend ? title_acf_detrended : title_acf,
                                              py::arg("template") = bridge::chart_template(title_colour));
  chart.attr("update_layout")(py::arg("showlegend") = false);
  return chart;
}

}  // namespace trend_atlas
