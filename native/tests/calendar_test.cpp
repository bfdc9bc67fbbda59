// Tests of the time periods of each granularity.
#include "vesmira/core/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace vesmira::core;

namespace {

// Checks how instants, held as 64-bit nanoseconds since the epoch, are turned into period labels,
// how one label steps to the next, and where both are refused at the ends of the range. The tests
// build instants and expected labels alike with at, so a date given without a time stands for its
// midnight. An expected label is the start of the hour or day, but the last day of a week or
// month. Arguments to at must themselves fit the nanosecond range, since the cast to nanoseconds
// does not check for overflow.
std::int64_t at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  using namespace std::chrono;
  sys_days day{year{y} / month{m} / d};
  auto t = day + hours{hour} + minutes{minute};
  return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// A code must match whole and in its exact case: "h" is not "H", and "MS" is not accepted for
// starting with "M".
TEST(Calendar, ParsesOnlyTheSupportedCodes) {
  EXPECT_EQ(parse_granularity("H"), Granularity::hour);
  EXPECT_EQ(parse_granularity("D"), Granularity::day);
  EXPECT_EQ(parse_granularity("W"), Granularity::week);
  EXPECT_EQ(parse_granularity("M"), Granularity::month);
  EXPECT_FALSE(parse_granularity("h"));
  EXPECT_FALSE(parse_granularity("MS"));
  EXPECT_FALSE(parse_granularity(""));
}

// The last case guards the rounding direction: 23:30 on 31 December 1969 is a negative count, and
// division that truncates toward zero would label it 1 January 1970.
TEST(Calendar, LabelsMatchPandasPeriods) {
  struct Case { std::int64_t when; Granularity g; std::int64_t label; };
  const Case cases[] = {
      {at(2024, 3, 5, 13, 59), Granularity::hour, at(2024, 3, 5, 13)},
      {at(2024, 3, 5, 23, 59), Granularity::day, at(2024, 3, 5)},
      {at(2024, 3, 4, 0, 0), Granularity::week, at(2024, 3, 10)},   // Monday
      {at(2024, 3, 10, 22, 0), Granularity::week, at(2024, 3, 10)}, // Sunday
      {at(2024, 2, 10, 8, 0), Granularity::month, at(2024, 2, 29)},  // leap year
      {at(2023, 12, 31, 23, 0), Granularity::month, at(2023, 12, 31)},
      {at(1969, 12, 31, 23, 30), Granularity::day, at(1969, 12, 31)}, // before the epoch
  };
  for (const auto& c : cases) EXPECT_EQ(period_label(c.when, c.g), c.label);
}

TEST(Calendar, NextPeriodStepsOneLabel) {
  // A month step cannot add a fixed number of days: 31 January goes to 29 February, 29 days on,
  // while 31 December goes to 31 January, 31 days on.
  EXPECT_EQ(next_period(at(2024, 1, 31), Granularity::month), at(2024, 2, 29));
  EXPECT_EQ(next_period(at(2024, 12, 31), Granularity::month), at(2025, 1, 31));
  EXPECT_EQ(next_period(at(2024, 3, 10), Granularity::week), at(2024, 3, 17));
  EXPECT_EQ(next_period(at(2024, 3, 5, 23), Granularity::hour), at(2024, 3, 6));
}

TEST(Calendar, LabelsBeyondTheNanosecondRangeAreRefused) {
  constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();  // 2262-04-11 23:47:16.854775807
  constexpr std::int64_t earliest = std::numeric_limits<std::int64_t>::min() + 1;  // 1677-09-21 00:12:43.145224193
  // Weeks and months end after the last instant; hours and days start before the first.
  for (Granularity g : {Granularity::week, Granularity::month}) {
    EXPECT_THROW(period_label(latest, g), PeriodOutOfRange);
    EXPECT_THROW(period_label(at(2262, 4, 11, 10), g), PeriodOutOfRange);
    EXPECT_LT(period_label(earliest, g), at(1677, 10, 1));  // held
  }
  for (Granularity g : {Granularity::hour, Granularity::day}) {
    // The earliest instant falls at 00:12:43, so the start of its hour and of its day, both 00:00,
    // lie before the range. One o'clock that day is the first full hour that fits, as checked
    // below.
    EXPECT_THROW(period_label(earliest, g), PeriodOutOfRange);
    EXPECT_EQ(period_label(latest, g), g == Granularity::hour ? at(2262, 4, 11, 23) : at(2262, 4, 11));
  }
  EXPECT_EQ(period_label(at(1677, 9, 21, 1), Granularity::hour), at(1677, 9, 21, 1));
  try {
    period_label(at(2262, 4, 11, 10), Granularity::month);
    FAIL() << "no error";
  } catch (const PeriodOutOfRange& error) {
    // The error carries the instant that was passed in, not the label that could not be
    // represented.
    EXPECT_EQ(error.instant(), at(2262, 4, 11, 10));
    EXPECT_EQ(error.granularity(), Granularity::month);
  }
  // The argument is a valid label; only the result, midnight of 12 April, lies past the last
  // instant.
  EXPECT_THROW(next_period(at(2262, 4, 11), Granularity::day), std::out_of_range);
  EXPECT_THROW(ordinal_label(period_ordinal(latest, Granularity::week), Granularity::week), std::out_of_range);
}
