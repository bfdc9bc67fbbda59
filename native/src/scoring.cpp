// Forecast scores of every series of two tables in one pass (scoring.hpp).
#include "vesmira/core/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vesmira/core/evaluation.hpp"
#include "vesmira/core/observed_series.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t series_per_thread = 64;
// numpy's block size of pairwise summation, and the size of the buffers its
// reductions go through (each summed pairwise, the sums added in turn).
constexpr std::size_t pairwise_block = 128;
constexpr std::size_t reduction_buffer = 8192;

double pairwise(const double* a, std::size_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i];
    return sum;
  }
  if (n <= pairwise_block) {
    // Eight running sums, each taking every eighth term. The order of additions decides the
    // rounding, so reordering them can change the last digits and break the match with numpy.
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += a[i];
    return sum;
  }
  std::size_t half = n / 2;
  // Keeps the left half a multiple of eight: 300 terms split into 144 and 156, not 150 and 150. As
  // n is above 128 here, neither half is empty.
  half -= half % 8;
  return pairwise(a, half) + pairwise(a + half, n - half);
}

// The mean of terms as np.average of them: their sum over their count.
double average(const std::vector<double>& terms) { return pairwise_sum(terms) / static_cast<double>(terms.size()); }

// Scratch space of one worker, reused from one series to the next.
struct Work {
  std::vector<std::int64_t> actual_dates, forecast_dates;
  std::vector<std::size_t> actual_rows, forecast_rows;
  std::vector<double> t, p, lower, upper;
  DateJoin join;
};

// Filters the rows of one series, pairs them by date and scores the pairs. Trouble in the data is
// returned as an outcome, so one bad series doesn't stop the others.
SeriesScore score_one(const ScoringInput& in, std::span<const std::int64_t> actual_rows,
                      std::span<const std::int64_t> forecast_rows, Work& w) {
  SeriesScore score;
  // The rows without a missing number, then their pairs.
  w.actual_dates.clear();
  w.actual_rows.clear();
  for (const std::int64_t row : actual_rows) {
    const auto r = static_cast<std::size_t>(row);
    // Drops NaN but not infinity, which leads to not_finite below if its date finds a partner.
    // Rows dropped here can't count as repeated dates either.
    if (std::isnan(in.actual[r])) continue;
    w.actual_dates.push_back(in.actual_dates[r]);
    // Grows in step with the dates, so a position in the filtered list leads back to a row of the
    // table.
    w.actual_rows.push_back(r);
  }
  w.forecast_dates.clear();
  w.forecast_rows.clear();
  for (const std::int64_t row : forecast_rows) {
    const auto r = static_cast<std::size_t>(row);
    // A forecast without one of its bounds is dropped whole, so the errors and the coverage are
    // taken over the same pairs.
    if (std::isnan(in.forecast[r]) || std::isnan(in.lower[r]) || std::isnan(in.upper[r])) continue;
    w.forecast_dates.push_back(in.forecast_dates[r]);
    w.forecast_rows.push_back(r);
  }
  const DatePairs* pairs = nullptr;
  try {
    pairs = &w.join.pair(w.actual_dates, w.forecast_dates);
  } catch (const RepeatedDate& repeated) {
    score.outcome = SeriesScore::Outcome::repeated_date;
    score.actual_side = repeated.side() == RepeatedDate::Side::actual;
    score.date = repeated.date();
    return score;
  }
  score.pairs = pairs->actual.size();
  if (score.pairs == 0) {
    score.outcome = SeriesScore::Outcome::no_common_date;
    score.mae = score.mape = score.rmse = score.mse = score.r2 = score.coverage = nan;
    return score;
  }
  w.t.clear();
  w.p.clear();
  w.lower.clear();
  w.upper.clear();
  for (std::size_t k = 0; k < score.pairs; ++k) {
    // The pairs hold positions in the filtered lists, which are translated into table rows here.
    const std::size_t a = w.actual_rows[pairs->actual[k]], f = w.forecast_rows[pairs->forecast[k]];
    w.t.push_back(in.actual[a]);
    w.p.push_back(in.forecast[f]);
    w.lower.push_back(in.lower[f]);
    w.upper.push_back(in.upper[f]);
  }
  const auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  // The bounds are not tested, so an infinite one is still passed on to the coverage.
  if (!finite(w.t) || !finite(w.p)) {
    score.outcome = SeriesScore::Outcome::not_finite;
    // True also when both sides hold such a value: the actual side is named first.
    score.actual_side = !finite(w.t);
    return score;
  }
  const ForecastMetrics metrics = forecast_metrics(w.t, w.p);
  score.mae = round_to_cents(metrics.mae);
  score.mape = round_to_cents(metrics.mape);
  score.rmse = round_to_cents(metrics.rmse);
  score.mse = round_to_cents(metrics.mse);
  score.r2 = round_to_cents(metrics.r2);
  score.coverage = coverage_percentage(w.t, w.lower, w.upper);
  return score;
}

}  // namespace

double pairwise_sum(std::span<const double> values) {
  double sum = 0.0;  // the reduction's initial value
  // 20000 values are summed in pieces of 8192, 8192 and 3616, and the three sums are added in
  // turn.
  for (std::size_t at = 0; at < values.size(); at += reduction_buffer)
    sum += pairwise(values.data() + at, std::min(reduction_buffer, values.size() - at));
  return sum;
}

ForecastMetrics forecast_metrics(std::span<const double> actual, std::span<const double> forecast) {
  if (actual.size() != forecast.size() || actual.empty())
    throw std::invalid_argument("forecast_metrics: pairs of one length, at least one, expected");
  const std::size_t n = actual.size();
  constexpr double epsilon = std::numeric_limits<double>::epsilon();  // scikit-learn's guard of MAPE
  std::vector<double> absolute(n), percentage(n), squared(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double error = forecast[i] - actual[i];
    absolute[i] = std::fabs(error);
    // The floor avoids a division by zero, but an actual value of 0 still gives a huge term. The
    // result is a fraction: 45 forecast for 50 gives 0.1.
    percentage[i] = absolute[i] / std::max(std::fabs(actual[i]), epsilon);
    const double residual = actual[i] - forecast[i];
    squared[i] = residual * residual;
  }
  ForecastMetrics m{};
  m.mae = average(absolute);
  m.mape = average(percentage);
  m.mse = average(squared);
  m.rmse = std::sqrt(m.mse);
  // A single pair has no spread to compare with, so r2 is undefined, while the other metrics hold.
  if (n < 2) {
    m.r2 = nan;
    return m;
  }
  // r2_score: 1 - residual sum of squares / total sum of squares, with its rules
  // for zero sums: 1 for perfect forecasts, 0 when only the actual values are constant.
  const double numerator = pairwise_sum(squared);
  const double mean = average(std::vector<double>(actual.begin(), actual.end()));
  // Reuses squared for the deviations from the mean, so the residual sum has to be taken before
  // this loop.
  for (std::size_t i = 0; i < n; ++i) squared[i] = (actual[i] - mean) * (actual[i] - mean);
  const double denominator = pairwise_sum(squared);
  // The order of the tests matters: a perfect forecast of constant values has both sums zero and
  // gets 1. For actual 1, 2, 3 and forecast 1, 2, 4 the sums are 1 and 2, so r2 is 0.5.
  if (numerator == 0.0) m.r2 = 1.0;
  else if (denominator == 0.0) m.r2 = 0.0;
  else m.r2 = 1.0 - numerator / denominator;
  return m;
}

std::vector<SeriesScore> score_series(const ScoringInput& in, unsigned threads) {
  // The columns are indexed by row without further checks later on, so their lengths are compared
  // first.
  if (in.actual_series.size() != in.actual_dates.size() || in.actual_series.size() != in.actual.size() ||
      in.forecast_series.size() != in.forecast_dates.size() || in.forecast_series.size() != in.forecast.size() ||
      in.forecast.size() != in.lower.size() || in.forecast.size() != in.upper.size())
    throw std::invalid_argument("score_series: columns of unequal length");
  threads = worker_threads(threads, in.series_count, series_per_thread);
  // No dates are passed, so the rows of each series come in row order, not by date; matching dates
  // is left to the join.
  const SeriesRows actual = series_rows(in.actual_series, in.series_count, {}, threads);
  const SeriesRows forecast = series_rows(in.forecast_series, in.series_count, {}, threads);
  std::vector<SeriesScore> scores(in.series_count);
  // One scratch space per thread, picked by worker number, so the vectors are reused without being
  // shared.
  std::vector<Scratch<Work>> work(threads);
  parallel_tasks(in.series_count, threads, [&](std::size_t worker, std::size_t s) {
    // Each task writes its own slot, so the scores come out by series code whatever order the
    // tasks finish in.
    scores[s] = score_one(in, actual.of(s), forecast.of(s), work[worker].value);
  });
  return scores;
}

}  // namespace vesmira::core
