#pragma once
// The text rules of choosing a recorded run: how many models a run logged (the
// length of the JSON value of its model history), which runs a reconciliation
// method keeps, and which metric columns enter the decision expression under
// which variable names.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmira::core::run_selection {

// What `len(json.loads(text))` gives in the interpreter: the number of elements of
// an array, of distinct keys of an object, of characters of a string. Empty when
// the text is not JSON as the interpreter's decoder reads it (NaN, Infinity and
// -Infinity included) or when its value has no length (a number, true, false,
// null). `text` is UTF-8; lone surrogates may stand in it as three-byte sequences.
std::optional<std::size_t> json_length(std::string_view text);

enum class Method { none, hierarchical, boosting };

// The method a text names, compared exactly: "hierarchical", "boosting", or the
// empty text for none; any other text names no method.
std::optional<Method> method_named(std::string_view text);

// Whether a run that logged `logged_models` models serves `method`: two models
// (forecaster and reconciler) for a reconciled run, one for a plain run.
bool keeps_run(Method method, std::size_t logged_models);

// A metric variable and the column that gives its value.
struct MetricVariable {
  std::string name;
  std::size_t column;                  // index into the names handed to `metric_variables`
  std::vector<std::size_t> replaced;   // earlier columns that gave the same name, in order
};

// The metric variables of the column names `names` (in column order) for
// `method`. A column qualifies when it begins "metrics." and the last word of its
// lower-cased name (after its last blank) is the method, or, for no method, is
// neither method. Its variable is the text between its first and second point,
// lower-cased, with blanks turned into "_"; for a method, the last blank-separated
// piece (the method) is dropped first. Variables come in order of first
// appearance; when two columns give one name, the later column gives the value.
std::vector<MetricVariable> metric_variables(std::span<const std::string> names, Method method);

// The variable of the number of series a run scored, recorded with its metrics.
inline constexpr std::string_view scored_series_variable = "scored_series";

// The run chosen among runs scored `scores` that scored `scored_series` series each
// (empty when the runs record no such number; not-a-number where one run does not):
// the lowest score wins among the runs that scored the most series, a number
// counting as more than none; on equal scores the earlier run stays, and a score of
// not-a-number or positive infinity never wins. `lowest` is the run of the lowest
// score alone, which the caller reports when it is not `best`.
struct Choice {
  std::optional<std::size_t> best;
  std::optional<std::size_t> lowest;
};
Choice choose_run(std::span<const double> scores, std::span<const double> scored_series);

// Lower-cases A-Z and the Kelvin sign, the only characters whose lower case is a
// letter that an expression can name; every other character is kept, so a text
// holding one can be named by no expression, as with full lower-casing.
std::string lower_case(std::string_view text);

}  // namespace vesmira::core::run_selection
