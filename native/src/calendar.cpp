// Time periods of the supported granularities (calendar.hpp).
#include "vesmira/core/calendar.hpp"

#include <chrono>
#include <limits>
#include <string>

namespace vesmira::core {
namespace {

using namespace std::chrono;
using detail::floor_div, detail::ns_per_day, detail::ns_per_hour;

// `units` periods of `step` nanoseconds as an instant, when int64 holds it (NaT excluded).
std::optional<std::int64_t> scaled(std::int64_t units, std::int64_t step) {
  std::int64_t ns = 0;
  // The builtin reports overflow as a flag, where a plain signed product would be undefined. The
  // smallest int64 is refused even when the product is exact.
  if (__builtin_mul_overflow(units, step, &ns) || ns == std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return ns;
}

// `ym / last` leaves the length of the month and leap years to chrono. February 1970 gives day 58,
// as 1 March is day 59.
std::int64_t month_end_day(year_month ym) {
  return sys_days{ym / last}.time_since_epoch().count();
}

// The day that labels the period holding day `day` (days since the epoch): the
// Sunday that ends its week, the last day of its month, or else the day itself.
std::int64_t label_day(std::int64_t day, Granularity granularity) {
  switch (granularity) {
    case Granularity::week:
      // 1970-01-04 was a Sunday: days since then, rounded up to a whole week.
      return floor_div(day - 3 + 6, 7) * 7 + 3;
    case Granularity::month: {
      // An int64 of nanoseconds spans about 106,751 days either way, well within the years chrono
      // can hold.
      year_month_day ymd{sys_days{days{day}}};
      return month_end_day(ymd.year() / ymd.month());
    }
    default:
      return day;
  }
}

// Hours are labelled by their start, the other periods by midnight of their label day, so a week
// or month label may lie after the instant. Empty when rounding down leaves the int64 range at its
// lower end or a period's end passes its upper end.
std::optional<std::int64_t> label_of(std::int64_t ns, Granularity granularity) {
  if (granularity == Granularity::hour) return scaled(floor_div(ns, ns_per_hour), ns_per_hour);
  return scaled(label_day(floor_div(ns, ns_per_day), granularity), ns_per_day);
}

// Unwraps a label for next_period and ordinal_label, which report a plain std::out_of_range.
// period_label throws PeriodOutOfRange instead, as it has an instant to name.
std::int64_t held(std::optional<std::int64_t> label, const char* what) {
  if (!label) throw std::out_of_range(std::string(what) + " lies outside the int64 nanosecond range");
  return *label;
}

// The inverse of parse_granularity: a new granularity needs its code in both.
const char* code_of(Granularity granularity) {
  switch (granularity) {
    case Granularity::hour: return "H";
    case Granularity::day: return "D";
    case Granularity::week: return "W";
    case Granularity::month: return "M";
  }
  return "?";
}

}  // namespace

PeriodOutOfRange::PeriodOutOfRange(std::int64_t instant, Granularity granularity)
    : std::out_of_range("the period " + std::string(code_of(granularity)) + " of the instant " +
                        std::to_string(instant) + " ns has a label outside the int64 nanosecond range"),
      instant_(instant),
      granularity_(granularity) {}

// Matches exactly, case included: "h" or an empty code gives no granularity.
std::optional<Granularity> parse_granularity(std::string_view code) {
  if (code == "H") return Granularity::hour;
  if (code == "D") return Granularity::day;
  if (code == "W") return Granularity::week;
  if (code == "M") return Granularity::month;
  return std::nullopt;
}

std::int64_t period_label(std::int64_t ns, Granularity granularity) {
  const auto label = label_of(ns, granularity);
  if (!label) throw PeriodOutOfRange(ns, granularity);
  return *label;
}

// Expects a label made by period_label or ordinal_label. The week case just adds seven days, so a
// label that is not a Sunday would give another day that is not one.
std::int64_t next_period(std::int64_t label, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return held(scaled(floor_div(label, ns_per_hour) + 1, ns_per_hour), "the next hour");
    case Granularity::day:
      return held(scaled(floor_div(label, ns_per_day) + 1, ns_per_day), "the next day");
    case Granularity::week:
      return held(scaled(floor_div(label, ns_per_day) + 7, ns_per_day), "the next week");
    case Granularity::month: {
      year_month_day ymd{sys_days{days{floor_div(label, ns_per_day)}}};
      // The step is taken on year and month without the day, so 31 January leads to 28 February
      // and then to 31 March (days 30, 58, 89), and December rolls into the next year.
      year_month next = ymd.year() / ymd.month() + months{1};
      return held(scaled(month_end_day(next), ns_per_day), "the next month");
    }
  }
  return label;
}

// Ordinal 0 is the period that holds the epoch: hour 0, day 0, the week ending on day 3, or
// January 1970 with its label on day 30.
std::int64_t ordinal_label(std::int64_t ordinal, Granularity granularity) {
  switch (granularity) {
    case Granularity::hour:
      return held(scaled(ordinal, ns_per_hour), "the label of an hour");
    case Granularity::day:
      return held(scaled(ordinal, ns_per_day), "the label of a day");
    case Granularity::week:
      return held(scaled(ordinal * 7 + 3, ns_per_day), "the label of a week");
    case Granularity::month: {
      // Floor division keeps the month index within 0 to 11 before 1970 as well: ordinal -1 gives
      // years = -1 and index 11, which is December 1969.
      const std::int64_t years = floor_div(ordinal, 12);
      const auto month_index = static_cast<unsigned>(ordinal - years * 12);
      return held(scaled(month_end_day(year{static_cast<int>(1970 + years)} / month{month_index + 1}), ns_per_day),
                  "the label of a month");
    }
  }
  return ordinal;
}

}  // namespace vesmira::core
