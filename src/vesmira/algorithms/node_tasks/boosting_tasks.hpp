#pragma once
// The per-series fit of the boosting reconciler, as a module-level function of the
// task module (so that it travels to any worker by name).
#include <pybind11/pybind11.h>

#include "names.hpp"

namespace vesmira::node_tasks {
namespace py = pybind11;

// Adds the task function to `m`:
//   _fit_boosting_series(regressor, frame, level, params) -> (fitted regressor pickled, feature labels):
//     the boosting feature frame of one series of `level` split into its features and
//     its target (PreprocessBoosting.get_X_y), and `regressor(**params)` (the class as the
//     model module held it) fitted on the rows whose target is known; None for the
//     regressor when no target is known.
void install_boosting_tasks(py::module_& m);

}  // namespace vesmira::node_tasks
