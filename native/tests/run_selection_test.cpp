// Tests of the text rules of choosing a recorded run.
#include "vesmira/core/run_selection.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include <string>
#include <utility>
#include <vector>

using namespace vesmira::core::run_selection;

namespace {

// Negative, so it cannot be mistaken for the real length 0 of an empty array or object.
constexpr long unmeasured = -1;  // not JSON, or a value without a length

struct JsonCase {
  std::string text;
  long length;
};

// What len(json.loads(text)) gives in the interpreter.
const std::vector<JsonCase> json_cases{
    {R"([{"run_id": "a", "flavors": {"sklearn": {"code": null}}}, {"artifact_path": "b"}])", 2},
    {"[1,2]", 2},
    {" [ ] ", 0},
    {"[]\n", 0},
    {"{}", 0},
    {R"({"a": [1, {"b": []}], "c": {}})", 2},
    {R"({"a":1,"a":2})", 1},
    {R"({"a":1,"\u0061":2})", 1},
    {R"("ab")", 2},
    {"\"\xC3\xA9\"", 1},                // é as UTF-8
    {"\"\xED\xA0\xBD\"", 1},            // a lone surrogate, passed through
    {R"("\ud83d\ude00")", 1},           // an escaped surrogate pair
    {R"("\ud83d")", 1},
    {R"("\ud83d\u0041")", 2},
    {R"("\"\\\/\b\f\n\r\t")", 8},
    {"\"\x7F\"", 1},
    {"[NaN, -Infinity, Infinity]", 3},
    {"[true,false,null]", 3},
    {"[-0.5E+3, 0, -0, 1e5, 2.25e-2]", 5},
    {std::string(20, '[') + "1" + std::string(20, ']'), 1},
    {"NaN", unmeasured},
    {"null", unmeasured},
    {"true", unmeasured},
    {"1e5", unmeasured},
    {"-Infinity", unmeasured},
    {"", unmeasured},
    {" ", unmeasured},
    {"01", unmeasured},
    {"[01]", unmeasured},
    {"1.", unmeasured},
    {"-", unmeasured},
    {"[1,]", unmeasured},
    {R"({"a":1,})", unmeasured},
    {"\"\t\"", unmeasured},
    {"\"\x01\"", unmeasured},
    {R"("\x")", unmeasured},
    {R"("\u00")", unmeasured},
    {R"("\u00g0")", unmeasured},
    {"\xEF\xBB\xBF[1]", unmeasured},    // a byte-order mark
    {"[1] x", unmeasured},
    {std::string("[1]\0", 4), unmeasured},
    {std::string("\"\0\"", 3), unmeasured},
    {"[1e]", unmeasured},
    {"[1 2]", unmeasured},
    {R"({"a" 1})", unmeasured},
    {"{1:2}", unmeasured},
    {"[tru]", unmeasured},
    {"[nullx]", unmeasured},
    {"[Infinity1]", unmeasured},
    {"[-NaN]", unmeasured},
    {"[+1]", unmeasured},
    {"\x0B[1]", unmeasured},
    {"[\x0C" "1]", unmeasured},
    {"[1", unmeasured},
    {"[[1]", unmeasured},
    {"[1]]", unmeasured},
    {R"({"a":1)", unmeasured},
    {R"("abc)", unmeasured},
    {"[1}", unmeasured},
};

// An empty result stands both for malformed text and for valid scalars such as `null` or `1e5`,
// which have no length; callers cannot tell the two apart.
TEST(JsonLength, MeasuresWhatTheInterpretersDecoderReads) {
  for (const auto& c : json_cases) {
    const auto length = json_length(c.text);
    if (c.length == unmeasured) {
      EXPECT_FALSE(length.has_value()) << c.text;
    } else {
      // ASSERT leaves the test here on an empty result, before the next line dereferences it.
      ASSERT_TRUE(length.has_value()) << c.text;
      EXPECT_EQ(*length, static_cast<std::size_t>(c.length)) << c.text;
    }
  }
}

// A reader that recursed once per bracket could exhaust the call stack at 200,000 levels. The
// length stays 1 because the outermost array holds a single item, and the same depth left unclosed
// must still be refused.
TEST(JsonLength, DeepNestingNeedsNoStack) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(json_length(deep), 1u);
  EXPECT_FALSE(json_length(std::string(200000, '[')).has_value());
}

TEST(RunFilter, MethodsAreNamedExactlyAndCountModels) {
  // The empty text selects `Method::none`; the word "none" is not a method name and is refused
  // below, as are other letter case and a leading space.
  EXPECT_EQ(method_named(""), Method::none);
  EXPECT_EQ(method_named("hierarchical"), Method::hierarchical);
  EXPECT_EQ(method_named("boosting"), Method::boosting);
  for (const char* other : {"Hierarchical", "BOOSTING", " boosting", "none"})
    EXPECT_FALSE(method_named(other).has_value()) << other;

  // Without a method a run must hold one model, with a method exactly two: three models are
  // refused just as one is.
  EXPECT_TRUE(keeps_run(Method::none, 1));
  EXPECT_FALSE(keeps_run(Method::none, 2));
  EXPECT_TRUE(keeps_run(Method::hierarchical, 2));
  EXPECT_TRUE(keeps_run(Method::boosting, 2));
  for (std::size_t count : {0u, 1u, 3u}) EXPECT_FALSE(keeps_run(Method::boosting, count)) << count;
}

using Variables = std::vector<std::pair<std::string, std::size_t>>;

// Reduces each variable to its name and column so that results compare with brace lists; the
// replaced columns are dropped here and need a check of their own.
Variables variables_of(const std::vector<std::string>& names, Method method) {
  Variables out;
  for (const auto& v : metric_variables(names, method)) out.emplace_back(v.name, v.column);
  return out;
}

// The prefix "metrics." must match exactly, while the method's suffix matches in any letter case
// and is cut off. What remains is lower-cased, each space becomes an underscore ("A  B" gives
// "a__b"), and text from a further dot on is left out ("MSE.v2" gives "mse"). With `Method::none`,
// columns that end in a method's suffix are skipped, but "rmse hierarchical extra" stays because
// the word is not at its end.
TEST(MetricVariables, ColumnsAndNamesFollowTheMethod) {
  const std::vector<std::string> mixed{"metrics.RMSE", "metrics.RMSE hierarchical", "metrics.MAE HIERARCHICAL",
                                       "metrics.RMSE boosting"};
  // Expected columns are positions in this whole list, skipped entries included, so inserting a
  // name shifts the numbers in the cases below.
  const std::vector<std::string> names{"run_id",
                                       "metrics.MAPE",
                                       "metrics.Percentage Coverage",
                                       "metrics.Percentage Coverage boosting",
                                       "Metrics.MAE",
                                       "params.metrics.MAE",
                                       "tags.mlflow.log-model.history",
                                       "metrics.R2 Boosting",
                                       "metrics.A  B boosting",
                                       "metrics.RMSE.v2 boosting",
                                       "metrics.MSE.v2",
                                       "metrics.rmse hierarchical extra"};
  struct Case {
    // Pointers let several cases share one list; both lists must outlive `cases`.
    const std::vector<std::string>* names;
    Method method;
    Variables expected;
  };
  const std::vector<Case> cases{
      {&mixed, Method::hierarchical, {{"rmse", 1}, {"mae", 2}}},
      {&mixed, Method::none, {{"rmse", 0}}},
      {&mixed, Method::boosting, {{"rmse", 3}}},
      {&names, Method::none, {{"mape", 1}, {"percentage_coverage", 2}, {"mse", 10}, {"rmse_hierarchical_extra", 11}}},
      {&names,
       Method::boosting,
       {{"percentage_coverage", 3}, {"r2", 7}, {"a__b", 8}, {"", 9}}},
      {&names, Method::hierarchical, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(variables_of(*c.names, c.method), c.expected);
}

// A repeated name keeps the place of its first column but takes the number of its last: "rmse"
// comes from columns 0, 2, 3 and 4, so it stays ahead of "mae" and points to 4.
TEST(MetricVariables, TheLaterColumnOfOneNameGivesTheValue) {
  const std::vector<std::string> names{"metrics.RMSE", "metrics.MAE", "metrics.rmse", "metrics.Rmse", "metrics.rmse.train"};
  EXPECT_EQ(variables_of(names, Method::none), (Variables{{"rmse", 4}, {"mae", 1}}));
  // The columns it replaced, for the warning that names them.
  const auto variables = metric_variables(names, Method::none);
  // Replaced columns are listed in table order, without column 4, which supplies the value.
  EXPECT_EQ(variables[0].replaced, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_TRUE(variables[1].replaced.empty());
}

// A run whose score is not-a-number is dropped before the highest series count is taken: with
// scores {nan, 5, 4} and counts {10, 3, 3} the count to reach is 3, not 10, and run 2 wins with 4.
TEST(ChooseRun, TheLowestScoreAmongTheRunsThatScoredTheMostSeries) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // `scored` holds the number of series each run scored: empty when no counts exist,
    // not-a-number where one run's count is unknown.
    std::vector<double> scores, scored;
    // `best` weighs the series counts first and the score second, `lowest` looks at the score
    // alone; they differ when a run scored well on few series. Both are positions in `scores`, and
    // both are empty when no run qualifies.
    std::optional<std::size_t> best, lowest;
  };
  for (const Case& c : std::vector<Case>{
           {{2.09, 0.0}, {10, 1}, 0, 1},          // a run of one series out of ten never wins
           {{2.09, 0.0}, {}, 1, 1},               // no counts recorded: the score alone
           {{3.0, 2.5, 2.5}, {10, 10, 10}, 1, 1}, // ties keep the earlier run
           {{1.0, 2.0}, {nan, 10}, 1, 0},         // a known count ranks above an unknown one
           {{1.0, 2.0}, {nan, nan}, 0, 0},
           {{nan, 5.0, 4.0}, {10, 3, 3}, 2, 2},   // not-a-number never wins, whatever it scored
           {{inf, inf}, {10, 10}, std::nullopt, std::nullopt},
           {{-inf, 1.0}, {5, 10}, 1, 0},
       }) {
    const Choice choice = choose_run(c.scores, c.scored);
    EXPECT_EQ(choice.best, c.best);
    EXPECT_EQ(choice.lowest, c.lowest);
  }
}

TEST(MetricVariables, LowerCasingReachesEveryNameAnExpressionCanWrite) {
  EXPECT_EQ(lower_case("RMSE_Percentage"), "rmse_percentage");
  // Three bytes become one, so the result can be shorter than its input.
  EXPECT_EQ(lower_case("\xE2\x84\xAA" "PI"), "kpi");              // KELVIN SIGN lower-cases to k
  EXPECT_EQ(lower_case("\xC3\x89RROR"), "\xC3\x89rror");          // É stays: no expression names it
  // The suffix must still be cut at the right place although lower-casing changes the length of
  // the text before it.
  EXPECT_EQ(variables_of({"metrics.\xE2\x84\xAA" "PI hierarchical"}, Method::hierarchical), (Variables{{"kpi", 0}}));
}

}  // namespace
