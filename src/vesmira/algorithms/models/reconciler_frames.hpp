#pragma once
// What the two reconciler models share: the observed values and forecast tables
// read into plain columns (node paths as texts, dates as datetime64[ns], values as
// float64), the summing matrix with its node paths as row labels, and the scoring
// of reconciled forecasts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"

namespace vesmira::models {
namespace py = pybind11;

struct Observed {
  py::array ids;
  py::array dates;
  py::array values;
};

struct Forecasts {
  py::array ids;
  py::array dates;
  py::array mean;
  py::array lower;
  py::array upper;
};

// An observed values table (`unique_id` as a column or an index level, `ds`, `y`).
// `function` names the caller in the errors: a missing column (ColumnNotFound), a
// row without a series, a missing date or a date given twice for one series.
Observed read_observed(py::handle X, const std::string& function);

// A forecast table (`id_pred` as a column or an index level, `timestamp`,
// `pred_mean`, `pi_lower_95`, `pi_upper_95`), with the same errors.
Forecasts read_forecasts(py::handle X, const std::string& function);

// A new frame of the named columns, in order, with a fresh row index.
py::object make_frame(std::initializer_list<std::pair<const char*, py::object>> columns);

// The forecast table layout of plain columns.
py::object forecast_table(const Forecasts& forecasts);

// The summing matrix with the node paths as row labels: `unique_id` is moved from
// the columns when it stands there (as a stored matrix may hold it).
py::object summing_matrix(py::handle S);

// The value of every node of the summing matrix `S` (row after row, each over
// `periods` periods) summed from the values of its bottom series (S's columns, each
// over the periods), each taken at zero or above: booking counts, still coherent.
std::vector<double> nonnegative_node_sums(const py::object& S, std::span<const double> bottom_values,
                                          std::size_t periods);

// (metrics summary, score table): the score table of the package's forecast
// scoring, one row per series, and its column means as the series "Metrics".
py::tuple score_forecasts(py::module_& m, py::handle X_true, py::handle X_pred);

}  // namespace vesmira::models
