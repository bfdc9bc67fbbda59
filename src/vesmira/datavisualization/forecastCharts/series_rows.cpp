// The rows of each series of a table, and the one column that names the series.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "bridge/frames.hpp"
#include "bridge/values.hpp"
#include "chart_methods.hpp"
#include "texts.hpp"

namespace forecast_charts {

py::object id_column(const py::object& frame, const py::object& name) {
  py::object column = frame[name];
  if (py::hasattr(column, "columns"))
    throw py::value_error(bridge::fill(msg_repeated_column, {bridge::text_of(name)}));
  return column;
}

namespace {

// Groups the rows by id and records each distinct id's group in `code_of`.
vesmira::core::RowGroups grouped(const py::object& ids, py::dict& code_of) {
  bridge::Factorized factorized = bridge::factorize(ids);
  for (std::size_t code = 0; code < factorized.uniques.size(); ++code)
    code_of[factorized.uniques[code]] = py::int_(code);
  return vesmira::core::RowGroups(factorized.codes, factorized.uniques.size());
}

}  // namespace

SeriesRows::SeriesRows(py::object frame, const py::object& column)
    : frame_(std::move(frame)), ids_column_(id_column(frame_, column)), groups_(grouped(ids_column_, code_of_)) {}

py::object SeriesRows::rows_of(const py::object& id) const {
  std::span<const std::int64_t> rows;
  if (code_of_.contains(id)) rows = groups_.rows(code_of_[id].cast<std::size_t>());
  py::array_t<std::int64_t> positions(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), positions.mutable_data());
  return frame_.attr("take")(positions);
}

py::object chosen_series(const py::object& id, const SeriesRows& rows) {
  if (bridge::truth(id)) return py::make_tuple(id);
  return rows.ids();
}

}  // namespace forecast_charts
