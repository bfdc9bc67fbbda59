#include "vesmira/core/calendar.hpp"

#include <chrono>

namespace vesmira::core {
namespace {

using namespace std::chrono;
constexpr std::int64_t ns_per_hour = 3'600'000'000'000LL;
constexpr std::int64_t ns_per_day = 24 * ns_per_hour;

std::int64_t floor_div(std::int64_t value, std::int64_t step) {
  std::int64_t q = value / step;
  return (value % step != 0 && (value < 0) != (step < 0)) ? q - 1 : q;
}

std::int64_t day_to_ns(std::int64_t day) { return day * ns_per_day; }

std::int64_t month_end_day(year_month ym) {
  return sys_days{ym / last}.time_since_epoch().count();
}

}  // namespace

std::optional<Granularity> parse_granularity(std::string_view code) {
  if (code == "H") return Granularity::hour;
  if (code == "D") return Granularity::day;
  if (code == "W") return Granularity::week;
  if (code == "M") return Granularity::month;
  return std::nullopt;
}

std::int64_t period_label(std::int64_t ns, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return floor_div(ns, ns_per_hour) * ns_per_hour;
    case Granularity::day:
      return day_to_ns(floor_div(ns, ns_per_day));
    case Granularity::week: {
      // 1970-01-04 was a Sunday: days since then, rounded up to a whole week.
      std::int64_t day = floor_div(ns, ns_per_day);
      std::int64_t since_sunday = day - 3;
      std::int64_t week = floor_div(since_sunday + 6, 7);
      return day_to_ns(week * 7 + 3);
    }
    case Granularity::month: {
      sys_days day{days{floor_div(ns, ns_per_day)}};
      year_month_day ymd{day};
      return day_to_ns(month_end_day(ymd.year() / ymd.month()));
    }
  }
  return ns;
}

std::int64_t next_period(std::int64_t label, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return label + ns_per_hour;
    case Granularity::day:
      return label + ns_per_day;
    case Granularity::week:
      return label + 7 * ns_per_day;
    case Granularity::month: {
      year_month_day ymd{sys_days{days{floor_div(label, ns_per_day)}}};
      year_month next = ymd.year() / ymd.month() + months{1};
      return day_to_ns(month_end_day(next));
    }
  }
  return label;
}

std::int64_t period_ordinal(std::int64_t ns, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return floor_div(ns, ns_per_hour);
    case Granularity::day:
      return floor_div(ns, ns_per_day);
    case Granularity::week:
      // Weeks end on Sundays; ordinal k ends on day 7k + 3 (1970-01-04 is ordinal 0).
      return floor_div(floor_div(ns, ns_per_day) - 3 + 6, 7);
    case Granularity::month: {
      year_month_day ymd{sys_days{days{floor_div(ns, ns_per_day)}}};
      return (static_cast<std::int64_t>(int(ymd.year())) - 1970) * 12 +
             static_cast<std::int64_t>(unsigned(ymd.month())) - 1;
    }
  }
  return ns;
}

std::int64_t ordinal_label(std::int64_t ordinal, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return ordinal * ns_per_hour;
    case Granularity::day:
      return ordinal * ns_per_day;
    case Granularity::week:
      return day_to_ns(ordinal * 7 + 3);
    case Granularity::month: {
      const std::int64_t years = floor_div(ordinal, 12);
      const auto month_index = static_cast<unsigned>(ordinal - years * 12);
      return day_to_ns(month_end_day(year{static_cast<int>(1970 + years)} / month{month_index + 1}));
    }
  }
  return ordinal;
}

}  // namespace vesmira::core
