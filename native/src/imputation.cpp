// Filling the missing values of observed series, series by series (imputation.hpp).
#include "vesmira/core/imputation.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vesmira/core/observed_series.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {
namespace {

constexpr std::size_t rows_per_thread = 200'000;

// Each range counts into a local variable and touches the shared atomic once, so threads do not
// contend for it on every value.
std::size_t count_missing(std::span<const double> values, unsigned threads) {
  std::atomic<std::size_t> total{0};
  parallel_for(values.size(), threads, [&](std::size_t begin, std::size_t end) {
    std::size_t missing = 0;
    for (std::size_t i = begin; i < end; ++i) missing += std::isnan(values[i]);
    total += missing;
  });
  return total;
}

// The known values of one series carried into its missing ones, in the order of `rows`.
void carry(std::span<double> values, std::span<const std::int64_t> rows, bool forward) {
  // Starts as NaN, so missing values ahead of the first known one stay missing. For NaN, 2, NaN,
  // 5, forward gives NaN, 2, 2, 5 and backward gives 2, 2, 5, 5.
  double known = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = rows.size();
  for (std::size_t k = 0; k < n; ++k) {
    double& value = values[static_cast<std::size_t>(rows[forward ? k : n - 1 - k])];
    if (std::isnan(value)) value = known;
    else known = value;
  }
}

// The mean of the known values, summed with a running correction for rounding. NaN when the series
// has none, which leaves its gaps to the final zero_missing in fill_missing.
double mean_of(std::span<const double> values, std::span<const std::int64_t> rows) {
  double sum = 0.0, compensation = 0.0;
  std::size_t count = 0;
  for (const std::int64_t row : rows) {
    const double value = values[static_cast<std::size_t>(row)];
    if (std::isnan(value)) continue;
    ++count;
    const double y = value - compensation;
    const double t = sum + y;
    compensation = t - sum - y;
    if (std::isnan(compensation)) compensation = 0.0;  // an infinite value: keep the infinity, not NaN
    sum = t;
  }
  return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

// `known` is a buffer that the caller reuses from series to series; the values are copied there
// because nth_element reorders them.
double median_of(std::span<const double> values, std::span<const std::int64_t> rows, std::vector<double>& known) {
  known.clear();
  for (const std::int64_t row : rows)
    if (!std::isnan(values[static_cast<std::size_t>(row)])) known.push_back(values[static_cast<std::size_t>(row)]);
  const std::size_t n = known.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  std::nth_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(n / 2), known.end());
  const double upper = known[n / 2];
  if (n % 2) return upper;
  // nth_element leaves nothing larger ahead of position n / 2, so the lower middle value is the
  // maximum of that front part. For 4, 1, 3, 2 the upper is 3, the lower is 2 and the median is
  // 2.5.
  const double lower = *std::max_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(n / 2));
  return (upper + lower) / 2;
}

// One series, its rows in date order at their grid positions: the missing values
// between its known ones interpolated, those after its last known one set to it.
void interpolate_series(std::span<double> values, std::span<const std::int64_t> rows,
                        std::span<const std::int32_t> position, std::vector<double>& xs, std::vector<double>& ys) {
  xs.clear();
  ys.clear();
  for (const std::int64_t row : rows) {
    const double value = values[static_cast<std::size_t>(row)];
    if (std::isnan(value)) continue;
    // Distances are measured in grid positions, not in nanoseconds. `position` is indexed by row,
    // like `values`.
    xs.push_back(static_cast<double>(position[static_cast<std::size_t>(row)]));
    ys.push_back(value);
  }
  // With no known value there is nothing to interpolate from, and with all of them known there is
  // nothing to fill. The return also ensures that front() and back() below have an element.
  if (xs.empty() || xs.size() == rows.size()) return;
  // Rows come in date order, so x only grows and each search can go on from the last answer
  // instead of starting over.
  std::size_t guess = 0;
  for (const std::int64_t row : rows) {
    double& value = values[static_cast<std::size_t>(row)];
    if (!std::isnan(value)) continue;
    const double x = static_cast<double>(position[static_cast<std::size_t>(row)]);
    if (x < xs.front()) continue;  // before the first known value: left missing
    // With 10 known at position 0 and 16 at position 3, a gap at position 1 gets slope 2 and the
    // value 12.
    value = x >= xs.back() ? ys.back() : interpolate(xs, ys, x, guess);
  }
}

}  // namespace

// Needs at least one point and xs in ascending order. From the last point onwards it returns the
// last y. `guess` is read as a starting place and updated with the segment found; a poor guess
// costs time but does not change the result.
double interpolate(std::span<const double> xs, std::span<const double> ys, double x, std::size_t& guess) {
  // The last point at or below x, searched from the previous answer onwards.
  std::size_t j = std::min(guess, xs.size() - 1);
  // The guess lies beyond x, so the search starts again from the first point.
  if (xs[j] > x) j = 0;
  while (j + 1 < xs.size() && xs[j + 1] <= x) ++j;
  guess = j;
  // The first test also keeps j + 1 within the arrays for the slope; an exact hit returns its y
  // without rounding.
  if (j + 1 == xs.size() || xs[j] == x) return ys[j];
  const double slope = (ys[j + 1] - ys[j]) / (xs[j + 1] - xs[j]);
  double value = slope * (x - xs[j]) + ys[j];
  if (std::isnan(value)) {  // not-a-number one way: the other way, as numpy does
    // For ys of infinity and 1 the slope is minus infinity, and the form above adds opposite
    // infinities. Measured from the right-hand point the result is plus infinity. Two equal
    // infinities have a NaN slope and fall to the next line.
    value = slope * (x - xs[j + 1]) + ys[j + 1];
    if (std::isnan(value) && ys[j] == ys[j + 1]) value = ys[j];
  }
  return value;
}

// Replaces NaN by 0 in place and returns how many were replaced. fill_missing uses it both as a
// method of its own and to finish the others.
std::size_t zero_missing(std::span<double> values, unsigned threads) {
  threads = worker_threads(threads, values.size(), rows_per_thread);
  std::atomic<std::size_t> total{0};
  parallel_for(values.size(), threads, [&](std::size_t begin, std::size_t end) {
    std::size_t missing = 0;
    for (std::size_t i = begin; i < end; ++i)
      if (std::isnan(values[i])) {
        values[i] = 0.0;
        ++missing;
      }
    total += missing;
  });
  return total;
}

// Fills in place: checks the lengths, counts the gaps, applies the method per series, then zeroes
// what the method could not fill. For one series NaN, 2, NaN filled forward, `missing` is 2 and
// `left` is 1.
FillCounts fill_missing(Fill fill, std::span<double> values, std::span<const std::int32_t> series,
                        std::size_t series_count, std::span<const std::int64_t> dates, unsigned threads) {
  // Zero filling looks at neither series nor dates, so their lengths are not checked for it.
  if (fill != Fill::zero && series.size() != values.size())
    throw std::invalid_argument("one series code per value expected");
  const bool dated = fill == Fill::forward || fill == Fill::backward || fill == Fill::linear;
  if (dated && dates.size() != values.size()) throw std::invalid_argument("one date per value expected");
  threads = worker_threads(threads, values.size(), rows_per_thread);
  FillCounts counts;
  counts.missing = count_missing(values, threads);
  // With nothing missing, the work of grouping and ordering the rows is spared.
  if (counts.missing == 0) return counts;
  switch (fill) {
    case Fill::zero:
      zero_missing(values, threads);
      return counts;
    case Fill::forward:
    case Fill::backward: {
      const SeriesRows rows = series_rows(series, series_count, dates, threads);
      // A row has one series code, so tasks for different series write to different values and
      // need no lock.
      parallel_tasks(series_count, threads,
                     [&](std::size_t, std::size_t s) { carry(values, rows.of(s), fill == Fill::forward); });
      break;
    }
    case Fill::mean:
    case Fill::median: {
      // No dates are passed, since neither the mean nor the median depends on date order.
      const SeriesRows rows = series_rows(series, series_count, {}, threads);
      // One buffer per worker, picked by worker number, so that threads do not share one and its
      // memory serves many series.
      std::vector<Scratch<std::vector<double>>> scratch(threads);
      parallel_tasks(series_count, threads, [&](std::size_t worker, std::size_t s) {
        const auto members = rows.of(s);
        // Computed before the gaps are written, so filled values do not feed into it.
        const double stand_in =
            fill == Fill::mean ? mean_of(values, members) : median_of(values, members, scratch[worker].value);
        for (const std::int64_t row : members)
          if (std::isnan(values[static_cast<std::size_t>(row)])) values[static_cast<std::size_t>(row)] = stand_in;
      });
      break;
    }
    case Fill::linear: {
      const DateGrid grid = date_grid(series, series_count, dates, threads);
      std::vector<Scratch<std::vector<double>>> xs(threads), ys(threads);
      parallel_tasks(series_count, threads, [&](std::size_t worker, std::size_t s) {
        interpolate_series(values, grid.rows.of(s), grid.position, xs[worker].value, ys[worker].value);
      });
      break;
    }
  }
  // What is still NaN here had no value to draw on: gaps before the first known value (after the
  // last for backward), or series with no known value.
  counts.left = zero_missing(values, threads);
  return counts;
}

}  // namespace vesmira::core
