#pragma once
// What a hierarchical reconciliation hands back beyond the library's point forecasts:
// booking counts at zero or above, still coherent, and their 95% interval calibrated
// on the in-sample part's reconciled residuals.
//
// The interval of a series is its base interval's half-width, scaled by one factor
// per hierarchy level, around its reconciled forecast. The factor of a level is the
// conformal quantile of |actual - reconciled| / base half-width over the level's
// in-sample cells: the reconciled forecasts of the in-sample part (made by the same
// reconciler) miss by that many half-widths at most, 95 times in 100; a factor below
// 1 is taken as 1, so no interval is narrower than its base interval. A level
// whose series share their errors (bookings of one country share their weekly and
// yearly swings) gets a larger factor than the normality method's independent
// errors give it, and the method needs no history beyond the in-sample part, for
// every reconciler alike.
#include <pybind11/pybind11.h>

#include <string>

namespace vesmira::models {
namespace py = pybind11;

// The library's names of a forecast's 95% bounds: the forecast's column and these.
inline constexpr const char* suffix_lower = "-lo-95";
inline constexpr const char* suffix_upper = "-hi-95";

// The frames a reconciliation reads, in the library's long layout: `insample` holds
// `unique_id`, `ds`, `y`, the base forecast `model` and its bounds `<model>-lo-95`,
// `<model>-hi-95`; `future` the base forecast and its bounds.
struct ReconciledFrames {
  py::object S;  // the summing matrix, node paths as row labels
  py::object tags;
  std::string model;
};

// Where a bottom series' reconciled forecast `column` fell below zero, every bottom
// series is taken at zero or above and every node becomes their sum through S.
void keep_nonnegative(const ReconciledFrames& frames, py::object& reconciled, const std::string& column);

// Adds `<column>-lo-95` and `<column>-hi-95` to `reconciled`, from the in-sample
// part's reconciled forecasts (`insample_reconciled`, column `column`) against
// `insample`. A level without in-sample cells keeps its base width, with a warning.
void add_calibrated_interval(const ReconciledFrames& frames, py::object& reconciled, const std::string& column,
                             const py::object& insample, const py::object& insample_reconciled);

}  // namespace vesmira::models
