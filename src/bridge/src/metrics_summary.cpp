// The metrics summary of a score table (metrics_summary.hpp).
#include "bridge/metrics_summary.hpp"

namespace bridge {

py::object metrics_summary(const py::object& table, const char* id_column) {
  py::object metrics = table.attr("drop")(py::arg("columns") = id_column);
  py::object summary = metrics.attr("mean")(py::arg("numeric_only") = true);
  py::object numbers = metrics.attr("select_dtypes")(py::arg("include") = "number");
  py::object scored = numbers.attr("notna")().attr("any")(py::arg("axis") = 1).attr("sum")();
  summary[py::str(summary_scored_series)] = py::float_(scored);
  summary[py::str(summary_series)] = py::float_(static_cast<double>(py::len(table)));
  return summary.attr("rename")(summary_name);
}

}  // namespace bridge
