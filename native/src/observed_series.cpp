// The rows, calendars and date grids of observed series (observed_series.hpp).
#include "vesmira/core/observed_series.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "vesmira/core/numbering.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {
namespace {

constexpr std::size_t rows_per_thread = 200'000;

std::string kind_text(RowError::Kind kind) {
  switch (kind) {
    case RowError::Kind::missing_date: return "a missing date";
    case RowError::Kind::off_grid: return "a date that starts no period";
    case RowError::Kind::repeated_date: return "a date its series already holds";
  }
  return "";
}

// Zero dates pass, because series_rows may be called without them; any other count must equal the
// number of rows. Code -1 marks a row of no series, and each other code has to index one of the
// series_count series.
void check_series(std::span<const std::int32_t> series, std::size_t series_count, std::size_t dates) {
  if (dates != 0 && dates != series.size()) throw std::invalid_argument("one date per row expected");
  for (const std::int32_t s : series)
    if (s < -1 || (s >= 0 && static_cast<std::size_t>(s) >= series_count))
      throw std::invalid_argument("series code out of range");
}

// Orders by date, missing dates last.
bool date_before(std::int64_t a, std::int64_t b) {
  // Reached when at least one side is missing: true if b alone is missing. Two missing dates
  // compare as equal, so a stable sort leaves them in row order.
  if (a == missing_date || b == missing_date) return a != missing_date && b == missing_date;
  return a < b;
}

// The first row (in row order) of the first problem found in each chunk.
struct FirstProblem {
  // The maximum stands for no problem, so a chunk without one loses every comparison by row
  // against a chunk that has one.
  std::size_t row = std::numeric_limits<std::size_t>::max();
  std::optional<RowError::Kind> kind;        // a row error, or
  std::optional<PeriodOutOfRange> period;    // a period out of range
  void keep(std::size_t at, std::optional<RowError::Kind> k, std::optional<PeriodOutOfRange> p) {
    // An earlier or equal row already kept stays, so the order of calls does not change which row
    // is reported.
    if (at >= row) return;
    row = at;
    kind = k;
    period = p;
  }
};

}  // namespace

RowError::RowError(Kind kind, std::size_t row)
    : std::invalid_argument("row " + std::to_string(row) + " holds " + kind_text(kind)), kind_(kind), row_(row) {}

// Groups the row numbers by series: those of series s lie in rows from offsets[s] up to offsets[s
// + 1]. Rows of code -1 are left out, so rows can be shorter than the input.
SeriesRows series_rows(std::span<const std::int32_t> series, std::size_t series_count,
                       std::span<const std::int64_t> dates, unsigned threads) {
  check_series(series, series_count, dates.size());
  const std::size_t n = series.size();
  threads = worker_threads(threads, n, rows_per_thread);
  // Rows counted per chunk and series, then placed by a stable counting sort.
  const std::size_t stride = padded_count(series_count);
  // Each chunk counts in its own stretch of stride counters, so the threads need no locks or
  // atomics.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(threads) * stride, 0);
  parallel_chunks(n, threads, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::int64_t* count = counts.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i)
      if (series[i] >= 0) ++count[series[i]];
  });
  SeriesRows out;
  out.offsets.resize(series_count + 1);
  // Turns the counts into places: afterwards each chunk's counter for a series is where that chunk
  // puts its first row of it. For codes 1, 0, 1, -1 in one chunk, the counts 1 and 2 become
  // offsets 0, 1, 3, and rows becomes 1, 0, 2.
  chunk_positions(std::span(counts), stride, threads, std::span(out.offsets));
  out.rows.resize(static_cast<std::size_t>(out.offsets.back()));
  // This pass must cut the rows into the same chunks as the counting pass, hence the same n and
  // threads; otherwise a chunk would write more rows than were counted for it.
  parallel_chunks(n, threads, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::int64_t* next = counts.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i)
      if (series[i] >= 0) out.rows[static_cast<std::size_t>(next[series[i]]++)] = static_cast<std::int64_t>(i);
  });
  if (dates.empty()) return out;
  parallel_tasks(series_count, threads, [&](std::size_t, std::size_t s) {
    auto first = out.rows.begin() + out.offsets[s], last = out.rows.begin() + out.offsets[s + 1];
    auto by_date = [&](std::int64_t a, std::int64_t b) { return date_before(dates[a], dates[b]); };
    // Stability matters: rows of one date stay in row order, and date_grid relies on that to name
    // the later row of a repeated date. Series already in order skip the sort.
    if (!std::is_sorted(first, last, by_date)) std::stable_sort(first, last, by_date);
  });
  return out;
}

// Lays every series over one shared range of periods, from the earliest to the latest in the whole
// input. The cell of series s and period p is s * periods + p; it holds the row number found
// there, or -1 for a gap.
CalendarGrid complete_calendar(std::span<const std::int32_t> series, std::size_t series_count,
                               std::span<const std::int64_t> dates, Granularity granularity, unsigned threads) {
  check_series(series, series_count, dates.size());
  const std::size_t n = series.size();
  threads = worker_threads(threads, n, rows_per_thread);
  // Code -1 passes check_series but is refused here, since cell_of turns the code into an index.
  for (const std::int32_t s : series)
    if (s < 0) throw std::invalid_argument("every row needs a series");
  CalendarGrid grid;
  // Without rows the lowest and highest ordinals would keep their start values, and the period
  // count below would be meaningless.
  if (n == 0) return grid;

  // Every date must start a period: the first row that doesn't is the error.
  std::vector<FirstProblem> problems(threads);
  std::vector<std::int64_t> lowest(threads, std::numeric_limits<std::int64_t>::max());
  std::vector<std::int64_t> highest(threads, std::numeric_limits<std::int64_t>::min());
  parallel_chunks(n, threads, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t t = dates[i];
      if (t == missing_date) {
        problems[c].keep(i, RowError::Kind::missing_date, std::nullopt);
        // Ends this chunk alone. The other chunks go on, so each reports its own first problem and
        // the smallest row can be chosen afterwards, whatever the thread timing.
        return;
      }
      try {
        if (period_label(t, granularity) != t) {
          problems[c].keep(i, RowError::Kind::off_grid, std::nullopt);
          return;
        }
      } catch (const PeriodOutOfRange& error) {
        // The exception is stored rather than left to escape the worker, and is thrown after all
        // chunks are done, if no earlier row has a problem.
        problems[c].keep(i, std::nullopt, error);
        return;
      }
      const std::int64_t ordinal = period_ordinal(t, granularity);
      low = std::min(low, ordinal);
      high = std::max(high, ordinal);
    }
    lowest[c] = low;
    highest[c] = high;
  });
  // If no chunk met a problem, the element found here has neither a period nor a kind, and both
  // throws are passed over.
  const auto first_problem = std::min_element(problems.begin(), problems.end(),
                                              [](const auto& a, const auto& b) { return a.row < b.row; });
  if (first_problem->period) throw *first_problem->period;
  if (first_problem->kind) throw RowError(*first_problem->kind, first_problem->row);

  const std::int64_t first = *std::min_element(lowest.begin(), lowest.end());
  // Both ends count: ordinals 10 to 14 make 14 - 10 + 1 = 5 periods.
  const std::int64_t periods = *std::max_element(highest.begin(), highest.end()) - first + 1;
  grid.labels.resize(static_cast<std::size_t>(periods));
  for (std::int64_t p = 0; p < periods; ++p) grid.labels[static_cast<std::size_t>(p)] = ordinal_label(first + p, granularity);
  const std::size_t cells = series_count * static_cast<std::size_t>(periods);
  grid.source.resize(cells);
  parallel_for(cells, threads, [&](std::size_t begin, std::size_t end) {
    std::fill(grid.source.begin() + begin, grid.source.begin() + end, -1);
  });
  // With 5 periods starting at ordinal 10, a row of series 2 at ordinal 13 gets cell 2 * 5 + 3 =
  // 13.
  auto cell_of = [&](std::size_t i) {
    return static_cast<std::size_t>(series[i]) * static_cast<std::size_t>(periods) +
           static_cast<std::size_t>(period_ordinal(dates[i], granularity) - first);
  };
  std::atomic<bool> repeated{false};
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Set anew for each row, because a failed exchange overwrites it with the row already in the
      // cell.
      std::int64_t empty = -1;
      // Claims the cell if it still holds -1. Which of two rows wins depends on thread timing, so
      // a clash just raises the flag and the error row is looked up below. Relaxed order is
      // enough, as no other data is read on the strength of a claim.
      if (!std::atomic_ref<std::int64_t>(grid.source[cell_of(i)])
               .compare_exchange_strong(empty, static_cast<std::int64_t>(i), std::memory_order_relaxed))
        repeated.store(true, std::memory_order_relaxed);
    }
  });
  if (repeated) {
    // The first row (in row order) whose cell an earlier row holds.
    std::vector<bool> seen(cells, false);
    // Runs in one thread so that the row reported is the same on each run. The extra pass is paid
    // for when a repeat is known to exist.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t cell = cell_of(i);
      if (seen[cell]) throw RowError(RowError::Kind::repeated_date, i);
      seen[cell] = true;
    }
  }
  return grid;
}

// Numbers the distinct dates of all series in ascending order and gives each row its column among
// them. Unlike complete_calendar it adds no dates for gaps between the observed ones.
DateGrid date_grid(std::span<const std::int32_t> series, std::size_t series_count,
                   std::span<const std::int64_t> dates, unsigned threads) {
  check_series(series, series_count, dates.size());
  const std::size_t n = series.size();
  threads = worker_threads(threads, n, rows_per_thread);
  // A row of no series may lack a date, since it gets no column.
  for (std::size_t i = 0; i < n; ++i)
    if (series[i] >= 0 && dates[i] == missing_date) throw RowError(RowError::Kind::missing_date, i);
  // The distinct dates, numbered and then ranked.
  const auto distinct = number_by_appearance<std::uint64_t, MixHash>(
      n,
      [&](std::size_t i) -> std::optional<std::uint64_t> {
        if (series[i] < 0) return std::nullopt;
        return static_cast<std::uint64_t>(dates[i]);
      },
      threads);
  DateGrid grid;
  for (const std::uint64_t key : distinct.keys) grid.dates.push_back(static_cast<std::int64_t>(key));
  std::sort(grid.dates.begin(), grid.dates.end());
  // Translates a number by first appearance into a sorted column: dates met as 30, 10, 20 sort to
  // 10, 20, 30, so rank is 2, 0, 1.
  std::vector<std::int32_t> rank(distinct.keys.size());
  for (std::size_t k = 0; k < distinct.keys.size(); ++k)
    rank[k] = static_cast<std::int32_t>(std::lower_bound(grid.dates.begin(), grid.dates.end(),
                                                         static_cast<std::int64_t>(distinct.keys[k])) -
                                        grid.dates.begin());
  grid.position.resize(n);
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t code = distinct.codes[i];
      grid.position[i] = code < 0 ? -1 : rank[static_cast<std::size_t>(code)];
    }
  });
  // A date held twice by one series: the first such row, in row order. Rows of one
  // date stand together in row order, so it is the second of such a run.
  grid.rows = series_rows(series, series_count, dates, threads);
  std::atomic<std::size_t> first_repeat{std::numeric_limits<std::size_t>::max()};
  parallel_tasks(series_count, threads, [&](std::size_t, std::size_t s) {
    const auto rows = grid.rows.of(s);
    for (std::size_t k = 1; k < rows.size(); ++k) {
      const auto row = static_cast<std::size_t>(rows[k]);
      // Comparing neighbours is enough, because series_rows has sorted the rows of each series by
      // date.
      if (dates[row] != dates[static_cast<std::size_t>(rows[k - 1])]) continue;
      std::size_t current = first_repeat.load();
      // Lowers the shared minimum. A failed exchange reloads current, so the loop ends once this
      // row is stored or a smaller one stands there.
      while (row < current && !first_repeat.compare_exchange_weak(current, row)) {
      }
    }
  });
  if (first_repeat != std::numeric_limits<std::size_t>::max())
    throw RowError(RowError::Kind::repeated_date, first_repeat);
  return grid;
}

// Builds a dense table with one line of width cells per series and NaN where a series has no row
// for a date. The series codes must be those the grid was made from, as position is read by row.
Buffer<double> spread(std::span<const double> values, std::span<const std::int32_t> series, std::size_t series_count,
                      const DateGrid& grid, unsigned threads) {
  const std::size_t width = grid.dates.size(), n = values.size();
  threads = worker_threads(threads, n, rows_per_thread);
  Buffer<double> cells(series_count * width);
  parallel_for(cells.size(), threads, [&](std::size_t begin, std::size_t end) {
    std::fill(cells.begin() + begin, cells.begin() + end, std::numeric_limits<double>::quiet_NaN());
  });
  // Threads can write without locks: date_grid refuses a date held twice by one series, so no two
  // rows share a cell.
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (series[i] >= 0) cells[static_cast<std::size_t>(series[i]) * width + grid.position[i]] = values[i];
  });
  return cells;
}

// Reads the layout of spread back into row order. Rows of code -1 are passed over and keep what
// values held before.
void gather(std::span<const double> cells, std::span<const std::int32_t> series, const DateGrid& grid,
            std::span<double> values, unsigned threads) {
  const std::size_t width = grid.dates.size(), n = values.size();
  threads = worker_threads(threads, n, rows_per_thread);
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (series[i] >= 0) values[i] = cells[static_cast<std::size_t>(series[i]) * width + grid.position[i]];
  });
}

}  // namespace vesmira::core
