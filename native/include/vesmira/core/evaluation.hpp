#pragma once
// Forecast evaluation over aligned arrays: rounding of reported metrics, the
// coverage of a prediction interval and the error that ranks candidate models.
#include <span>

namespace vesmira::core {

// The value rounded to two decimals: scaled by 100 in double arithmetic, rounded
// half to even, scaled back (0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.68).
// Not-a-number and infinities are returned unchanged, as is a value too large to scale.
double round_to_cents(double value);

// Percentage (0 to 100) of positions whose actual value lies within [lower, upper],
// bounds included; a comparison with a missing value counts as outside. The share
// is taken first and then multiplied by 100 (1 of 3 gives 33.33333333333333).
// Not-a-number when there are no positions. The three spans have one length.
double coverage_percentage(std::span<const double> actual, std::span<const double> lower,
                           std::span<const double> upper);

// Root mean squared error over the positions where both values are known;
// not-a-number when no position is. The two spans have one length.
double root_mean_squared_error(std::span<const double> actual, std::span<const double> forecast);

}  // namespace vesmira::core
