#pragma once
// Day of the week and astronomical season of instants (int64 nanoseconds since the
// epoch, the minimum int64 standing for a missing instant).
#include <cstdint>
#include <span>

#include "vesmira/core/calendar.hpp"

namespace vesmira::core {

// The seasons in their chart order; `none` for 20 March and for missing instants.
enum class Season : std::int8_t { none = -1, spring = 0, summer = 1, fall = 2, winter = 3 };

// (month × 100 + day − 320) floor-modulo 1300: 0 on 20 March, 1 on 21 March, and
// the days before 20 March wrapped to the top (1 January 1081, 19 March 1299).
int season_offset(unsigned month, unsigned day);

// The season of an offset, by the right-closed intervals (0, 300] spring, (300, 602]
// summer, (602, 900] fall, (900, 1300] winter; offset 0 has none.
Season season_of_offset(int offset);

// Monday 0 to Sunday 6 of the calendar day of `ns`; -1 for a missing instant.
int weekday_of(std::int64_t ns);

Season season_of(std::int64_t ns);

// weekday_of and season_of of each instant, written to `weekdays` and `seasons`
// (as their integer values); the three spans have one length.
void weekdays_and_seasons(std::span<const std::int64_t> instants, std::span<std::int8_t> weekdays,
                          std::span<std::int8_t> seasons);

}  // namespace vesmira::core
