// Calendar completion and imputation of the observed values table: the grid, the
// reindexing and the fills run in the core over each series' rows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "vesmira/core/imputation.hpp"
#include "vesmira/core/numbering.hpp"
#include "vesmira/core/observed_series.hpp"
#include "vesmira/core/parallel.hpp"

namespace preparation {
namespace {

namespace core = vesmira::core;

// Completes a table of series, dates and values so that each series covers each period, and fills
// missing values by a chosen strategy. Both entry points first make sure that the series id is a
// column. Ids become integer codes, dates become int64 and values float64, so that the core can
// work on plain spans with the interpreter lock released. When the core reports a row that it
// can't place, the row number is turned back into a ValueError naming the date or the series.
// Calendar completion leaves new cells missing, and imputation can fill them in a later call.
const std::vector<std::string> text_strategies{"ffill", "bfill", "mean", "median"};
constexpr const char* interpolation_key = "interpolation";
constexpr const char* order_key = "order";
constexpr const char* linear_method = "linear";

constexpr const char* msg_missing_dates = "Column {} holds missing dates";
constexpr const char* msg_off_grid = "The date {} does not start a period of granularity {}";
constexpr const char* msg_twice = "The series {} holds the date {} twice";
constexpr const char* msg_missing_ids =
    "Column {} holds {} missing values; every row of the observed values needs its series";

// The observed values table with `unique_id` as a column; each of its three
// columns present once.
py::object observed_values(const char* function, py::object df) {
  // The ids may also be the index: it is turned into a column only if no such column exists and
  // the index carries that name.
  if (py::hasattr(df, "columns") && !df.attr("columns").contains(id_column) &&
      bridge::text_of(df.attr("index").attr("name")) == id_column)
    df = df.attr("reset_index")();
  for (const char* name : {id_column, date_column, value_column}) column(function, df, py::str(name));
  return df;
}

// A column's values as float64, converted as `astype("float64")` converts them: a
// new array, which this call may write (copied once more only when pandas hands it
// over read-only).
bridge::Contiguous<double> float_values(const py::object& column) {
  auto values = bridge::Contiguous<double>::ensure(column.attr("astype")("float64").attr("to_numpy")());
  if (!values) throw py::error_already_set();
  if (!values.writeable()) values = bridge::Contiguous<double>::ensure(values.attr("copy")());
  return values;
}

// The first row of each of `count` series.
std::vector<std::int64_t> first_rows(std::span<const std::int32_t> codes, std::size_t count) {
  // -1 marks a series whose first row is still to be found. The scan stops as soon as all of them
  // are found. Codes are used as indexes, so they must not be negative; series_of refuses missing
  // ids before it calls this.
  std::vector<std::int64_t> first(count, -1);
  std::size_t found = 0;
  for (std::size_t i = 0; i < codes.size() && found < count; ++i) {
    std::int64_t& row = first[static_cast<std::size_t>(codes[i])];
    if (row < 0) {
      row = static_cast<std::int64_t>(i);
      ++found;
    }
  }
  return first;
}

// The series of every row, numbered by first appearance (a categorical column's
// codes follow its categories), with the first row of each; a missing series is
// refused.
struct Series {
  // The series number of each row of the table.
  std::vector<std::int32_t> codes;
  // The row where each series first appears, ascending with the series number.
  std::vector<std::int64_t> first;
};

// Factorizes the ids, then renumbers them if the codes don't follow first appearance. For ids b,
// a, b with categories a, b the codes are 1, 0, 1 and the first rows 1, 0. Sorting the series by
// first row gives the order 1, 0, and the codes become 0, 1, 0 with first rows 0, 1.
Series series_of(const py::object& ids) {
  bridge::Factorized factorized = bridge::factorize(ids);
  // Rows without an id carry the code -1, which can't serve as an index below.
  const auto missing = std::count(factorized.codes.begin(), factorized.codes.end(), -1);
  if (missing > 0)
    throw py::value_error(fill(msg_missing_ids, {repr_of(py::str(id_column)), std::to_string(missing)}));
  Series series{std::move(factorized.codes), {}};
  const std::size_t count = factorized.uniques.size();
  // From here on only C++ data is touched, so the interpreter lock isn't needed.
  py::gil_scoped_release release;
  auto first = first_rows(series.codes, count);
  // Ascending first rows mean that the numbering already follows first appearance, so the codes
  // can be kept as they are.
  if (std::is_sorted(first.begin(), first.end())) {
    series.first = std::move(first);
    return series;
  }
  std::vector<std::int32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::int32_t x, std::int32_t y) { return first[x] < first[y]; });
  std::vector<std::int32_t> renumbered(count);
  for (std::size_t k = 0; k < count; ++k) {
    // order maps new numbers to old ones; renumbered is its inverse and maps old to new, which is
    // what the codes need.
    renumbered[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    series.first.push_back(first[static_cast<std::size_t>(order[k])]);
  }
  vesmira::core::renumber(series.codes, renumbered);
  return series;
}

// The interpreter error for a row the core can't place.
[[noreturn]] void refuse_row(const core::RowError& error, const py::object& ids, std::span<const std::int64_t> dates,
                             const std::string& code) {
  // The row counts within the arrays given to the core, so ids and dates must be the ones of that
  // same call. The granularity code is used only in the off-grid message.
  const auto row = error.row();
  switch (error.kind()) {
    case core::RowError::Kind::missing_date:
      throw py::value_error(fill(msg_missing_dates, {repr_of(py::str(date_column))}));
    case core::RowError::Kind::off_grid:
      throw py::value_error(fill(msg_off_grid, {bridge::date_text(dates[row]), code}));
    case core::RowError::Kind::repeated_date:
      // The id is read by position, since the index labels of the caller's frame need not be row
      // numbers.
      throw py::value_error(fill(msg_twice, {bridge::text_of(ids.attr("iloc")[py::int_(row)]),
                                             bridge::date_text(dates[row])}));
  }
  throw py::value_error(error.what());
}

// Whether some series of `nodes` is the father of another: its node path is the other's
// path up to its last separator.
bool holds_hierarchy(const py::list& nodes) {
  py::set paths;
  // All paths are collected before any is tested, because a father may come after its sons.
  for (auto node : nodes) paths.add(node);
  for (auto node : nodes) {
    // An id that isn't text has no path to cut, so it can only be passed over.
    if (!PyUnicode_Check(node.ptr())) continue;
    const std::string path = node.cast<std::string>();
    // With "/" as the separator, a/b/c is cut to a/b, which is then looked up. A path without a
    // separator is a top node and has no father.
    const auto cut = path.rfind(path_separator);
    if (cut != std::string::npos && paths.contains(py::str(path.substr(0, cut)))) return true;
  }
  return false;
}

// "12.3": a share in percent, one decimal.
std::string percent(std::size_t part, std::size_t whole) {
  // An empty whole gives 0.0 and avoids a division by zero.
  const double share = whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  // Rounding comes before the cut, which by itself would only truncate. For 2 of 3 the share
  // 66.666... is rounded to 66.7, printed as 66.700000 and cut to 66.7, not 66.6.
  std::string text = std::to_string(std::round(share * 10.0) / 10.0);
  return text.substr(0, text.find('.') + 2);
}

}  // namespace

py::object completing_calendar(py::object frame, py::str time_granularity) {
  const char* function = "completing_calendar";
  py::object df = observed_values(function, frame);
  const std::string code = time_granularity.cast<std::string>();
  const auto granularity = granularity_of(code);
  py::object ids = column(function, df, py::str(id_column));
  py::object values = column(function, df, py::str(value_column));
  // The dates by the package's date rule.
  const auto ns = bridge::date_values(column(function, df, py::str(date_column)), date_column);
  // Without rows there is no first or last date to span a grid, so the three columns are returned
  // empty, with the dates still as datetime64.
  if (py::len(df) == 0) {
    py::dict three;
    three[id_column] = ids.attr("array");
    three[date_column] = bridge::as_datetime64(ns);
    three[value_column] = values.attr("array");
    return pd().attr("DataFrame")(three);
  }
  const auto dates = bridge::span_of(ns);
  const Series series = series_of(ids);
  const std::size_t series_count = series.first.size();
  core::CalendarGrid grid;
  try {
    // The lock is released only inside the try block. Unwinding takes it back before a handler
    // runs, which the handlers need because they build Python errors.
    py::gil_scoped_release release;
    grid = core::complete_calendar(series.codes, series_count, dates, granularity);
  } catch (const core::RowError& error) {
    refuse_row(error, ids, dates, code);
  } catch (const core::PeriodOutOfRange& error) {
    period_out_of_range(error, date_column, code);
  }
  const auto numbers = float_values(values);
  const auto known = bridge::span_of(numbers);

  // Series after series in order of first appearance, each over every period.
  const std::size_t periods = grid.labels.size(), cells = grid.source.size();
  core::Buffer<std::int64_t> id_rows(cells), labels(cells);
  core::Buffer<double> filled(cells);
  {
    py::gil_scoped_release release;
    // Each task writes only the block of cells of its own series, so the threads share the output
    // buffers without locking.
    core::parallel_tasks(series.first.size(), core::worker_threads(0, cells, 100'000), [&](std::size_t, std::size_t s) {
      for (std::size_t p = 0, cell = s * periods; p < periods; ++p, ++cell) {
        id_rows[cell] = series.first[s];
        labels[cell] = grid.labels[p];
        // The row of the original table that fills this cell, or a negative number for a period
        // that the series has no row for.
        const std::int64_t row = grid.source[cell];
        filled[cell] = row < 0 ? bridge::missing_number : known[static_cast<std::size_t>(row)];
      }
    });
  }
  py::dict columns;
  // The id of a cell is picked from the original column at the first row of its series.
  columns[id_column] = bridge::take(ids, bridge::to_array(std::move(id_rows)));
  columns[date_column] = bridge::as_datetime64(bridge::to_array(std::move(labels)));
  columns[value_column] = bridge::to_array(std::move(filled));
  // The arrays were made for this frame and aren't used afterwards, so pandas may keep them
  // without copying.
  py::object out = pd().attr("DataFrame")(columns, py::arg("copy") = false);
  // Counts the added cells: 6 cells from a table of 4 rows are logged as 2.
  bridge::log_info(module_name, fill(log_calendar, {std::to_string(cells - dates.size())}));
  return out;
}

namespace {

// A missing-data strategy, settled before the frame is looked at.
struct Strategy {
  // The order matters twice: the kinds after zero follow text_strategies, and the whole list is
  // the index into the fills of fill_series.
  enum class Kind { zero, ffill, bfill, mean, median, interpolation } kind = Kind::zero;
  // Both stay null for the other kinds, so they may be read only after checking for interpolation.
  py::object method, order;  // of an interpolation
  std::string described;     // the strategy as the log lines show it
};

Strategy strategy_of(const py::object& strategy) {
  Strategy settled;
  using Kind = Strategy::Kind;
  if (PyUnicode_Check(strategy.ptr())) {
    const std::string text = strategy.cast<std::string>();
    const auto at = std::find(text_strategies.begin(), text_strategies.end(), text);
    if (at == text_strategies.end())
      throw py::value_error(fill(msg_unknown_strategy, {repr_of(strategy), interpolation_key, order_key}));
    // Position in the list plus one, since zero takes the first place: "bfill" at position 1
    // becomes 2, which is Kind::bfill.
    settled.kind = static_cast<Kind>(1 + (at - text_strategies.begin()));
  } else if (PyLong_Check(strategy.ptr())) {
    // A Python bool is an int, so it arrives here as well: False counts as 0, and True is refused
    // like other nonzero numbers.
    if (strategy.cast<long long>() != 0 || strategy.is(py::bool_(true)))
      throw py::value_error(fill(msg_strategy_number, {repr_of(strategy)}));
    settled.kind = Kind::zero;
  } else if (PyDict_Check(strategy.ptr())) {
    py::dict table = py::reinterpret_borrow<py::dict>(strategy);
    // Both keys are required, even for the linear method, whose fill in the core takes no order.
    // Further keys are ignored.
    for (const char* key : {interpolation_key, order_key})
      if (!table.contains(key)) throw py::value_error(fill(msg_strategy_key, {key}));
    settled.method = table[interpolation_key];
    settled.order = table[order_key];
    if (!PyUnicode_Check(settled.method.ptr())) throw py::type_error(fill(msg_method_kind, {repr_of(settled.method)}));
    if (!PyLong_Check(settled.order.ptr())) throw py::type_error(fill(msg_order_kind, {repr_of(settled.order)}));
    settled.kind = Kind::interpolation;
  } else {
    throw py::type_error(fill(msg_strategy_kind, {repr_of(strategy), interpolation_key, order_key}));
  }
  settled.described = repr_of(strategy);
  return settled;
}

// An interpolation of scipy's: pandas interpolates the grid of series (columns) and
// dates (rows), and the values of the cells that the table holds are read back.
core::FillCounts interpolate_with_pandas(const Strategy& strategy, std::span<double> values,
                                         const bridge::Factorized& series, std::span<const std::int64_t> dates) {
  const std::size_t series_count = series.uniques.size();
  core::DateGrid grid;
  {
    py::gil_scoped_release release;
    grid = core::date_grid(series.codes, series_count, dates);
  }
  core::FillCounts counts;
  // Only NaN differs from itself. The count has to be taken now, because gather overwrites values
  // below.
  counts.missing = static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [](double v) {
    return v != v;
  }));
  py::array_t<double> cells = bridge::to_array(core::spread(values, series.codes, series_count, grid));
  // The cells come series after series, so they are shaped with one row per series and then
  // transposed: pandas interpolates down the columns, which must each be one series.
  py::object wide = cells.attr("reshape")(py::make_tuple(series_count, grid.dates.size())).attr("T");
  // The index carries the real dates, so methods that use index values see the true distances
  // between them. It gets a copy because gather still needs the grid's own dates.
  py::object index =
      pd().attr("DatetimeIndex")(bridge::as_datetime64(bridge::to_array(std::vector<std::int64_t>(grid.dates))));
  py::object smooth = pd().attr("DataFrame")(wide, py::arg("index") = index)
                          .attr("interpolate")(py::arg("method") = strategy.method, py::arg("order") = strategy.order);
  // Transposing back before flattening restores the series-after-series layout that gather shares
  // with spread.
  const auto result = bridge::Contiguous<double>::ensure(
      smooth.attr("T").attr("to_numpy")(py::arg("dtype") = "float64").attr("ravel")());
  core::gather(bridge::span_of(result), series.codes, grid, values);
  // What the interpolation could not reach is set to zero and counted apart from the values it
  // filled.
  counts.left = core::zero_missing(values);
  return counts;
}

// A strategy other than 0 over the series of `out`: the fills of the core, or
// pandas' interpolation; a hierarchy it fills is warned about.
core::FillCounts fill_series(const char* function, const Strategy& strategy, const py::object& out,
                             std::span<double> values) {
  using Kind = Strategy::Kind;
  py::object ids = column(function, out, py::str(id_column));
  const bridge::Factorized series = bridge::factorize(ids);
  const std::size_t series_count = series.uniques.size();
  // A mean or median doesn't depend on the order of the rows, so the date column isn't read for
  // them and dates stays empty.
  const bool dated = strategy.kind != Kind::mean && strategy.kind != Kind::median;
  // Declared outside the block because dates is a view into this array and would dangle if it
  // ended there.
  bridge::Contiguous<std::int64_t> ns;
  std::span<const std::int64_t> dates;
  if (dated) {
    ns = bridge::date_values(column(function, out, py::str(date_column)), date_column);
    dates = bridge::span_of(ns);
  }
  // A linear interpolation runs in the core as well. The method is read only for an interpolation,
  // since it is null otherwise.
  const bool native = strategy.kind != Kind::interpolation || strategy.method.cast<std::string>() == linear_method;
  // Indexed by the number of the Kind, so the order has to match that enum; linear stands in the
  // place of interpolation.
  const core::Fill fills[] = {core::Fill::zero, core::Fill::forward, core::Fill::backward,
                              core::Fill::mean, core::Fill::median, core::Fill::linear};
  core::FillCounts counts;
  try {
    if (native) {
      py::gil_scoped_release release;
      counts = core::fill_missing(fills[static_cast<int>(strategy.kind)], values, series.codes, series_count, dates);
    } else {
      // The interpreter lock stays held in this branch, because pandas is called.
      counts = interpolate_with_pandas(strategy, values, series, dates);
    }
  } catch (const core::RowError& error) {
    refuse_row(error, ids, dates, "");
  }
  // With 10 missing values of which 3 were left for zero, the strategy itself filled 7.
  const std::size_t filled = counts.missing - counts.left;
  // Each series is filled by itself, so the filled value of a father need not equal the sum of its
  // sons.
  if (filled > 0 && holds_hierarchy(series.uniques))
    bridge::log_warning(module_name, fill(log_hierarchy_filled, {strategy.described, std::to_string(filled),
                                                                 std::to_string(values.size()),
                                                                 percent(filled, values.size())}));
  return counts;
}

}  // namespace

py::object missing_data_imputation(py::object missing_data_strategy, py::object frame) {
  // Settled first, so a wrong strategy is refused before the table is examined.
  const Strategy strategy = strategy_of(missing_data_strategy);
  const char* function = "missing_data_imputation";
  py::object df = observed_values(function, frame);
  // A new frame with a plain row index; the column assignment below then leaves the caller's frame
  // unchanged.
  py::object out = df.attr("reset_index")(py::arg("drop") = true);
  auto numbers = float_values(column(function, out, py::str(value_column)));
  // A view into numbers: the fills write straight into that array, which is put back as the value
  // column below.
  const std::span<double> values(numbers.mutable_data(), static_cast<std::size_t>(numbers.size()));

  core::FillCounts counts;
  if (strategy.kind == Strategy::Kind::zero) {
    py::gil_scoped_release release;
    // Writing zeros needs neither series nor dates, so the codes are empty and the series count is
    // 0.
    counts = core::fill_missing(core::Fill::zero, values, {}, 0);
  } else {
    counts = fill_series(function, strategy, out, values);
  }
  if (counts.left > 0)
    // Periods before a series' first booking or after its last: no bookings.
    bridge::log_warning(module_name, fill(log_zero_fill, {std::to_string(counts.left), strategy.described}));
  out[value_column] = numbers;
  // Restores the index that reset_index dropped above.
  out.attr("index") = df.attr("index");
  bridge::log_info(module_name, fill(log_imputed, {std::to_string(counts.missing), strategy.described}));
  return out;
}

}  // namespace preparation
