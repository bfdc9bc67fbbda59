#pragma once
// Time periods of the supported granularities, on int64 nanoseconds since the epoch.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesmira::core {

enum class Granularity { hour, day, week, month };

// "H", "D", "W", "M" as pandas names them; nothing for any other code.
std::optional<Granularity> parse_granularity(std::string_view code);

// The label pandas gives the period holding `ns`: the start of the hour or day,
// the Sunday that ends the week ("W" = "W-SUN"), the last day of the month ("M").
std::int64_t period_label(std::int64_t ns, Granularity granularity);

// The label of the period after the one labelled `label`.
std::int64_t next_period(std::int64_t label, Granularity granularity);

// Consecutive integers numbering the periods: the period after ordinal k is k + 1.
std::int64_t period_ordinal(std::int64_t ns, Granularity granularity);

// The label of the period numbered `ordinal` (inverse of `period_ordinal` on labels).
std::int64_t ordinal_label(std::int64_t ordinal, Granularity granularity);

}  // namespace vesmira::core
