// Tests of the forecast evaluation over aligned arrays.
#include "vesmira/core/evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace vesmira::core;

namespace {
// Checks the rounding, the coverage and error measures, and the pairing of actual with forecast
// values by date. The measures take spans already aligned by position and refuse unequal lengths,
// while the pairing returns row positions from which such aligned spans can be built. Missing
// values are NaN and are treated differently: coverage counts them as outside, the squared error
// leaves their pair out.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Evaluation, RoundsHalfToEvenAfterScaling) {
  struct Case { double value, expected; };
  for (const Case& c : std::vector<Case>{{0.125, 0.12}, {0.375, 0.38}, {2.675, 2.68}, {0.015, 0.02},
                                         {2.6666666, 2.67}, {-0.125, -0.12}, {8.0, 8.0}, {0.0, 0.0},
                                         {1e300, 1e300}})
    EXPECT_EQ(round_to_cents(c.value), c.expected) << c.value;
  EXPECT_TRUE(std::isnan(round_to_cents(missing)));
  EXPECT_EQ(round_to_cents(infinite), infinite);
  // Multiplying by 100 would overflow to infinity here, so the value has to come back unchanged.
  EXPECT_EQ(round_to_cents(1.7e308), 1.7e308);  // too large to scale
}

TEST(Evaluation, CoverageCountsBoundsAsInsideAndMissingAsOutside) {
  const std::vector<double> actual{10, 20, 30}, lower{9, 19, 31}, upper{15, 21, 35};
  EXPECT_EQ(coverage_percentage(actual, lower, upper), 2.0 / 3.0 * 100.0);
  const std::vector<double> one_in{1, 2, 3}, lo{1, 5, missing}, up{1, 6, 9};
  // The missing bound stays in the denominator, so one row of three is inside. The exact
  // comparison also fixes the order of operations: 1 / 3 * 100 gives this double, whereas 100 / 3
  // rounds to the next one up.
  EXPECT_EQ(coverage_percentage(one_in, lo, up), 33.33333333333333);
  EXPECT_TRUE(std::isnan(coverage_percentage({}, {}, {})));
}

TEST(Evaluation, RootMeanSquaredErrorSkipsMissingPairs) {
  const std::vector<double> actual{1, 2, missing, 4}, forecast{2, 2, 7, missing};
  // Two pairs remain, with squared errors 1 and 0, hence a mean of 0.5.
  EXPECT_DOUBLE_EQ(root_mean_squared_error(actual, forecast), std::sqrt(0.5));
  const std::vector<double> none{missing};
  EXPECT_TRUE(std::isnan(root_mean_squared_error(none, none)));
}

TEST(Evaluation, SpansOfDifferentLengthsAreRefused) {
  const std::vector<double> three{1, 2, 3}, two{1, 2};
  EXPECT_THROW(root_mean_squared_error(three, two), std::invalid_argument);
  EXPECT_THROW(coverage_percentage(three, three, two), std::invalid_argument);
  EXPECT_THROW(coverage_percentage(three, two, three), std::invalid_argument);
}

TEST(Evaluation, PairsByDateInTheOrderOfTheActualValues) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> actual, forecast;
    std::vector<std::size_t> actual_at, forecast_at;
  };
  const std::vector<Case> cases{
      {"shuffled", {10, 20, 30}, {30, 10, 20}, {0, 1, 2}, {1, 2, 0}},
      {"dates on one side only", {10, 20, 40}, {50, 20, 10}, {0, 1}, {2, 1}},
      {"no common date", {1, 2}, {3}, {}, {}},
      {"repeats outside the common dates", {1, 1, 2}, {2, 3, 3}, {2}, {0}},
      {"empty", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const DatePairs pairs = pair_by_date(c.actual, c.forecast);
    // Entry i of both lists belongs to the same pair: in the shuffled case actual row 0, date 10,
    // goes with forecast row 1.
    EXPECT_EQ(pairs.actual, c.actual_at) << c.what;
    EXPECT_EQ(pairs.forecast, c.forecast_at) << c.what;
  }
}

// A repeat is refused only when its date occurs on both sides, since the pairing would then be
// ambiguous. In the last case both sides have one, and the actual side is reported.
TEST(Evaluation, RefusesACommonDateRepeatedOnEitherSide) {
  struct Case {
    std::vector<std::int64_t> actual, forecast;
    RepeatedDate::Side side;
    std::int64_t date;
  };
  const std::vector<Case> cases{
      {{5, 7, 7}, {7, 5}, RepeatedDate::Side::actual, 7},
      {{5, 7}, {7, 5, 7}, RepeatedDate::Side::forecast, 7},
      {{5, 5, 7}, {7, 7, 5}, RepeatedDate::Side::actual, 5},  // actual values searched first
  };
  for (const Case& c : cases) {
    try {
      pair_by_date(c.actual, c.forecast);
      ADD_FAILURE() << "no error";
    } catch (const RepeatedDate& error) {
      EXPECT_EQ(error.side(), c.side);
      EXPECT_EQ(error.date(), c.date);
    }
  }
}
