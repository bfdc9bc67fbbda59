// Tests of the prediction intervals of reconciled forecasts.
#include "vesmira/core/intervals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vesmira::core;

namespace {
// Checks the path from past errors to reconciled intervals: residuals divided by half-widths give
// one factor per group, the factors widen or narrow the bounds around each mean, and bottom values
// are summed up a hierarchy. A group without usable cells gets a NaN factor, which the bounds then
// read as leaving the half-width unscaled. NaN never equals itself, so expected missing values are
// tested with isnan.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Intervals, FactorIsTheConformalRankOfTheRatios) {
  // Group 0: ratios 1..19 (rank ceil(20 * 0.95) = 19, the largest); group 1: ratios
  // 0.5, 1, 1.5, 2 (rank min(4, ceil(5 * 0.95) = 5) = 4); group 2: no cell.
  std::vector<std::int32_t> group;
  std::vector<double> residual, half;
  // The ratios go in from largest to smallest, so a rank taken in input order would give the wrong
  // factor.
  for (int k = 19; k >= 1; --k) {
    group.push_back(0);
    residual.push_back(k % 2 ? 2.0 * k : -2.0 * k);  // the sign does not count
    half.push_back(2.0);
  }
  for (double r : {1.0, 2.0, 3.0, 4.0}) {
    group.push_back(1);
    residual.push_back(r);
    half.push_back(2.0);
  }
  const auto factors = interval_factors(group, 3, residual, half, 0.95);
  ASSERT_EQ(factors.size(), 3u);
  EXPECT_DOUBLE_EQ(factors[0], 19.0);
  EXPECT_DOUBLE_EQ(factors[1], 2.0);
  EXPECT_TRUE(std::isnan(factors[2]));
  // At level 0.5 group 0 takes rank 10 of 19.
  EXPECT_DOUBLE_EQ(interval_factors(group, 3, residual, half, 0.5)[0], 10.0);
}

TEST(Intervals, CellsWithoutAScaleOrAResidualAreLeftOut) {
  const std::vector<std::int32_t> group{0, 0, 0, 0, 0, -1, 7};
  const std::vector<double> residual{1.0, missing, 50.0, 60.0, 70.0, 80.0, 90.0};
  const std::vector<double> half{1.0, 1.0, 0.0, -1.0, missing, 1.0, 1.0};
  const auto factors = interval_factors(group, 1, residual, half, 0.95);
  // Only the first cell counts, with ratio 1 / 1. The others lack a residual, have a half-width
  // that is zero, negative or missing, or name a group outside 0 to 0; each is skipped without an
  // error.
  EXPECT_DOUBLE_EQ(factors[0], 1.0);
  EXPECT_THROW(interval_factors(group, 1, residual, std::vector<double>{1.0}, 0.95), std::invalid_argument);
  EXPECT_THROW(interval_factors(group, 1, residual, half, 1.0), std::invalid_argument);
}

TEST(Intervals, BoundsScaleTheHalfWidthAndStayAtZeroOrAbove) {
  const std::vector<double> mean{10.0, 1.0, 5.0, 5.0}, half{2.0, 2.0, 1.0, 1.0}, factors{1.5, missing};
  const std::vector<std::int32_t> group{0, 0, 1, -1};
  std::vector<double> lower(4), upper(4);
  scaled_bounds(mean, half, group, factors, lower, upper);
  // Group 0 scales by 1.5: 10 - 3 = 7, while 1 - 3 = -2 is raised to 0 and its upper bound stays
  // 4. The last two cells, one with a missing factor and one with no group, keep 5 - 1 = 4.
  EXPECT_EQ(lower, (std::vector<double>{7.0, 0.0, 4.0, 4.0}));
  EXPECT_EQ(upper, (std::vector<double>{13.0, 4.0, 6.0, 6.0}));
}

TEST(Intervals, NonnegativeSumsAreCoherentAndKeepMissingValues) {
  // Rows: top, A (= a1 + a2), a1, a2, b; bottoms a1, a2, b over two periods.
  const std::vector<double> S{1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Aggregation aggregation = aggregation_of(S, 5, 3);
  // The matrix is read row by row, and each offset adds the number of nonzero entries in its row:
  // 3, 2, 1, 1, 1.
  EXPECT_EQ(aggregation.offsets, (std::vector<std::size_t>{0, 3, 5, 6, 7, 8}));
  const std::vector<double> bottoms{2.0, -0.5, 3.0, 1.0, -1.0, missing};
  const auto sums = nonnegative_sums(aggregation, bottoms, 2);
  // Values run node by node, two periods each. Negative bottoms become 0 before summing, so A in
  // period two is 0 + 1 = 1 and not 0.5. The missing b reaches the top but not A, which does not
  // contain it.
  const std::vector<double> expected{5.0, missing, 5.0, 1.0, 2.0, 0.0, 3.0, 1.0, 0.0, missing};
  ASSERT_EQ(sums.size(), expected.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(sums[i])) << i;
    else EXPECT_DOUBLE_EQ(sums[i], expected[i]) << i;
  }
  EXPECT_THROW(aggregation_of(S, 5, 2), std::invalid_argument);
  EXPECT_THROW(nonnegative_sums(aggregation, std::vector<double>{1.0, 2.0}, 2), std::invalid_argument);
}
