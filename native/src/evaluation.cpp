// Forecast evaluation over aligned arrays (evaluation.hpp).
#include "vesmira/core/evaluation.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace vesmira::core {

RepeatedDate::RepeatedDate(Side side, std::int64_t date)
    : std::invalid_argument(std::string(side == Side::actual ? "actual values" : "forecasts") +
                            " repeat the date " + std::to_string(date) + " ns"),
      side_(side),
      date_(date) {}

// Pairs positions in the two spans by equal date, in the order of the actual values. Dates found
// on one side alone are left out and may repeat: actual dates 5, 7, 7 against forecast date 5 give
// the single pair (0, 0). The result refers to a member that the next call overwrites, so a caller
// who needs it longer must copy it.
const DatePairs& DateJoin::pair(std::span<const std::int64_t> actual, std::span<const std::int64_t> forecast) {
  forecasts_.clear();
  for (std::size_t i = 0; i < forecast.size(); ++i) forecasts_.emplace_back(forecast[i], i);
  std::sort(forecasts_.begin(), forecasts_.end());
  paired_.assign(forecasts_.size(), false);
  pairs_.actual.clear();
  pairs_.forecast.clear();
  // Each actual value meets the first forecast of its date; a date met twice repeats.
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Index 0 sorts before the other entries of the same date, so the search lands on the forecast
    // that comes first in the input.
    const auto first = std::lower_bound(forecasts_.begin(), forecasts_.end(), std::pair{actual[i], std::size_t{0}});
    if (first == forecasts_.end() || first->first != actual[i]) continue;
    const auto at = static_cast<std::size_t>(first - forecasts_.begin());
    // The flags follow the sorted positions, so a second actual value of the same date meets the
    // flag set by the first.
    if (paired_[at]) throw RepeatedDate(RepeatedDate::Side::actual, actual[i]);
    paired_[at] = true;
    pairs_.actual.push_back(i);
    pairs_.forecast.push_back(first->second);
  }
  // A common date that the forecasts hold more than once, in the order of the pairs.
  for (const std::size_t f : pairs_.forecast) {
    // This exact entry is in the sorted list, so the search finds it, and a repeat of its date can
    // only be the next entry. Running after the first loop, this check reports repeated actual
    // dates ahead of repeated forecasts.
    const std::pair<std::int64_t, std::size_t> entry{forecast[f], f};
    const auto at = std::lower_bound(forecasts_.begin(), forecasts_.end(), entry);
    if (at + 1 != forecasts_.end() && (at + 1)->first == forecast[f])
      throw RepeatedDate(RepeatedDate::Side::forecast, forecast[f]);
  }
  return pairs_;
}

// Returns a copy, because the reference from pair() points into the local join.
DatePairs pair_by_date(std::span<const std::int64_t> actual, std::span<const std::int64_t> forecast) {
  DateJoin join;
  return join.pair(actual, forecast);
}

// Ties go to the even cent: 0.125 becomes 12.5, then 12, and returns 0.12, while 0.375 becomes
// 37.5, then 38, and returns 0.38. NaN and infinities come back unchanged.
double round_to_cents(double value) {
  if (!std::isfinite(value)) return value;
  const double scaled = value * 100.0;
  // A huge value such as 1e307 overflows when multiplied by 100. It has no cents to round, so it
  // is returned as it is.
  if (!std::isfinite(scaled)) return value;
  // nearbyint follows the current rounding mode; the default is half to even.
  const int previous = std::fegetround();
  if (previous != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(scaled);
  // The rounding mode belongs to the whole thread, so the caller's mode is put back.
  if (previous != FE_TONEAREST) std::fesetround(previous);
  return rounded / 100.0;
}

// Both bounds count as inside. A NaN value or bound fails the comparisons, so its row counts as
// outside but stays in the denominator: 3 rows inside of 4 give 75.
double coverage_percentage(std::span<const double> actual, std::span<const double> lower,
                           std::span<const double> upper) {
  const std::size_t n = actual.size();
  if (lower.size() != n || upper.size() != n)
    throw std::invalid_argument("coverage_percentage: actual values and bounds differ in length");
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  std::size_t inside = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (actual[i] >= lower[i] && actual[i] <= upper[i]) ++inside;
  return static_cast<double>(inside) / static_cast<double>(n) * 100.0;
}

// A pair with a NaN on either side leaves both the sum and the count. Errors of 3 and 4 beside one
// such pair give sqrt(25 / 2), about 3.54.
double root_mean_squared_error(std::span<const double> actual, std::span<const double> forecast) {
  if (forecast.size() != actual.size())
    throw std::invalid_argument("root_mean_squared_error: actual values and forecasts differ in length");
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(actual[i]) || std::isnan(forecast[i])) continue;
    const double e = actual[i] - forecast[i];
    sum += e * e;
    ++count;
  }
  if (count == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace vesmira::core
