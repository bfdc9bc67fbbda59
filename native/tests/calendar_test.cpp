#include "vesmira/core/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace vesmira::core;

namespace {

std::int64_t at(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  using namespace std::chrono;
  sys_days day{year{y} / month{m} / d};
  auto t = day + hours{hour} + minutes{minute};
  return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

TEST(Calendar, ParsesOnlyTheSupportedCodes) {
  EXPECT_EQ(parse_granularity("H"), Granularity::hour);
  EXPECT_EQ(parse_granularity("D"), Granularity::day);
  EXPECT_EQ(parse_granularity("W"), Granularity::week);
  EXPECT_EQ(parse_granularity("M"), Granularity::month);
  EXPECT_FALSE(parse_granularity("h"));
  EXPECT_FALSE(parse_granularity("MS"));
  EXPECT_FALSE(parse_granularity(""));
}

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
  EXPECT_EQ(next_period(at(2024, 1, 31), Granularity::month), at(2024, 2, 29));
  EXPECT_EQ(next_period(at(2024, 12, 31), Granularity::month), at(2025, 1, 31));
  EXPECT_EQ(next_period(at(2024, 3, 10), Granularity::week), at(2024, 3, 17));
  EXPECT_EQ(next_period(at(2024, 3, 5, 23), Granularity::hour), at(2024, 3, 6));
}
