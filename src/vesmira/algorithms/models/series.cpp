// The series of a frame, grouped natively (series.hpp).
#include "series.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"

namespace vesmira::models {
namespace {

constexpr const char* line_unlabelled = "{} rows without a series identifier are ignored";

}  // namespace

py::object column(const py::object& X, const char* name, const char* function) {
  return bridge::column(X, py::str(name), bridge::caller_name(module_name, function));
}

py::object identifiers(py::handle X, const char* label, const std::string& func) {
  py::str name(label);
  if (bridge::has_column(X, name)) return bridge::column(X, name, func);
  py::object index = X.attr("index");
  if (py::list(index.attr("names")).contains(name))
    return py::module_::import("pandas").attr("Series")(index.attr("get_level_values")(name), py::arg("copy") = false);
  throw bridge::ColumnNotFound(func, name, py::reinterpret_borrow<py::object>(X));
}

Grouped group_rows(const py::object& ids) {
  bridge::Factorized factorized = bridge::factorize(ids);
  bridge::order_by_appearance(factorized);
  Grouped grouped;
  grouped.nodes = factorized.uniques;
  std::vector<std::size_t> counts(factorized.uniques.size(), 0);
  for (std::int32_t code : factorized.codes) {
    if (code < 0)
      ++grouped.unlabelled;
    else
      ++counts[static_cast<std::size_t>(code)];
  }
  std::vector<std::int64_t*> cursor;
  for (std::size_t count : counts) {
    grouped.positions.emplace_back(static_cast<py::ssize_t>(count));
    cursor.push_back(grouped.positions.back().mutable_data());
  }
  for (std::size_t i = 0; i < factorized.codes.size(); ++i) {
    const std::int32_t code = factorized.codes[i];
    if (code >= 0) *cursor[static_cast<std::size_t>(code)]++ = static_cast<std::int64_t>(i);
  }
  return grouped;
}

SeriesData series_data(const py::object& X, bool with_values, const char* function) {
  py::object ds = column(X, col_ds, function);
  py::object y = with_values ? column(X, col_y, function) : py::object();
  SeriesData data{group_rows(identifiers(X, col_unique_id, bridge::caller_name(module_name, function))),
                  bridge::date_values(ds, col_ds),
                  with_values ? bridge::number_values(y) : py::array_t<double>(0)};
  if (data.grouped.unlabelled)
    bridge::log_warning(module_name, bridge::fill(line_unlabelled, {std::to_string(data.grouped.unlabelled)}));
  return data;
}

}  // namespace vesmira::models
