// Tests of the day of the week and season of instants.
#include "vesmira/core/seasons.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace vesmira::core;

namespace {

// Nanoseconds since the start of 1970, with no time zone applied; earlier dates come out negative.
std::int64_t at(int y, unsigned m, unsigned d, int hour = 0) {
  using namespace std::chrono;
  const auto t = sys_days{year{y} / month{m} / d} + hours{hour};
  return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

// The offset is month * 100 + day - 320, plus 1300 when negative: 1 January gives 101 - 320 + 1300
// = 1081, and 19 March gives -1 + 1300 = 1299. It orders the dates from 20 March on but does not
// count days.
TEST(Seasons, OffsetWrapsTheDaysBefore20March) {
  struct Case { unsigned month, day; int offset; };
  for (const Case& c : std::vector<Case>{{3, 20, 0}, {3, 21, 1}, {1, 1, 1081}, {3, 19, 1299}, {12, 31, 911},
                                         {6, 20, 300}, {9, 22, 602}})
    EXPECT_EQ(season_offset(c.month, c.day), c.offset) << c.month << "/" << c.day;
}

// Each season includes its closing border date: 20 June is still spring and 21 June is summer. 20
// March itself has no season.
TEST(Seasons, BordersFallOnTheAstronomicalDates) {
  struct Case { int y; unsigned m, d; Season season; };
  const std::vector<Case> cases{
      {2023, 3, 20, Season::none},   {2024, 3, 20, Season::none},   {2024, 3, 21, Season::spring},
      {2024, 6, 20, Season::spring}, {2024, 6, 21, Season::summer}, {2024, 9, 22, Season::summer},
      {2024, 9, 23, Season::fall},   {2024, 12, 20, Season::fall},  {2024, 12, 21, Season::winter},
      {2024, 1, 1, Season::winter},  {2024, 2, 29, Season::winter}, {2024, 3, 19, Season::winter},
      {1969, 12, 31, Season::winter},  // before the epoch
  };
  // Hour 23 shows that a late time of day does not push an instant into the next date.
  for (const Case& c : cases)
    EXPECT_EQ(season_of(at(c.y, c.m, c.d, 23)), c.season) << c.y << "-" << c.m << "-" << c.d;
  EXPECT_EQ(season_of(missing_instant), Season::none);
}

// March, June, September and December begin before their border dates, so their first days still
// belong to the season that is ending.
TEST(Seasons, MonthStartsFallInTheirQuarter) {
  const Season expected[] = {Season::winter, Season::winter, Season::winter, Season::spring,
                             Season::spring, Season::spring, Season::summer, Season::summer,
                             Season::summer, Season::fall,   Season::fall,   Season::fall};
  for (unsigned m = 1; m <= 12; ++m) EXPECT_EQ(season_of(at(2023, m, 1)), expected[m - 1]) << m;
}

TEST(Seasons, WeekdaysCountFromMonday) {
  EXPECT_EQ(weekday_of(at(2024, 1, 1)), 0);      // a Monday
  EXPECT_EQ(weekday_of(at(2024, 1, 7, 23)), 6);  // a Sunday, late
  // 1 January 1970 was a Thursday, hence 3 when Monday is 0.
  EXPECT_EQ(weekday_of(at(1970, 1, 1)), 3);
  EXPECT_EQ(weekday_of(at(1969, 12, 29)), 0);   // before the epoch
  EXPECT_EQ(weekday_of(missing_instant), -1);
}

TEST(Seasons, BatchWritesBothCodes) {
  const std::vector<std::int64_t> instants{at(2024, 3, 20), missing_instant, at(2024, 7, 3)};
  std::vector<std::int8_t> weekdays(3), seasons(3);
  weekdays_and_seasons(instants, weekdays, seasons);
  // 20 March 2024 has weekday 2 but season -1, so a season of -1 alone does not mean a missing
  // instant.
  EXPECT_EQ(weekdays, (std::vector<std::int8_t>{2, -1, 2}));
  EXPECT_EQ(seasons, (std::vector<std::int8_t>{-1, -1, 1}));
}
