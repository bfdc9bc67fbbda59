// Run selection: the runs whose logged models fit the method are kept, scored by
// the decision expression over their metric variables, and the lowest score wins.
#include <pybind11/numpy.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/expression.hpp"
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "job.hpp"
#include "vesmira/core/run_selection.hpp"

namespace vesmira::job {
namespace {

namespace rules = vesmira::core::run_selection;
using bridge::fill;

// The cell of row `row` (by position) in the column `name`, as its text form.
std::string cell_text(const py::object& runs, const char* name, py::ssize_t row) {
  return bridge::text_of(runs[py::str(name)].attr("iloc")[py::int_(row)]);
}

void warn_unreadable(const py::object& runs, py::ssize_t row) {
  bridge::log_warning(module_name, fill(texts::line_unreadable, {cell_text(runs, columns::run_id, row),
                                                                  cell_text(runs, columns::experiment_id, row)}));
}

// Positions of the runs whose model history fits `method`; a run whose history
// can't be read is reported and skipped, whatever the method.
std::vector<py::ssize_t> kept_runs(const py::object& runs, std::optional<rules::Method> method) {
  const auto rows = static_cast<py::ssize_t>(py::len(runs));
  // The history cells as objects; a repeated label gives a frame, no row of which
  // holds one text.
  std::optional<py::array> history;
  if (bridge::has_column(runs, py::str(columns::history))) {
    py::object column = runs[py::str(columns::history)];
    if (column.attr("ndim").cast<int>() == 1)
      history = column.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"));
  }
  const char* cells = history ? static_cast<const char*>(history->data()) : nullptr;
  const py::ssize_t stride = history ? history->strides(0) : 0;
  std::vector<py::ssize_t> kept;
  for (py::ssize_t row = 0; row < rows; ++row) {
    std::optional<std::size_t> logged_models;
    if (cells) {
      PyObject* cell = *reinterpret_cast<PyObject* const*>(cells + row * stride);
      std::string storage;
      if (PyUnicode_Check(cell)) logged_models = rules::json_length(bridge::utf8_of(cell, storage));
    }
    if (!logged_models) {
      warn_unreadable(runs, row);
      continue;
    }
    if (method && rules::keeps_run(*method, *logged_models)) kept.push_back(row);
  }
  return kept;
}

// The refusal of the decision expression, quoting it as the caller wrote it.
[[noreturn]] void raise_expression_error(const py::handle& decision, const std::string& detail) {
  py::str message = py::str(texts::msg_expression).format(decision, detail);
  PyErr_SetObject(PyExc_ValueError, message.ptr());
  throw py::error_already_set();
}

// The column labels that are texts, with their positions.
struct TextLabels {
  std::vector<std::string> names;
  std::vector<py::ssize_t> positions;
};

TextLabels text_labels(const py::object& runs) {
  TextLabels labels;
  py::list all(runs.attr("columns"));
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (!PyUnicode_Check(all[j].ptr())) continue;
    std::string storage;
    labels.names.emplace_back(bridge::utf8_of(all[j], storage));
    labels.positions.push_back(static_cast<py::ssize_t>(j));
  }
  return labels;
}

// The values of the kept rows in the column at `position`.
py::array_t<double> kept_values(const py::object& runs, py::ssize_t position, const std::vector<py::ssize_t>& kept) {
  const auto every = bridge::number_values(
      runs.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(position))]);
  py::array_t<double> values(static_cast<py::ssize_t>(kept.size()));
  const auto from = every.unchecked<1>();
  auto to = values.mutable_unchecked<1>();
  for (std::size_t k = 0; k < kept.size(); ++k) to(static_cast<py::ssize_t>(k)) = from(kept[k]);
  return values;
}

// One warning per variable that several metric columns give, naming them.
void warn_repeated_variables(const std::vector<rules::MetricVariable>& variables, const TextLabels& labels) {
  for (const auto& variable : variables) {
    if (variable.replaced.empty()) continue;
    std::string columns;
    for (std::size_t column : variable.replaced) columns += "'" + labels.names[column] + "', ";
    bridge::log_warning(module_name, fill(texts::line_repeated_variable,
                                          {columns + "'" + labels.names[variable.column] + "'", variable.name,
                                           labels.names[variable.column]}));
  }
}

}  // namespace

py::object select_best_run(const py::object& job, const py::object& decision) {
  bridge::log_info(module_name, texts::line_parsing);
  py::object runs = job.attr("runs");
  const auto text = method_of(job);
  const auto method = text ? rules::method_named(*text) : std::nullopt;
  const std::vector<py::ssize_t> kept = kept_runs(runs, method);
  if (kept.empty()) bridge::raise_exception(texts::msg_no_runs);
  bridge::log_info(module_name, texts::line_evaluating);

  const TextLabels labels = text_labels(runs);
  const auto variables = rules::metric_variables(labels.names, *method);
  warn_repeated_variables(variables, labels);
  std::vector<std::string> slots;
  for (const auto& variable : variables) slots.push_back(variable.name);
  bridge::Expression expression;
  try {
    expression = bridge::parse_expression(decision, slots, bridge::ExpressionOptions{});
  } catch (const py::value_error& error) {
    raise_expression_error(decision, error.what());
  }

  // Columns the expression does not read stay empty.
  std::vector<py::array_t<double>> values(variables.size(), py::array_t<double>(0));
  for (std::size_t s = 0; s < variables.size(); ++s)
    if (expression.uses(s)) values[s] = kept_values(runs, labels.positions[variables[s].column], kept);
  py::array_t<double> scores;
  try {
    scores = bridge::evaluate_expression(expression, values, kept.size());
  } catch (const bridge::DivisionByZero& zero) {
    const py::ssize_t run = kept[zero.row()];
    raise_expression_error(decision, fill(texts::msg_division_by_zero, {cell_text(runs, columns::run_id, run)}));
  }

  // A run that scored fewer series than another never wins over it; the run of the
  // lowest score alone is named when it loses so.
  std::vector<double> scored;
  for (std::size_t s = 0; s < variables.size(); ++s) {
    if (variables[s].name != rules::scored_series_variable) continue;
    const auto counts = kept_values(runs, labels.positions[variables[s].column], kept).unchecked<1>();
    for (py::ssize_t k = 0; k < counts.shape(0); ++k) scored.push_back(counts(k));
  }
  const auto score = scores.unchecked<1>();
  const rules::Choice choice = rules::choose_run({score.data(0), kept.size()}, scored);
  if (!choice.best) return py::none();
  if (choice.lowest != choice.best) {
    auto run_text = [&](std::size_t k) {
      return fill(texts::line_run_scored, {cell_text(runs, columns::run_id, kept[k]), bridge::text_of(py::float_(score(k))),
                                           scored.empty() || std::isnan(scored[k]) ? "no" : bridge::text_of(py::int_(py::float_(scored[k])))});
    };
    bridge::log_warning(module_name, fill(texts::line_fewer_series, {run_text(*choice.lowest), run_text(*choice.best)}));
  }
  return runs.attr("iloc")[py::int_(kept[*choice.best])];
}

}  // namespace vesmira::job
