#pragma once
// ProphetModel: one Prophet model per series of the hierarchy, its
// hyperparameters chosen by a search on the validation part. The per-series
// fits, forecasts and scores run on the package's task engine.
#include <pybind11/pybind11.h>

namespace vesmira::models {
namespace py = pybind11;

inline constexpr const char* prophet_model_class = "ProphetModel";

// The class, built for the module `m` (its tasks are those of the task module).
py::object build_prophet_model(py::module_& m);

}  // namespace vesmira::models
