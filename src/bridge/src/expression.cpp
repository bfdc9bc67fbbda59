// Arithmetic expressions over columns on the core's evaluator (expression.hpp).
#include "bridge/expression.hpp"

#include <span>

#include "bridge/frames.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

using vesmira::core::arithmetic::ExpressionError;

constexpr const char* msg_rows = "an expression's column {slot} has {rows} rows, expected {expected}";

}  // namespace

// The parsed text may be a view into `storage`, which therefore has to outlive the parse. A
// malformed expression reaches the caller as a ValueError carrying the parser's own message.
Expression parse_expression(py::handle text, const std::vector<std::string>& slots, ExpressionOptions options) {
  std::string storage;
  const std::string_view utf8 = utf8_of(text, storage);
  try {
    return Expression::parse(utf8, slots, options);
  } catch (const ExpressionError& e) {
    throw py::value_error(e.what());
  }
}

py::array_t<double> evaluate_expression(const Expression& expression,
                                        const std::vector<py::array_t<double>>& columns, std::size_t rows) {
  // The spans only view the column data, so these holders must live until the evaluation is over.
  std::vector<Contiguous<double>> contiguous;
  std::vector<std::span<const double>> spans;
  for (const auto& column : columns) {
    contiguous.emplace_back(column);
    spans.push_back(span_of(contiguous.back()));
  }
  // Only the slots that the expression uses have to match: with `rows` at 200, a used column of
  // 150 values is refused, while an unused one of that length passes.
  for (std::size_t slot = 0; slot < spans.size(); ++slot)
    if (expression.uses(slot) && spans[slot].size() != rows)
      throw py::value_error(py::str(msg_rows)
                                .format(py::arg("slot") = slot, py::arg("rows") = spans[slot].size(),
                                        py::arg("expected") = rows)
                                .cast<std::string>());
  py::array_t<double> out(static_cast<py::ssize_t>(rows));
  // The output array is created before this block because that needs the interpreter lock.
  // Unwinding takes the lock back before a handler runs, so the handlers may raise interpreter
  // errors.
  try {
    py::gil_scoped_release unlocked;
    expression.evaluate(spans, {out.mutable_data(), rows});
  } catch (const ExpressionError& e) {
    if (e.kind() == ExpressionError::Kind::division_by_zero) throw DivisionByZero(e.what(), e.position());
    throw py::value_error(e.what());
  }
  return out;
}

}  // namespace bridge
