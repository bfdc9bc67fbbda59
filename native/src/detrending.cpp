// Series with their trend taken out, and series without their gaps (detrending.hpp).
#include "vesmira/core/detrending.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vesmira::core {

// Joins values to the trend by date and returns the differences in date order. A row whose date
// has no trend is dropped, so the result can be shorter than the input and does not say which
// dates remain.
std::vector<double> detrended_by_date(std::span<const std::int64_t> dates, std::span<const double> values,
                                      std::span<const std::int64_t> trend_dates, std::span<const double> trend) {
  constexpr std::int64_t missing_date = std::numeric_limits<std::int64_t>::min();
  std::unordered_map<std::int64_t, double> trend_of;
  trend_of.reserve(trend_dates.size());
  // try_emplace keeps the first trend value of a repeated date and ignores later ones.
  for (std::size_t i = 0; i < trend_dates.size(); ++i) trend_of.try_emplace(trend_dates[i], trend[i]);

  struct Row {
    std::int64_t date;
    double value;
  };
  std::vector<Row> rows;
  rows.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // Skipped before the lookup, so missing dates on both sides do not match each other.
    if (dates[i] == missing_date) continue;
    const auto found = trend_of.find(dates[i]);
    if (found == trend_of.end()) continue;
    const double difference = values[i] - found->second;
    // Drops a row when its value or its trend is NaN, and also when equal infinities cancel to
    // NaN.
    if (!std::isnan(difference)) rows.push_back({dates[i], difference});
  }
  // Stable, so rows that share a date stay in input order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.date < b.date; });

  std::vector<double> out(rows.size());
  std::transform(rows.begin(), rows.end(), out.begin(), [](const Row& r) { return r.value; });
  return out;
}

// Keeps the order of the values. Infinities are not gaps and stay.
std::vector<double> without_gaps(std::span<const double> values) {
  std::vector<double> out;
  out.reserve(values.size());
  std::copy_if(values.begin(), values.end(), std::back_inserter(out), [](double v) { return !std::isnan(v); });
  return out;
}

}  // namespace vesmira::core
