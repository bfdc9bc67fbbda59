#pragma once
// The reconciler models of `vesmira.algorithms.models`, each registered into the
// module by its own file of this folder.
#include <pybind11/pybind11.h>

namespace vesmira::models {

// `HierarchicalReconcileModel`; it uses the module's hierarchicalforecast classes
// (HierarchicalReconciliation, BottomUp, TopDown, MinTrace), bound on first use.
void register_hierarchical_reconciler(pybind11::module_& m);

// `BoostingReconcileModel` and its per-node fit `fit_boosting_node`; they use the
// module's LGBMRegressor and PreprocessBoosting, bound on first use.
void register_boosting_reconciler(pybind11::module_& m);

}  // namespace vesmira::models
