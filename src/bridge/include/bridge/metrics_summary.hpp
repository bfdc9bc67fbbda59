#pragma once
// The metrics summary of a score table (one row per series): the mean of each
// metric column over the series that have a number in it, then how many series
// were scored (have a number in some metric column) out of how many rows the table
// has. A summary over fewer scored series says so where it is recorded and where
// runs are compared.
#include <pybind11/pybind11.h>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

inline constexpr const char* summary_name = "Metrics";
inline constexpr const char* summary_scored_series = "Scored series";
inline constexpr const char* summary_series = "Series";

// The summary, a series named "Metrics", of `table` without its column `id_column`.
BRIDGE_API py::object metrics_summary(const py::object& table, const char* id_column);

}  // namespace bridge
