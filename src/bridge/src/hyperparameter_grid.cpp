// The hyperparameter grid of a run's [hyperparameters] section
// (hyperparameter_grid.hpp).
#include "bridge/hyperparameter_grid.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bridge/values.hpp"

namespace bridge::grid {
namespace {

constexpr const char* key_min = "min";
constexpr const char* key_max = "max";
constexpr const char* key_count = "count";
constexpr const char* key_step = "step";
constexpr const char* key_scale = "scale";
constexpr const char* scale_linear = "linear";
constexpr const char* scale_log = "log";

constexpr const char* msg_empty_list = "Hyperparameter {} has an empty list of choices";
constexpr const char* msg_bad_kind =
    "Hyperparameter {} must be a list of choices or a table with min, max and count or step";
constexpr const char* msg_range = "Hyperparameter {} range {}: {}";
constexpr const char* msg_range_keys = "allowed keys are min, max, count, step and scale; found {}";
constexpr const char* msg_range_number = "{} must be a finite number";
constexpr const char* msg_range_order = "min must not exceed max";
constexpr const char* msg_range_one_of = "give exactly one of count and step";
constexpr const char* msg_range_count = "count must be an integer of at least 1";
constexpr const char* msg_range_step = "step must be a number greater than 0";
constexpr const char* msg_range_scale = "scale must be \"linear\" or \"log\"";
constexpr const char* msg_range_log = "a log scale needs count and a min greater than 0";
constexpr const char* msg_range_count_values = "count gives {} values, more than the grid's limit of {} combinations";
constexpr const char* msg_range_step_values = "step {} gives {} values, more than the grid's limit of {} combinations";
constexpr const char* msg_grid = "The hyperparameters give {} combinations ({}), more than the grid's limit of {} "
                                 "combinations: each one is a fit of every series";
constexpr const char* grid_size = "{}: {}";
constexpr const char* grid_size_joint = " x ";

bool is_integer(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

bool is_finite_number(py::handle value) {
  if (is_integer(value)) return true;
  return PyFloat_Check(value.ptr()) && std::isfinite(PyFloat_AsDouble(value.ptr()));
}

// Shortest text that reads back as the same number, for tidy grid values (0.1 + 2 * 0.1 -> 0.3).
double tidy(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.12g", value);
  return std::strtod(buffer, nullptr);
}

py::list range_values(const std::string& name, const py::dict& table) {
  auto fail = [&](const std::string& detail) -> void {
    throw GridError(fill(msg_range, {name, text_of(py::repr(table)), detail}));
  };
  for (auto item : table) {
    const std::string key = text_of(item.first);
    if (key != key_min && key != key_max && key != key_count && key != key_step && key != key_scale)
      fail(fill(msg_range_keys, {key}));
  }
  for (const char* key : {key_min, key_max})
    if (!table.contains(key) || !is_finite_number(table[key])) fail(fill(msg_range_number, {key}));
  const bool has_count = table.contains(key_count), has_step = table.contains(key_step);
  if (has_count == has_step) fail(msg_range_one_of);
  std::string scale = scale_linear;
  if (table.contains(key_scale)) {
    py::object given = table[key_scale];
    if (!PyUnicode_Check(given.ptr())) fail(msg_range_scale);
    scale = text_of(given);
    if (scale != scale_linear && scale != scale_log) fail(msg_range_scale);
  }
  const double low = table[key_min].cast<double>(), high = table[key_max].cast<double>();
  if (low > high) fail(msg_range_order);
  const std::string limit = std::to_string(max_combinations);
  std::vector<double> values;
  bool integral = is_integer(table[key_min]) && is_integer(table[key_max]) && scale == scale_linear;
  if (has_count) {
    py::object given = table[key_count];
    if (!is_integer(given) || given < py::int_(1)) fail(msg_range_count);
    if (given > py::int_(max_combinations)) fail(fill(msg_range_count_values, {text_of(given), limit}));
    const long long count = given.cast<long long>();
    if (scale == scale_log && low <= 0) fail(msg_range_log);
    for (long long i = 0; i < count; ++i) {
      const double share = count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
      const double value = scale == scale_log ? std::exp(std::log(low) + share * (std::log(high) - std::log(low)))
                                              : low + share * (high - low);
      values.push_back(i == count - 1 && count > 1 ? high : value);
    }
  } else {
    py::object given = table[key_step];
    if (!is_finite_number(given) || given.cast<double>() <= 0.0) fail(msg_range_step);
    if (scale == scale_log) fail(msg_range_log);
    integral = integral && is_integer(given);
    const double step = given.cast<double>();
    const double steps = std::floor((high - low) / step + 1e-9);
    if (!(steps < static_cast<double>(max_combinations)))
      fail(fill(msg_range_step_values,
                {text_of(py::repr(given)),
                 std::isfinite(steps) ? text_of(py::int_(py::float_(steps + 1))) : std::string("endless"), limit}));
    for (long long i = 0; i <= static_cast<long long>(steps); ++i) values.push_back(low + static_cast<double>(i) * step);
  }
  py::list choices;
  if (integral) {
    std::vector<long long> seen;
    for (double v : values) {
      const long long rounded = std::llround(v);
      if (!seen.empty() && seen.back() == rounded) continue;
      seen.push_back(rounded);
      choices.append(py::int_(rounded));
    }
  } else {
    for (double v : values) choices.append(py::float_(tidy(v)));
  }
  return choices;
}

}  // namespace

py::list candidates(const std::string& name, py::handle value) {
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    py::list choices(py::reinterpret_borrow<py::object>(value));
    if (choices.empty()) throw GridError(fill(msg_empty_list, {name}));
    return choices;
  }
  if (PyDict_Check(value.ptr())) return range_values(name, py::reinterpret_borrow<py::dict>(value));
  throw GridError(fill(msg_bad_kind, {name}));
}

Grid::Grid(const py::dict& space) : space_(space) {
  // The count is checked as it grows, so that it never overflows.
  std::string sizes;
  bool beyond = false;
  for (auto item : space_) {
    py::list choices = py::reinterpret_borrow<py::list>(item.second);
    keys_.emplace_back(py::reinterpret_borrow<py::object>(item.first), choices);
    const std::size_t count = choices.size();
    if (!sizes.empty()) sizes += grid_size_joint;
    sizes += fill(grid_size, {text_of(item.first), std::to_string(count)});
    if (!beyond && count > 0 && size_ > max_combinations / count) beyond = true;
    if (!beyond) size_ *= count;
  }
  if (beyond || size_ > max_combinations) {
    double total = 1;
    for (const auto& [key, choices] : keys_) total *= static_cast<double>(choices.size());
    throw GridError(
        fill(msg_grid, {text_of(py::int_(py::float_(total))), sizes, std::to_string(max_combinations)}));
  }
}

py::dict Grid::at(std::size_t index) const {
  py::dict combination;
  // Mixed radix, the last key the fastest digit.
  std::vector<std::size_t> digits(keys_.size());
  for (std::size_t k = keys_.size(); k-- > 0;) {
    const std::size_t radix = keys_[k].second.size();
    digits[k] = index % radix;
    index /= radix;
  }
  for (std::size_t k = 0; k < keys_.size(); ++k) combination[keys_[k].first] = keys_[k].second[digits[k]];
  return combination;
}

}  // namespace bridge::grid
