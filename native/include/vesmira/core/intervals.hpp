#pragma once
// Prediction intervals of reconciled forecasts: a scale factor per group of series
// calibrated on in-sample residuals, and coherent sums of bottom series kept at zero
// or above.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesmira::core {

// The factor of each of `groups` groups that holds the share `level` of its cells'
// absolute residuals within that many base half-widths: the order statistic of rank
// ceil((n + 1) * level), at most n, of the n ratios |residual| / half_width of the
// group's cells (split conformal calibration, the base interval as the scale). A cell
// belongs to group[i] (-1: none); a cell whose residual or half-width is missing, or
// whose half-width is not positive, is left out. A group without cells gets NaN.
std::vector<double> interval_factors(std::span<const std::int32_t> group, std::size_t groups,
                                     std::span<const double> residual, std::span<const double> half_width,
                                     double level);

// The bounds mean -/+ factor * half_width of each cell, the factor of its group (a
// missing factor counts as 1: the base width), the lower bound kept at zero or above.
void scaled_bounds(std::span<const double> mean, std::span<const double> half_width,
                   std::span<const std::int32_t> group, std::span<const double> factors, std::span<double> lower,
                   std::span<double> upper);

// A summing matrix by its non-zero cells: node i sums bottom[k] * weight[k] for k in
// [offsets[i], offsets[i + 1]).
struct Aggregation {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> bottom;
  std::vector<double> weight;
};

// From the dense matrix `S`, `nodes` rows of `bottoms` cells each, row after row.
Aggregation aggregation_of(std::span<const double> S, std::size_t nodes, std::size_t bottoms);

// The value of every node at each of `periods` periods, row after row, from the
// values of the bottom series (bottom after bottom, each over the periods), each
// taken at zero or above: the sums stay coherent. A node is missing where one of its
// bottom values is.
std::vector<double> nonnegative_sums(const Aggregation& S, std::span<const double> bottom_values,
                                     std::size_t periods);

}  // namespace vesmira::core
