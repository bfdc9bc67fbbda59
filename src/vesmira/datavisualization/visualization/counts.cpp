// The booking table of one use case and its aggregated counts: bookings counted by
// up to three levels, date-time levels by period, with a row for every region of the
// region table that has no booking.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "methods.hpp"
#include "texts.hpp"
#include "vesmira/core/calendar.hpp"
#include "vesmira/core/grouping.hpp"

namespace visualization {
namespace {

namespace core = vesmira::core;

using bridge::pandas;

bool is_teleconsultation(py::handle use_case) {
  py::object re = py::module_::import("re");
  return !re.attr("match")(teleconsultation_pattern, use_case, re.attr("IGNORECASE")).is_none();
}

// One level of the counts: its column, and whether its date-times are grouped into
// periods of the frequency code.
struct Level {
  py::str name;
  py::object column;
  bool periods = false;
};

// A column of date-times without time zone, of any unit.
bool holds_plain_dates(py::handle column) {
  py::object dtype = py::getattr(column, "dtype", py::none());
  return py::isinstance<py::dtype>(dtype) && py::reinterpret_borrow<py::dtype>(dtype).kind() == 'M';
}

// ---- native counting -----------------------------------------------------------------

struct LevelCodes {
  std::vector<std::int32_t> codes;
  std::int64_t cardinality = 0;
  std::int64_t first_ordinal = 0;  // periods: the ordinal of the period with code 0
};

LevelCodes period_codes(const Level& level, core::Granularity granularity) {
  const auto instants = bridge::date_values(level.column, level.name.cast<std::string>());
  const auto t = bridge::span_of(instants);
  const auto n = t.size();
  std::vector<std::int64_t> ordinals(n);
  std::optional<std::int64_t> low, high;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == std::numeric_limits<std::int64_t>::min()) continue;  // NaT
    ordinals[i] = core::period_ordinal(t[i], granularity);
    if (!low || ordinals[i] < *low) low = ordinals[i];
    if (!high || ordinals[i] > *high) high = ordinals[i];
  }
  LevelCodes out;
  out.codes.assign(n, -1);
  if (!low) return out;
  out.first_ordinal = *low;
  out.cardinality = *high - *low + 1;
  for (std::size_t i = 0; i < n; ++i)
    if (t[i] != std::numeric_limits<std::int64_t>::min())
      out.codes[i] = static_cast<std::int32_t>(ordinals[i] - *low);
  return out;
}

LevelCodes value_codes(const Level& level) {
  bridge::Factorized values = bridge::factorize(level.column);
  return {std::move(values.codes), static_cast<std::int64_t>(py::len(values.uniques)), 0};
}

py::array_t<std::int64_t> positions(std::vector<std::int64_t> rows) { return bridge::to_array(std::move(rows)); }

// The period labels of `codes` of a period level, as datetime64[ns].
py::object period_labels(const LevelCodes& level, const std::vector<std::int64_t>& codes,
                         const std::optional<core::Granularity>& granularity) {
  std::vector<std::int64_t> labels(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i)
    labels[i] = core::ordinal_label(level.first_ordinal + codes[i], *granularity);
  return bridge::as_datetime64(bridge::to_array(std::move(labels)));
}

template <class T>
py::object counted_frame(const std::vector<Level>& levels, const std::vector<LevelCodes>& codes,
                         const core::Groups& groups, std::vector<T> sums,
                         const std::optional<core::Granularity>& granularity, py::handle target) {
  py::dict columns;
  std::vector<T> totals;
  if (levels.size() == 1 && levels[0].periods) {
    // A single period level has a row for every period from the first to the last,
    // a period without bookings counting 0, as the time grouping gives them.
    std::vector<T> by_period(static_cast<std::size_t>(codes[0].cardinality), T{0});
    for (std::size_t g = 0; g < groups.size(); ++g)
      by_period[static_cast<std::size_t>(codes[0].codes[static_cast<std::size_t>(groups.first_row[g])])] = sums[g];
    const std::vector<std::int64_t> order = core::order_by_total(std::span<const T>(by_period));
    for (const auto p : order) totals.push_back(by_period[static_cast<std::size_t>(p)]);
    columns[levels[0].name] = period_labels(codes[0], order, granularity);
  } else {
    const std::vector<std::int64_t> order = core::order_by_total(std::span<const T>(sums));
    std::vector<std::int64_t> rows;
    for (const auto g : order) {
      rows.push_back(groups.first_row[static_cast<std::size_t>(g)]);
      totals.push_back(sums[static_cast<std::size_t>(g)]);
    }
    for (std::size_t l = 0; l < levels.size(); ++l) {
      if (levels[l].periods) {
        std::vector<std::int64_t> period_codes;
        for (const auto row : rows) period_codes.push_back(codes[l].codes[static_cast<std::size_t>(row)]);
        columns[levels[l].name] = period_labels(codes[l], period_codes, granularity);
      } else {
        // The group's own value, taken from its first row, keeps the column's type.
        columns[levels[l].name] = levels[l].column.attr("array").attr("take")(positions(rows));
      }
    }
  }
  columns[target] = bridge::to_array(std::move(totals));
  return pandas().attr("DataFrame")(columns);
}

// What the native counting takes: a frame with one level of distinct column labels,
// distinct levels apart from the count column, counts held as int64 or float64, and
// periods of a granularity that the calendar knows.
bool counts_natively(py::handle df, const std::vector<Level>& levels, py::handle target, py::handle counts,
                     const std::optional<core::Granularity>& granularity) {
  if (!py::isinstance(df, pandas().attr("DataFrame")) || levels.empty()) return false;
  py::object labels = df.attr("columns");
  if (labels.attr("nlevels").cast<int>() != 1 || !labels.attr("is_unique").cast<bool>()) return false;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i].name.equal(target)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (levels[i].name.equal(levels[j].name)) return false;
    if (levels[i].periods && !granularity) return false;
  }
  py::object dtype = counts.attr("dtype");
  if (!py::isinstance<py::dtype>(dtype)) return false;
  const auto numbers = py::reinterpret_borrow<py::dtype>(dtype);
  return numbers.itemsize() == 8 && (numbers.kind() == 'i' || numbers.kind() == 'f');
}

py::object count_natively(const std::vector<Level>& levels, py::handle target, py::handle counts,
                          const std::optional<core::Granularity>& granularity) {
  std::vector<LevelCodes> codes;
  for (const Level& level : levels)
    codes.push_back(level.periods ? period_codes(level, *granularity) : value_codes(level));
  std::vector<core::KeyCodes> keys;
  for (const auto& level : codes) keys.push_back({level.codes, level.cardinality});
  auto count = [&](auto values) {
    core::Groups groups;
    decltype(core::group_sums(groups, bridge::span_of(values))) sums;
    {
      py::gil_scoped_release unlocked;
      groups = core::group_rows(keys);
      sums = core::group_sums(groups, bridge::span_of(values));
    }
    return counted_frame(levels, codes, groups, std::move(sums), granularity, target);
  };
  if (py::reinterpret_borrow<py::dtype>(counts.attr("dtype")).kind() == 'i')
    return count(bridge::column_array<std::int64_t>(counts));
  return count(bridge::column_array<double>(counts));
}

// ---- counting through the data-frame library -------------------------------------------

// Every frame, level and frequency code the time grouping serves.
py::object count_with_pandas(py::handle df, const std::vector<Level>& levels, py::handle target, py::handle freq) {
  py::object pd = pandas();
  py::list groupers;
  for (const Level& level : levels) {
    if (level.periods)
      groupers.append(pd.attr("Grouper")(py::arg("key") = level.name, py::arg("freq") = freq));
    else
      groupers.append(level.name);
  }
  py::object grouped = df.attr("groupby")(groupers, py::arg("as_index") = false, py::arg("observed") = true);
  py::object counted = grouped[target].attr("sum")();
  return counted.attr("sort_values")(target, py::arg("ascending") = false, py::arg("kind") = "stable",
                                     py::arg("ignore_index") = true);
}

// ---- regions without bookings ----------------------------------------------------------

bool is_missing(py::handle value) {
  py::object types = pandas().attr("api").attr("types");
  return types.attr("is_scalar")(value).cast<bool>() && pandas().attr("isna")(value).cast<bool>();
}

// The counts followed by one row per region of the region table without a count row,
// when the booking table's first value of `first_column` is a region name.
py::object with_missing_regions(py::handle self, py::handle df, py::handle first_column,
                                const std::vector<Level>& levels, py::handle target, py::object counted) {
  py::object first = df[first_column].attr("iloc")[py::int_(0)];
  py::list names(self.attr("dict_regioni").attr("values")());
  if (is_missing(first) || !names.contains(first)) return counted;

  py::object builtins = py::module_::import("builtins");
  py::object present = builtins.attr("set")(counted[levels[0].name]);
  py::list absent;
  for (auto name : names)
    if (!present.contains(name)) absent.append(name);
  py::list missing = builtins.attr("sorted")(builtins.attr("set")(absent));
  if (py::len(missing) == 0) return counted;

  py::object np = py::module_::import("numpy");
  const auto rows = static_cast<py::ssize_t>(py::len(missing));
  py::dict columns;
  columns[levels[0].name] = np.attr("array")(missing, py::arg("dtype") = "object");
  for (std::size_t l = 1; l < levels.size(); ++l)
    columns[levels[l].name] = np.attr("full")(rows, missing_level_value, py::arg("dtype") = "object");
  columns[target] = np.attr("full")(rows, bridge::missing_number);
  py::object appended = pandas().attr("DataFrame")(columns);
  if (py::len(counted) == 0) return appended;
  return pandas().attr("concat")(py::make_tuple(counted, appended), py::arg("ignore_index") = true);
}

}  // namespace

void construct(py::object self, py::str use_case, py::object df, py::str target) {
  self.attr("use_case") = use_case;
  self.attr("dict_regioni") = bridge::module_global(module_name, region_table);
  self.attr("df") = df;
  self.attr("target") = target;
  df[target] = py::int_(1);
  if (is_teleconsultation(use_case))
    self.attr("df") = df.attr("drop_duplicates")(py::arg("subset") = booking_id, py::arg("keep") = "first");
}

py::object conteggi(py::object self, py::str level1, py::object level2, py::object level3, py::object freq) {
  py::object df = self.attr("df"), target = self.attr("target");
  std::vector<Level> levels;
  for (py::handle name : {py::handle(level1), py::handle(level2), py::handle(level3)}) {
    if (name.is_none() || py::len(name) == 0) continue;
    levels.push_back({py::str(name), df[name], false});
  }
  for (Level& level : levels) level.periods = !freq.is_none() && holds_plain_dates(level.column);

  bridge::log_info(module_name, line_start_counting);
  py::object counts = df[target];
  // Periods are labelled natively for the granularities the calendar knows.
  const auto granularity =
      freq.is_none() ? std::nullopt : core::parse_granularity(freq.cast<std::string>());
  py::object counted = counts_natively(df, levels, target, counts, granularity)
                           ? count_natively(levels, target, counts, granularity)
                           : count_with_pandas(df, levels, target, freq);
  counted = with_missing_regions(self, df, level1, levels, target, std::move(counted));
  bridge::log_info(module_name, line_done_counting);
  return counted;
}

}  // namespace visualization
