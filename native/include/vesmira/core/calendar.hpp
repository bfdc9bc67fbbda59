#pragma once
// Time periods of the supported granularities, on int64 nanoseconds since the epoch.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace vesmira::core {

// An instant that is missing (NaT): the minimum int64.
inline constexpr std::int64_t missing_instant = std::numeric_limits<std::int64_t>::min();

enum class Granularity { hour, day, week, month };

// "H", "D", "W", "M" as pandas names them; nothing for any other code.
std::optional<Granularity> parse_granularity(std::string_view code);

// The period of `instant` has a label that int64 nanoseconds can't hold (the
// minimum is kept for the missing instant, NaT): an hour or day that starts before
// 1677-09-21 00:12:43.145224193, a week or month that ends after
// 2262-04-11 23:47:16.854775807.
class PeriodOutOfRange : public std::out_of_range {
 public:
  PeriodOutOfRange(std::int64_t instant, Granularity granularity);
  std::int64_t instant() const { return instant_; }
  Granularity granularity() const { return granularity_; }

 private:
  std::int64_t instant_;
  Granularity granularity_;
};

// The label pandas gives the period holding `ns`: the start of the hour or day,
// the Sunday that ends the week ("W" = "W-SUN"), the last day of the month ("M").
// Throws PeriodOutOfRange when that label can't be held.
std::int64_t period_label(std::int64_t ns, Granularity granularity);

// The label of the period after the one labelled `label`; std::out_of_range when
// it can't be held.
std::int64_t next_period(std::int64_t label, Granularity granularity);

namespace detail {
inline constexpr std::int64_t ns_per_hour = 3'600'000'000'000LL;
inline constexpr std::int64_t ns_per_day = 24 * ns_per_hour;

inline std::int64_t floor_div(std::int64_t value, std::int64_t step) {
  std::int64_t q = value / step;
  return (value % step != 0 && (value < 0) != (step < 0)) ? q - 1 : q;
}
}  // namespace detail

// Consecutive integers numbering the periods: the period after ordinal k is k + 1.
template <Granularity granularity>
std::int64_t ordinal_of(std::int64_t ns) {
  using detail::floor_div, detail::ns_per_day;
  if constexpr (granularity == Granularity::hour) {
    return floor_div(ns, detail::ns_per_hour);
  } else if constexpr (granularity == Granularity::day) {
    return floor_div(ns, ns_per_day);
  } else if constexpr (granularity == Granularity::week) {
    // Weeks end on Sundays; ordinal k ends on day 7k + 3 (1970-01-04 is ordinal 0).
    return floor_div(floor_div(ns, ns_per_day) - 3 + 6, 7);
  } else {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{floor_div(ns, ns_per_day)}}};
    return (static_cast<std::int64_t>(int(ymd.year())) - 1970) * 12 + static_cast<std::int64_t>(unsigned(ymd.month())) -
           1;
  }
}

// f(ordinal), ordinal(ns) giving ordinal_of<granularity>(ns): work over many instants
// with the granularity fixed once (each granularity's ordinal is a type of its own,
// so f is compiled for each, with the ordinal inline).
template <class F>
decltype(auto) with_ordinal(Granularity granularity, F&& f) {
  const auto of = [&f](auto fixed) {
    return f([](std::int64_t ns) { return ordinal_of<decltype(fixed)::value>(ns); });
  };
  switch (granularity) {
    case Granularity::hour:
      return of(std::integral_constant<Granularity, Granularity::hour>{});
    case Granularity::day:
      return of(std::integral_constant<Granularity, Granularity::day>{});
    case Granularity::week:
      return of(std::integral_constant<Granularity, Granularity::week>{});
    case Granularity::month:
      break;
  }
  return of(std::integral_constant<Granularity, Granularity::month>{});
}

inline std::int64_t period_ordinal(std::int64_t ns, Granularity granularity) {
  return with_ordinal(granularity, [&](auto ordinal) { return ordinal(ns); });
}

// The label of the period numbered `ordinal` (inverse of `period_ordinal` on
// labels); std::out_of_range when it can't be held.
std::int64_t ordinal_label(std::int64_t ordinal, Granularity granularity);

}  // namespace vesmira::core
