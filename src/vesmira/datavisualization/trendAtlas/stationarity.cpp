// The stationarity report: the augmented Dickey-Fuller test (null hypothesis: a
// unit root) and the KPSS test (null hypothesis: stationarity around a trend),
// with a verdict that combines the two.
#include <string>

#include "bridge/values.hpp"
#include "methods.hpp"
#include "texts.hpp"

namespace trend_atlas {
namespace {

// The p-value of a test result: its second item, as the shortest text that reads
// back as the same double (`repr` of a float).
struct PValue {
  double value;
  std::string text;
};

PValue p_value_of(const py::object& result) {
  py::float_ value(result[py::int_(1)]);
  return {value.cast<double>(), bridge::text_of(py::repr(value))};
}

const char* truth_text(bool value) { return value ? "True" : "False"; }

std::string block(const char* head, const PValue& p, bool stationary) {
  return bridge::fill(report_block, {head, p.text, truth_text(stationary)});
}

}  // namespace

py::object stationarity(py::module_& m, py::object self) {
  const Bound b(self);
  py::object series = b.df.attr("dropna")()[b.target];
  const PValue df_p = p_value_of(m.attr("adfuller")(series, py::arg("autolag") = adf_autolag));
  const PValue kpss_p =
      p_value_of(m.attr("kpss")(series, py::arg("regression") = kpss_regression, py::arg("nlags") = kpss_lags));
  const bool df_stationary = df_p.value < significance;
  const bool kpss_stationary = kpss_p.value >= significance;
  const char* verdict = df_stationary == kpss_stationary ? truth_text(df_stationary)
                        : !df_stationary                 ? verdict_trend_stationary
                                                         : verdict_difference_stationary;
  return py::str(bridge::fill(report, {block(report_df_head, df_p, df_stationary),
                                       block(report_kpss_head, kpss_p, kpss_stationary), verdict}));
}

}  // namespace trend_atlas
