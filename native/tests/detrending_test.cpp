// Tests of detrended series and series without gaps.
#include "vesmira/core/detrending.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace vesmira::core;

namespace {
// Checks that a trend is subtracted from values matched by date rather than by position, with
// results in ascending date order, and that rows lacking a part are dropped instead of yielding
// NaN. Because no NaN is expected in a result, whole vectors can be compared with plain equality.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t no_date = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Detrending, PairsEachValueWithTheTrendOfItsDateInDateOrder) {
  const std::vector<std::int64_t> dates{30, 10, 20}, trend_dates{10, 20, 30};
  const std::vector<double> values{3.5, 1.5, 2.5}, trend{1, 2, 3};
  EXPECT_EQ(detrended_by_date(dates, values, trend_dates, trend), (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST(Detrending, RowsWithoutDateTrendOrValueGiveNothing) {
  const std::vector<std::int64_t> dates{10, no_date, 20, 40, 30}, trend_dates{10, 20, 30};
  const std::vector<double> values{5, 6, missing, 9, 8}, trend{1, 2, missing};
  // Only date 10 survives, as 5 - 1 = 4: date 20 has no value, 40 is not among the trend dates,
  // and the trend at 30 is NaN.
  EXPECT_EQ(detrended_by_date(dates, values, trend_dates, trend), (std::vector<double>{4}));
}

TEST(Detrending, RepeatedDatesKeepTheirRowsInInputOrder) {
  const std::vector<std::int64_t> dates{20, 10, 20}, trend_dates{20, 10, 20};
  const std::vector<double> values{7, 1, 9}, trend{2, 1, 100};
  // The first trend given for a repeated date counts: date 20 uses 2 and not 100, giving 7 - 2 = 5
  // and 9 - 2 = 7 after date 10.
  EXPECT_EQ(detrended_by_date(dates, values, trend_dates, trend), (std::vector<double>{0, 5, 7}));
}

TEST(Detrending, EmptyInputsGiveNothing) {
  EXPECT_TRUE(detrended_by_date({}, {}, {}, {}).empty());
  EXPECT_EQ(without_gaps(std::vector<double>{missing, 1, missing, 2}), (std::vector<double>{1, 2}));
  EXPECT_TRUE(without_gaps(std::vector<double>{missing}).empty());
}
