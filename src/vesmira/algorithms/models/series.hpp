#pragma once
// The series of a frame: the node of each row, grouped natively into row positions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/frames.hpp"

namespace vesmira::models {
namespace py = pybind11;

struct Grouped {
  py::list nodes;                                    // in order of first appearance
  std::vector<py::array_t<std::int64_t>> positions;  // rows of each node, in frame order
  std::size_t unlabelled = 0;                        // rows without a node
};

// The series identifiers `label` of `X`: a column, or else a level of the row labels;
// ColumnNotFound (with the caller name `func`) when neither holds it.
py::object identifiers(py::handle X, const char* label, const std::string& func);

Grouped group_rows(const py::object& ids);

// The one column `name` of `X`, read through the conversion layer's checks, for
// `function` of this module.
py::object column(const py::object& X, const char* name, const char* function);

// The values at `positions`.
template <typename T, int Flags>
py::array_t<T> take(const py::array_t<T, Flags>& values, const py::array_t<std::int64_t>& positions) {
  const auto in = bridge::span_of(values);
  const auto at = bridge::span_of(positions);
  py::array_t<T> out(positions.size());
  T* dst = out.mutable_data();
  for (std::size_t i = 0; i < at.size(); ++i) dst[i] = in[static_cast<std::size_t>(at[i])];
  return out;
}

// An observed values table (or a future frame, `with_values` false) taken apart by series.
struct SeriesData {
  Grouped grouped;
  py::array_t<std::int64_t> ds;  // nanoseconds since the epoch
  py::array_t<double> y;         // empty when the frame holds no values
};

SeriesData series_data(const py::object& X, bool with_values, const char* function);

}  // namespace vesmira::models
