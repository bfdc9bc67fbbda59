#include "vesmira/core/evaluation.hpp"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vesmira::core {

double round_to_cents(double value) {
  if (!std::isfinite(value)) return value;
  const double scaled = value * 100.0;
  if (!std::isfinite(scaled)) return value;
  // nearbyint follows the current rounding mode; the default is half to even.
  const int previous = std::fegetround();
  if (previous != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(scaled);
  if (previous != FE_TONEAREST) std::fesetround(previous);
  return rounded / 100.0;
}

double coverage_percentage(std::span<const double> actual, std::span<const double> lower,
                           std::span<const double> upper) {
  const std::size_t n = actual.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  std::size_t inside = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (actual[i] >= lower[i] && actual[i] <= upper[i]) ++inside;
  return static_cast<double>(inside) / static_cast<double>(n) * 100.0;
}

double root_mean_squared_error(std::span<const double> actual, std::span<const double> forecast) {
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
