#pragma once
// Arithmetic expressions over columns, for the callers that rank or colour by a
// user's expression: the core's evaluator, with its refusals raised as ValueError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/api.hpp"

#include "vesmira/core/arithmetic.hpp"

namespace bridge {
namespace py = pybind11;

using ExpressionOptions = vesmira::core::arithmetic::Options;
using Expression = vesmira::core::arithmetic::Program;

// Parses the str object `text` over the names `slots`; a malformed text or a name
// outside `slots` raises ValueError saying what and where (a lone surrogate is a
// character the grammar refuses).
BRIDGE_API Expression parse_expression(py::handle text, const std::vector<std::string>& slots, ExpressionOptions options);

// A zero divisor in row `row()`, where the options make it an error; a ValueError
// to the interpreter.
class BRIDGE_API DivisionByZero : public py::value_error {
 public:
  DivisionByZero(const std::string& what, std::size_t row) : py::value_error(what), row_(row) {}
  std::size_t row() const { return row_; }

 private:
  std::size_t row_;
};

// The expression's value per row: `columns[s]` holds the rows of slot s (float64;
// a slot the expression does not read may be an empty array). A zero divisor,
// where the options make it an error, throws DivisionByZero for its first row.
BRIDGE_API py::array_t<double> evaluate_expression(const Expression& expression,
                                                   const std::vector<py::array_t<double>>& columns,
                                                   std::size_t rows);

}  // namespace bridge
