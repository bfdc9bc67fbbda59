// The diagnostic analysis run: every chart and test of the series in a fixed
// order, each step logged, the stationarity report and the decomposition as
// best-effort steps.
#include <algorithm>
#include <exception>
#include <string>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "methods.hpp"
#include "texts.hpp"

namespace trend_atlas {
namespace {

void log(const char* line) { bridge::log_info(module_name, line); }

// Runs `step`; an error of the interpreter's `Exception` family (or of native code)
// ends the step and is discarded. Interruptions and exit requests go on.
template <class Step>
void best_effort(Step&& step) {
  try {
    step();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }
}

// The lag count of the autocorrelation chart: a third of the complete rows, less
// one, at most a year of days.
long lag_count(const py::object& df) {
  const auto complete = static_cast<long>(py::len(df.attr("dropna")()));
  return std::min(complete / 3 - 1, max_lags);
}

}  // namespace

py::object analyzing_time_series(py::module_& m, py::object self, std::string aggregation_level) {
  m.attr("warnings").attr("filterwarnings")("ignore");
  py::dict visualizations;

  log(step_series.start);
  auto series_charts = bridge::unpack(self.attr("plotTimeSeries")(), 2);
  py::list series;
  series.append(series_charts[0]);
  series.append(series_charts[1]);
  visualizations[key_series] = series;
  log(step_series.done);

  log(step_distribution.start);
  series.append(self.attr("distribution_plot")());
  log(step_distribution.done);

  if (aggregation_level == daily) {
    log(step_profiles.start);
    auto profile_charts = bridge::unpack(self.attr("plot_day_month")(), 2);
    py::list profiles;
    profiles.append(profile_charts[0]);
    profiles.append(profile_charts[1]);
    visualizations[key_profiles] = profiles;
    log(step_profiles.done);

    log(step_season_boxes.start);
    profiles.append(self.attr("boxplots_seasons")());
    log(step_season_boxes.done);
  }

  py::object df = self.attr("df");
  if (static_cast<long>(py::len(df)) > min_rows_for_acf) {
    log(step_acf.start);
    py::list charts;
    charts.append(self.attr("autocorrelation")(py::arg("n_lags") = lag_count(df)));
    visualizations[key_acf] = charts;
    log(step_acf.done);
  }

  best_effort([&] {
    log(step_stationarity.start);
    visualizations[key_stationarity] = self.attr("stationarity")();
    log(step_stationarity.done);
  });

  py::object complete;
  best_effort([&] {
    log(step_decomposition.start);
    py::object decomposition = self.attr("additive_decomposition")();
    py::list charts;
    charts.append(decomposition[py::int_(2)]);
    visualizations[key_decomposition] = charts;
    log(step_decomposition.done);
    py::dict result;
    result[key_trend] = decomposition[py::int_(0)];
    result[key_seasonality] = decomposition[py::int_(1)];
    result[key_visualizations] = visualizations;
    complete = result;
  });
  if (complete) return complete;
  py::dict reduced;
  reduced[key_visualizations] = visualizations;
  return reduced;
}

}  // namespace trend_atlas
