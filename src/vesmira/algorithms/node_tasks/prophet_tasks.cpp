// The per-series tasks of the Prophet model: search, fit and forecast
// (prophet_tasks.hpp).
#include "prophet_tasks.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "bridge/engine.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "vesmira/core/evaluation.hpp"

namespace vesmira::node_tasks {
namespace {

using bridge::arg;

constexpr double interval_width = 0.95;
constexpr const char* col_ds = "ds";
constexpr const char* col_y = "y";
constexpr const char* col_yhat = "yhat";
constexpr const char* col_yhat_lower = "yhat_lower";
constexpr const char* col_yhat_upper = "yhat_upper";

// Seconds spent in `work`, added to `seconds`.
template <class Work>
py::object timed(double& seconds, Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  py::object result = work();
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// A frame of `ds` (and `y` unless None) for Prophet.
py::object prophet_frame(py::module_& m, const py::array_t<std::int64_t>& ds, const py::object& y) {
  py::dict columns;
  columns[col_ds] = bridge::as_datetime64(ds);
  if (!y.is_none()) columns[col_y] = y;
  return m.attr("pd").attr("DataFrame")(columns);
}

// The values at `positions`.
template <typename T>
py::array_t<T> take(py::module_& m, const py::array_t<T>& values, const py::object& positions) {
  return py::array_t<T>::ensure(m.attr("np").attr("take")(values, positions));
}

// Prophet writes its sampler's files to the task's own temporary folder, removed
// with the task.
py::dict fit_options() {
  py::dict options;
  options["output_dir"] = bridge::engine::task_folder();
  return options;
}

// A forecast column as booking counts: Prophet's values, those below zero at zero.
py::array_t<double> counts(const py::object& column) {
  const auto values = bridge::number_values(column);
  const auto view = bridge::span_of(values);
  py::array_t<double> out(static_cast<py::ssize_t>(view.size()));
  std::transform(view.begin(), view.end(), out.mutable_data(), [](double v) { return std::max(v, 0.0); });
  return out;
}

py::object search_candidate(py::module_& m, py::object prophet, py::object params, py::object train_ds,
                            py::object train_y, py::object validation_ds, py::object validation_y) {
  auto val_ds = py::array_t<std::int64_t>::ensure(validation_ds);
  auto val_y = py::array_t<double>::ensure(validation_y);
  // Validation rows in date order, as Prophet returns its forecasts.
  py::array_t<std::int64_t> order = m.attr("np").attr("argsort")(val_ds, py::arg("kind") = "stable");
  auto sorted_y = take(m, val_y, order);
  py::dict kwargs = params.attr("copy")();
  kwargs["uncertainty_samples"] = 0;
  py::object train = prophet_frame(m, py::array_t<std::int64_t>::ensure(train_ds), train_y);
  py::object future = prophet_frame(m, take(m, val_ds, order), py::none());
  double seconds = 0.0;
  py::object forecast = timed(seconds, [&] {
    py::object model = prophet(**kwargs);
    model.attr("fit")(train, **fit_options());
    return model.attr("predict")(future);
  });
  auto yhat = counts(forecast[py::str(col_yhat)]);
  const double error = vesmira::core::root_mean_squared_error(bridge::span_of(sorted_y), bridge::span_of(yhat));
  return py::make_tuple(error, seconds);
}

py::object fit_series(py::module_& m, py::object prophet, py::object params, py::object ds, py::object y) {
  py::dict kwargs = params.attr("copy")();
  kwargs["interval_width"] = interval_width;
  py::object train = prophet_frame(m, py::array_t<std::int64_t>::ensure(ds), y);
  double seconds = 0.0;
  py::object model = timed(seconds, [&] {
    py::object fitted = prophet(**kwargs);
    fitted.attr("fit")(train, **fit_options());
    return fitted;
  });
  // A fitted model keeps only what forecasting needs: the sampler's objects point
  // at the files of this task.
  model.attr("stan_backend") = py::none();
  model.attr("stan_fit") = py::none();
  return py::make_tuple(model, seconds);
}

py::object forecast_series(py::module_& m, py::object model, py::object ds) {
  py::object future = prophet_frame(m, py::array_t<std::int64_t>::ensure(ds), py::none());
  double seconds = 0.0;
  py::object forecast = timed(seconds, [&] { return model.attr("predict")(future); });
  return py::make_tuple(bridge::date_values(forecast[py::str(col_ds)], col_ds), counts(forecast[py::str(col_yhat)]),
                        counts(forecast[py::str(col_yhat_lower)]), counts(forecast[py::str(col_yhat_upper)]), seconds);
}

template <class Body>
void add_task(bridge::ModuleBuilder& module, const char* name, std::vector<bridge::Param> params, Body body) {
  module.function({.name = name, .params = std::move(params)}, body);
}

}  // namespace

void install_prophet_tasks(py::module_& m) {
  bridge::ModuleBuilder module(m);
  add_task(module, task_search,
           {arg("prophet"), arg("params"), arg("train_ds"), arg("train_y"), arg("val_ds"), arg("val_y")},
           search_candidate);
  add_task(module, task_fit, {arg("prophet"), arg("params"), arg("ds"), arg("y")}, fit_series);
  add_task(module, task_forecast, {arg("model"), arg("ds")}, forecast_series);
}

}  // namespace vesmira::node_tasks
