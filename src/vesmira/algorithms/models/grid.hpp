#pragma once
// The hyperparameters section of a model: a list gives the choices of one
// hyperparameter, a table {min, max, count | step[, scale]} a range of numbers
// (bridge/hyperparameter_grid.hpp); every key an argument of Prophet.
#include <pybind11/pybind11.h>

namespace vesmira::models {
namespace py = pybind11;

// Name -> list of candidate values, in the order of the section; raises the
// package's InputTypeError for a section that Prophet cannot take, or whose grid
// is beyond the limit.
py::dict search_space(py::module_& m, const py::object& params);

}  // namespace vesmira::models
