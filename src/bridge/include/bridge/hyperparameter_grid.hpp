#pragma once
// The hyperparameter grid of a run's [hyperparameters] section: each key gives its
// candidate values as a list, or a range of numbers as a table {min, max, count |
// step[, scale]}, and the grid is every combination of them, the last key varying
// fastest. The configuration check and the model's search read a section by these
// same rules, under one limit on the combinations; the grid is never built whole.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/api.hpp"

namespace bridge::grid {
namespace py = pybind11;

// Most combinations of one grid: each one is a fit of every series.
inline constexpr std::size_t max_combinations = 10'000;

// Why a section gives no grid; the text names the key and its value.
class BRIDGE_API GridError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The candidate values of the setting `value` of the key `name`: the items of a
// non-empty list or tuple as they stand, or the numbers of a range table. Throws
// GridError for anything else.
BRIDGE_API py::list candidates(const std::string& name, py::handle value);

// The grid of a mapping from key to its candidate values (as `candidates` gives
// them), refused beyond max_combinations. Holds the mapping.
class BRIDGE_API Grid {
 public:
  explicit Grid(const py::dict& space);
  std::size_t size() const { return size_; }
  // The combination at `index` (0 <= index < size()), a new mapping from key to value.
  py::dict at(std::size_t index) const;

 private:
  py::dict space_;
  std::vector<std::pair<py::object, py::list>> keys_;
  std::size_t size_ = 1;
};

}  // namespace bridge::grid
