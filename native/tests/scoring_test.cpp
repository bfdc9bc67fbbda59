// Tests of the forecast scores of two tables.
#include "vesmira/core/scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace vesmira::core;

namespace {
constexpr double none = std::numeric_limits<double>::quiet_NaN();  // a missing number
constexpr double infinite = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Scoring, SumsPairwiseWithinBuffersAsNumpyDoes) {
  // Below 8 values: left to right; from 8: eight running sums, then their pairs.
  const std::vector<double> few{1e16, 1.0, -1e16, 1.0};
  EXPECT_EQ(pairwise_sum(few), ((1e16 + 1.0) - 1e16) + 1.0);
  std::vector<double> eight{1e16, 1.0, 1.0, 1.0, -1e16, 1.0, 1.0, 1.0};
  EXPECT_EQ(pairwise_sum(eight), ((1e16 + 1.0) + (1.0 + 1.0)) + ((-1e16 + 1.0) + (1.0 + 1.0)));
  // Long sums: buffers of 8,192 values, each summed alone, added in turn.
  std::vector<double> many(8'192 * 2 + 5, 0.1);
  many[0] = 1e17;
  const std::span<const double> all(many);
  EXPECT_EQ(pairwise_sum(all), (0.0 + pairwise_sum(all.subspan(0, 8'192))) + pairwise_sum(all.subspan(8'192, 8'192)) +
                                   pairwise_sum(all.subspan(16'384)));
}

TEST(Scoring, MetricsFollowScikitLearn) {
  const std::vector<double> t{10, 20, 30}, p{12, 18, 34};
  const ForecastMetrics m = forecast_metrics(t, p);
  EXPECT_DOUBLE_EQ(m.mae, 8.0 / 3.0);
  EXPECT_DOUBLE_EQ(m.mape, (0.2 + 0.1 + 4.0 / 30.0) / 3.0);
  EXPECT_DOUBLE_EQ(m.mse, 8.0);
  EXPECT_DOUBLE_EQ(m.rmse, std::sqrt(8.0));
  EXPECT_DOUBLE_EQ(m.r2, 1.0 - 24.0 / 200.0);
  // A zero actual value: epsilon in place of it; R2's rules for zero sums; one pair.
  EXPECT_GT(forecast_metrics(std::vector<double>{0.0, 1.0}, std::vector<double>{1.0, 1.0}).mape, 1e15);
  EXPECT_EQ(forecast_metrics(std::vector<double>{5, 5}, std::vector<double>{5, 5}).r2, 1.0);
  EXPECT_EQ(forecast_metrics(std::vector<double>{5, 5}, std::vector<double>{4, 6}).r2, 0.0);
  EXPECT_TRUE(std::isnan(forecast_metrics(std::vector<double>{5}, std::vector<double>{4}).r2));
}

TEST(Scoring, EverySeriesPairedByDateAndJudged) {
  // Series 0: pairs on dates 1 and 2 (a missing forecast row left out); 1: no common
  // date; 2: a repeated forecast date; 3: an infinite actual value.
  const std::vector<std::int32_t> actual_series{0, 0, 1, 2, 3, 3, 0, -1};
  const std::vector<std::int64_t> actual_dates{2, 1, 5, 7, 1, 2, 3, 1};
  const std::vector<double> actual{20, 10, 1, 1, infinite, 1, 30, 9};
  const std::vector<std::int32_t> forecast_series{0, 0, 0, 1, 2, 2, 3, 3};
  const std::vector<std::int64_t> forecast_dates{1, 2, 3, 6, 7, 7, 1, 2};
  const std::vector<double> forecast{12, 18, 34, 1, 1, 1, 1, 1}, lower{9, 19, none, 0, 0, 0, 0, 0},
      upper{9.5, 21, 35, 2, 2, 2, 2, 2};
  ScoringInput in{4, actual_series, actual_dates, actual, forecast_series, forecast_dates, forecast, lower, upper};
  const auto scores = score_series(in, 2);
  ASSERT_EQ(scores.size(), 4u);
  EXPECT_EQ(scores[0].outcome, SeriesScore::Outcome::scored);
  EXPECT_EQ(scores[0].pairs, 2u);
  EXPECT_EQ(scores[0].mae, 2.0);
  EXPECT_EQ(scores[0].coverage, 50.0);  // 20 within [19, 21], 10 above [9, 9.5]
  EXPECT_EQ(scores[1].outcome, SeriesScore::Outcome::no_common_date);
  EXPECT_TRUE(std::isnan(scores[1].mae) && std::isnan(scores[1].coverage));
  EXPECT_EQ(scores[2].outcome, SeriesScore::Outcome::repeated_date);
  EXPECT_FALSE(scores[2].actual_side);
  EXPECT_EQ(scores[2].date, 7);
  EXPECT_EQ(scores[3].outcome, SeriesScore::Outcome::not_finite);
  EXPECT_TRUE(scores[3].actual_side);
}
