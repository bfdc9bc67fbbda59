// Prediction intervals of reconciled forecasts (intervals.hpp).
#include "vesmira/core/intervals.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vesmira::core {
namespace {

// Marks a group without a factor; scaled_bounds then leaves that group's half widths as they are.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();

void require(bool holds, const char* what) {
  if (!holds) throw std::invalid_argument(what);
}

}  // namespace

// For each group, finds the factor by which its half widths must be multiplied to cover the wanted
// share of past errors. It ranks the ratios |residual| / half width and takes the one at the rank
// for `level`. A group without a usable ratio keeps NaN.
std::vector<double> interval_factors(std::span<const std::int32_t> group, std::size_t groups,
                                     std::span<const double> residual, std::span<const double> half_width,
                                     double level) {
  require(group.size() == residual.size() && group.size() == half_width.size(),
          "interval_factors: spans of different lengths");
  require(level > 0.0 && level < 1.0, "interval_factors: the level lies outside (0, 1)");
  std::vector<std::vector<double>> ratios(groups);
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto g = group[i];
    // Rows with a negative or too large group number count towards no group.
    if (g < 0 || static_cast<std::size_t>(g) >= groups) continue;
    const double scale = half_width[i], error = std::abs(residual[i]);
    // Written as !(scale > 0.0) so that a NaN width is refused along with zero and negative ones.
    // An infinite error is kept and ranks last.
    if (!(scale > 0.0) || std::isnan(error) || std::isinf(scale)) continue;
    ratios[static_cast<std::size_t>(g)].push_back(error / scale);
  }
  std::vector<double> factors(groups, missing);
  for (std::size_t g = 0; g < groups; ++g) {
    auto& cells = ratios[g];
    if (cells.empty()) continue;
    const auto n = cells.size();
    // Using n + 1 makes small groups more cautious: 9 ratios at level 0.8 give rank 8. For 3
    // ratios at 0.9, ceil(3.6) = 4 exceeds the group, so the largest ratio is taken. As level > 0,
    // the rank is at least 1.
    const auto rank = std::min(n, static_cast<std::size_t>(std::ceil(static_cast<double>(n + 1) * level)));
    std::nth_element(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(rank - 1), cells.end());
    factors[g] = cells[rank - 1];
  }
  return factors;
}

// Writes mean plus and minus the scaled half width, with the lower bound cut at zero. Mean 3, half
// width 4 and factor 1.5 give a reach of 6 and bounds 0 and 9.
void scaled_bounds(std::span<const double> mean, std::span<const double> half_width,
                   std::span<const std::int32_t> group, std::span<const double> factors, std::span<double> lower,
                   std::span<double> upper) {
  const auto n = mean.size();
  require(half_width.size() == n && group.size() == n && lower.size() == n && upper.size() == n,
          "scaled_bounds: spans of different lengths");
  for (std::size_t i = 0; i < n; ++i) {
    const auto g = group[i];
    double factor = g >= 0 && static_cast<std::size_t>(g) < factors.size() ? factors[static_cast<std::size_t>(g)]
                                                                            : missing;
    if (std::isnan(factor)) factor = 1.0;
    const double reach = factor * half_width[i];
    // The order of the arguments matters: std::max returns its first one when that is NaN, so a
    // missing mean gives a missing bound, not 0.
    lower[i] = std::max(mean[i] - reach, 0.0);
    upper[i] = mean[i] + reach;
  }
}

// Turns the dense matrix, stored row by row, into lists of nonzero cells: node i owns the entries
// from offsets[i] up to offsets[i + 1]. The rows (1, 1) and (0, 1) give offsets 0, 2, 3 and
// bottoms 0, 1, 1.
Aggregation aggregation_of(std::span<const double> S, std::size_t nodes, std::size_t bottoms) {
  require(S.size() == nodes * bottoms, "aggregation_of: the matrix holds another number of cells");
  Aggregation out;
  out.offsets.reserve(nodes + 1);
  out.offsets.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t j = 0; j < bottoms; ++j) {
      const double w = S[i * bottoms + j];
      // Dropping zeros is more than a saving: 0 times NaN is NaN, so a missing bottom value would
      // otherwise spread to nodes that do not sum it.
      if (w == 0.0) continue;
      out.bottom.push_back(j);
      out.weight.push_back(w);
    }
    out.offsets.push_back(out.bottom.size());
  }
  return out;
}

// Sums bottom series into nodes, both stored series by series with `periods` values each. Negative
// values are raised to zero before weighting, so -2 and 5 with weights 1 add up to 5, not 3.
std::vector<double> nonnegative_sums(const Aggregation& S, std::span<const double> bottom_values,
                                     std::size_t periods) {
  const std::size_t nodes = S.offsets.empty() ? 0 : S.offsets.size() - 1;
  // Zero periods must not divide. They count as no bottom series, so the checks below then accept
  // only empty values and an aggregation without entries.
  const std::size_t bottoms = periods == 0 ? 0 : bottom_values.size() / periods;
  require(bottoms * periods == bottom_values.size(), "nonnegative_sums: the values fill no whole periods");
  // Checked once up front, because the loops below read through raw pointers.
  for (std::size_t j : S.bottom) require(j < bottoms, "nonnegative_sums: a node sums a bottom series it lacks");
  std::vector<double> sums(nodes * periods, 0.0);
  for (std::size_t i = 0; i < nodes; ++i) {
    double* row = sums.data() + i * periods;
    for (std::size_t k = S.offsets[i]; k < S.offsets[i + 1]; ++k) {
      const double* values = bottom_values.data() + S.bottom[k] * periods;
      // std::max(NaN, 0.0) is NaN: a missing value stays missing.
      for (std::size_t t = 0; t < periods; ++t) row[t] += S.weight[k] * std::max(values[t], 0.0);
    }
  }
  return sums;
}

}  // namespace vesmira::core
