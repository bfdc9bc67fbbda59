// Tests of the rows, calendars and date grids of observed series.
#include "vesmira/core/observed_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "vesmira/core/imputation.hpp"

using namespace vesmira::core;

namespace {

using Codes = std::vector<std::int32_t>;
using Dates = std::vector<std::int64_t>;
constexpr std::int64_t day = 86'400'000'000'000LL;
constexpr double none = std::numeric_limits<double>::quiet_NaN();  // a missing value

std::vector<std::int64_t> rows_of(const SeriesRows& rows, std::size_t s) {
  const auto of = rows.of(s);
  return {of.begin(), of.end()};
}

std::size_t error_row(const std::function<void()>& run, RowError::Kind kind) {
  try {
    run();
  } catch (const RowError& error) {
    EXPECT_EQ(error.kind(), kind);
    return error.row();
  }
  ADD_FAILURE() << "no RowError";
  return 0;
}

}  // namespace

TEST(ObservedSeries, RowsOfEachSeriesByDateWithMissingDatesLast) {
  const std::vector<std::int32_t> series{1, 0, 1, -1, 1, 1};
  const std::vector<std::int64_t> dates{3 * day, day, missing_date, 0, 2 * day, 2 * day};
  const SeriesRows by_row = series_rows(series, 2);
  EXPECT_EQ(rows_of(by_row, 1), (std::vector<std::int64_t>{0, 2, 4, 5}));
  const SeriesRows by_date = series_rows(series, 2, dates, 3);
  EXPECT_EQ(rows_of(by_date, 0), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(rows_of(by_date, 1), (std::vector<std::int64_t>{4, 5, 0, 2}));  // ties keep row order
}

TEST(ObservedSeries, CalendarCompletesEverySeriesAndNamesTheFirstBadRow) {
  const std::vector<std::int32_t> series{0, 1, 0};
  const std::vector<std::int64_t> dates{4 * day, day, day};
  const CalendarGrid grid = complete_calendar(series, 2, dates, Granularity::day);
  EXPECT_EQ(grid.labels, (std::vector<std::int64_t>{day, 2 * day, 3 * day, 4 * day}));
  EXPECT_EQ(std::vector<std::int64_t>(grid.source.begin(), grid.source.end()),
            (std::vector<std::int64_t>{2, -1, -1, 0, 1, -1, -1, -1}));

  // The first problem in row order, whatever its kind; a repeat only after the dates pass.
  const std::vector<std::int64_t> bad{day, day + 5, missing_date, day};
  EXPECT_EQ(error_row([&] { complete_calendar(Codes{0, 0, 0, 0}, 1, bad, Granularity::day); }, RowError::Kind::off_grid), 1u);
  const std::vector<std::int64_t> repeated{day, 2 * day, 2 * day, day};
  EXPECT_EQ(error_row([&] { complete_calendar(Codes{0, 1, 1, 0}, 2, repeated, Granularity::day); },
                      RowError::Kind::repeated_date),
            2u);
  EXPECT_THROW(complete_calendar(Codes{0, -1}, 1, Dates{day, day}, Granularity::day), std::invalid_argument);
}

TEST(ObservedSeries, DateGridPlacesRowsAmongTheSharedDates) {
  const std::vector<std::int32_t> series{0, 1, 0, -1};
  const std::vector<std::int64_t> dates{5 * day, 2 * day, 2 * day, 9 * day};
  const DateGrid grid = date_grid(series, 2, dates);
  EXPECT_EQ(grid.dates, (std::vector<std::int64_t>{2 * day, 5 * day}));  // the row of no series is left out
  EXPECT_EQ(std::vector<std::int32_t>(grid.position.begin(), grid.position.end()),
            (std::vector<std::int32_t>{1, 0, 0, -1}));
  EXPECT_EQ(error_row([&] { date_grid(Codes{0, 1, 1, 0}, 2, Dates{day, day, day, day}); }, RowError::Kind::repeated_date), 2u);
  EXPECT_EQ(error_row([&] { date_grid(Codes{0, 0}, 1, Dates{day, missing_date}); }, RowError::Kind::missing_date), 1u);
}

TEST(ObservedSeries, SpreadPutsEachRowInItsCellAndGatherReadsItBack) {
  // Two series over three shared dates, rows out of order; row 4 belongs to no series.
  const Codes series{1, 0, 1, 0, -1};
  const Dates dates{3 * day, day, day, 2 * day, day};
  const std::vector<double> values{10.0, 1.0, 30.0, 2.0, 99.0};
  const DateGrid grid = date_grid(series, 2, dates);
  const Buffer<double> cells = spread(values, series, 2, grid, 2);
  ASSERT_EQ(cells.size(), 6u);
  const std::vector<double> want{1.0, 2.0, none, 30.0, none, 10.0};  // series after series
  for (std::size_t c = 0; c < want.size(); ++c)
    if (std::isnan(want[c])) EXPECT_TRUE(std::isnan(cells[c])) << c;
    else EXPECT_EQ(cells[c], want[c]) << c;

  std::vector<double> back(values.size(), -1.0);
  gather(cells, series, grid, back, 2);
  EXPECT_EQ(back, (std::vector<double>{10.0, 1.0, 30.0, 2.0, -1.0}));  // the row of no series untouched

  // A series with no row at all keeps a column of missing cells.
  const Buffer<double> wider = spread(values, series, 3, grid);
  ASSERT_EQ(wider.size(), 9u);
  EXPECT_TRUE(std::isnan(wider[6]) && std::isnan(wider[7]) && std::isnan(wider[8]));
}

TEST(Imputation, EachFillOverOneSeries) {
  // One series over five dates given out of order; row 5 belongs to no series.
  const std::vector<std::int32_t> series{0, 0, 0, 0, 0, -1};
  const std::vector<std::int64_t> dates{4 * day, 0, 2 * day, 3 * day, day, 0};
  const std::vector<double> values{none, none, 6.0, none, 2.0, none};  // by date: none 2 6 none none
  struct Case {
    Fill fill;
    std::vector<double> filled;
    std::size_t left;
  };
  const Case cases[] = {
      {Fill::zero, {0, 0, 6, 0, 2, 0}, 0},
      {Fill::forward, {6, 0, 6, 6, 2, 0}, 2},
      {Fill::backward, {0, 2, 6, 0, 2, 0}, 3},
      {Fill::mean, {4, 4, 6, 4, 2, 0}, 1},
      {Fill::median, {4, 4, 6, 4, 2, 0}, 1},
      {Fill::linear, {6, 0, 6, 6, 2, 0}, 2},  // before the first known value: left missing
  };
  for (const Case& c : cases) {
    std::vector<double> filled = values;
    const FillCounts counts = fill_missing(c.fill, filled, series, 1, dates, 2);
    EXPECT_EQ(filled, c.filled) << static_cast<int>(c.fill);
    EXPECT_EQ(counts.missing, 4u);
    EXPECT_EQ(counts.left, c.left) << static_cast<int>(c.fill);
  }
}

TEST(Imputation, InterpolationFollowsNumpy) {
  const std::vector<double> xs{0, 2, 5}, ys{1.0, 3.0, 9.0};
  std::size_t guess = 0;
  EXPECT_EQ(interpolate(xs, ys, 1, guess), 2.0);
  EXPECT_EQ(interpolate(xs, ys, 2, guess), 3.0);
  EXPECT_EQ(interpolate(xs, ys, 4, guess), 7.0);
  EXPECT_EQ(interpolate(xs, ys, 5, guess), 9.0);
  // An infinite known value: not-a-number one way, taken the other way.
  const std::vector<double> infinite{1.0, std::numeric_limits<double>::infinity(), 2.0};
  guess = 0;
  EXPECT_TRUE(std::isinf(interpolate(xs, infinite, 1, guess)));
  // The median of an even count averages the two middle values; the mean compensates.
  std::vector<double> values{1e16, 1.0, 1.0, none, -1e16};
  fill_missing(Fill::mean, values, std::vector<std::int32_t>(5, 0), 1);
  EXPECT_EQ(values[3], 0.5);
  std::vector<double> four{4.0, 1.0, none, 3.0, 2.0};
  fill_missing(Fill::median, four, std::vector<std::int32_t>(5, 0), 1);
  EXPECT_EQ(four[2], 2.5);
}
