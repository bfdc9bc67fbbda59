#pragma once
// The methods of the series diagnostics class, each a body over the module (whose
// globals hold the dependencies) and the arguments of one call.
#include <pybind11/pybind11.h>

#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "texts.hpp"

namespace trend_atlas {
namespace py = pybind11;

// The instance's attributes, read when a method runs.
struct Bound {
  py::object df, target, data, regione, use_case;

  explicit Bound(const py::object& self)
      : df(self.attr("df")),
        target(self.attr("target")),
        data(self.attr("data")),
        regione(self.attr("regione")),
        use_case(self.attr("use_case")) {}

  // The one column `name` of the series frame, through the conversion layer's checks.
  py::object column(const py::object& name) const {
    return bridge::column(df, name, bridge::caller_name(module_name, class_name));
  }
};

py::object plot_time_series(py::module_& m, py::object self);
py::object distribution_plot(py::module_& m, py::object self);
py::object plot_day_month(py::module_& m, py::object self);
py::object stationarity(py::module_& m, py::object self);
py::object autocorrelation(py::module_& m, py::object self, py::int_ n_lags, py::object detrend);
py::object additive_decomposition(py::module_& m, py::object self);
py::object boxplots_seasons(py::module_& m, py::object self);
py::object analyzing_time_series(py::module_& m, py::object self, std::string aggregation_level);

}  // namespace trend_atlas
