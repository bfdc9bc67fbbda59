// Day of the week and astronomical season of instants (seasons.hpp).
#include "vesmira/core/seasons.hpp"

#include <chrono>

#include "vesmira/core/calendar.hpp"

namespace vesmira::core {
namespace {

// Floors a nanosecond instant to a whole day since 1970, from which come the weekday, with Monday
// as 0, and the season of its month and day. Flooring keeps instants before 1970 on their own day.
// The batch function applies both to each instant, and a missing one yields -1 and `Season::none`.
std::int64_t day_number(std::int64_t ns) { return detail::floor_div(ns, detail::ns_per_day); }

}  // namespace

int season_offset(unsigned month, unsigned day) {
  const int raw = static_cast<int>(month) * 100 + static_cast<int>(day) - 320;
  // January 1 gives 101 - 320 = -219, wrapped to 1081, which is winter.
  return ((raw % 1300) + 1300) % 1300;
}

Season season_of_offset(int offset) {
  if (offset <= 0) return Season::none;
  if (offset <= 300) return Season::spring;
  if (offset <= 602) return Season::summer;
  if (offset <= 900) return Season::fall;
  if (offset <= 1300) return Season::winter;
  return Season::none;
}

int weekday_of(std::int64_t ns) {
  if (ns == missing_instant) return -1;
  // 1970-01-01 was a Thursday (3 counting from Monday).
  const std::int64_t weekday = (day_number(ns) + 3) % 7;
  // The remainder keeps its sign in C++: day -5 gives -2, moved to 5, a Saturday.
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

Season season_of(std::int64_t ns) {
  if (ns == missing_instant) return Season::none;
  using namespace std::chrono;
  const year_month_day date{sys_days{days{day_number(ns)}}};
  return season_of_offset(season_offset(static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())));
}

// Both outputs need room for as many elements as `instants`; the sizes aren't checked.
void weekdays_and_seasons(std::span<const std::int64_t> instants, std::span<std::int8_t> weekdays,
                          std::span<std::int8_t> seasons) {
  for (std::size_t i = 0; i < instants.size(); ++i) {
    weekdays[i] = static_cast<std::int8_t>(weekday_of(instants[i]));
    seasons[i] = static_cast<std::int8_t>(season_of(instants[i]));
  }
}

}  // namespace vesmira::core
