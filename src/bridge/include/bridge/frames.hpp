#pragma once
// The one conversion layer between a caller's pandas and numpy objects and the core:
// every module reads the columns of a frame through these functions, by no other
// route, and hands plain arrays back through the last ones.
//
// Which function a module calls:
//   a column of a frame          column(frame, name, func): the one column labelled `name`
//   a date column                date_values(column, name): int64 nanoseconds, the date rule below
//                                date_series(column, name): the same dates as a datetime64[ns]
//                                series, for a frame handed back to the caller
//   a number column              number_values(column): float64, missing values as NaN
//   a label column (node paths,  factorize(column): a code per row and the distinct values
//   hierarchy levels)            present
//   the rows of several label    group_rows(columns): a group per row, and each group's value in
//   columns                      every column, factorized
//   the rows without a missing   complete_rows(frame, skipped): row positions, as dropna() keeps
//   value                        them, one column left out of the test
// and back: to_array, as_datetime64, object_array, take.
//
// Every function takes what pandas hands over: reversed and strided views (read
// through their strides or copied, never read as if contiguous), read-only arrays
// (nothing is written into a caller's memory), categorical and Arrow-backed columns.
// The arrays they return are contiguous, so `span_of` can view them.
//
// The date rule of the package (date_values, date_series):
//   - datetime64 of every unit (s, ms, us, ns; numpy, pandas or Arrow) is converted
//     exactly; a date outside int64 nanoseconds (1677-09-21 00:12:43.145224193 to
//     2262-04-11 23:47:16.854775807) is a ValueError naming the column and the date;
//   - zone-aware dates are taken at their wall-clock time, the zone dropped
//     (10:00+01:00 is 10:00);
//   - a text column is parsed with one format for the whole column: ISO 8601, else a
//     format pandas infers from the column's first text (month first, then day
//     first); a column that no single format reads, or whose dates are in several
//     time zones, is a ValueError naming the column and a value;
//   - date and datetime objects are read as pandas reads them, a categorical column
//     through its categories;
//   - numbers, booleans and durations are no dates: a TypeError naming the column.
//   Missing dates (None, NaN, NaT) are the missing instant, the minimum int64.
//
// Call with the interpreter lock held.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/api.hpp"
#include "vesmira/core/buffer.hpp"
#include "vesmira/core/calendar.hpp"

namespace bridge {
namespace py = pybind11;

// A C-contiguous numpy array of T.
template <class T>
using Contiguous = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The missing number and the missing instant (NaT), as the frames hold them.
inline constexpr double missing_number = std::numeric_limits<double>::quiet_NaN();
using vesmira::core::missing_instant;

// The dates that int64 nanoseconds hold, as the errors of the date rule name them.
inline constexpr const char* date_range_text = "1677-09-21 00:12:43.145224193 to 2262-04-11 23:47:16.854775807";

// Whether `name` is among the column labels of `frame` (`name in frame.columns`).
BRIDGE_API bool has_column(py::handle frame, py::handle name);

// Throws ColumnNotFound (errors.hpp; `func`, `column` = `name`, `data` = `frame`)
// when `frame` has no column `name`.
BRIDGE_API void require_column(py::handle frame, py::handle name, const std::string& func);

// The one column labelled `name` of `frame`, a series. ColumnNotFound when there is
// none; a ValueError naming `func` when the label names several columns (a repeated
// label); a TypeError naming `func` when `frame` is not a data frame.
BRIDGE_API py::object column(py::handle frame, py::handle name, const std::string& func);

// What a text column is to `date_values`: dates to parse (the rule above), or, where
// a caller must take date-times only, a TypeError naming the column.
enum class Texts { parsed, refused };

// The dates of `column` (a series, an index or an array) as int64 nanoseconds since
// the epoch, at wall-clock time, by the date rule above; `name` names the column in
// the errors.
BRIDGE_API Contiguous<std::int64_t> date_values(py::handle column, const std::string& name, Texts texts = Texts::parsed);

// The same dates as a naive datetime64[ns] series with the row labels and name of
// `column`.
BRIDGE_API py::object date_series(py::handle column, const std::string& name);

// A column's values as a contiguous float64 array, missing values (None, NA) as
// not-a-number; a ValueError for values that are not numbers.
BRIDGE_API py::array_t<double> number_values(py::handle column);

// Positions of the rows of `frame` that hold no missing value (isna) in any column
// but the one at position `skipped` (none skipped when it is negative).
BRIDGE_API std::vector<py::ssize_t> complete_rows(py::handle frame, py::ssize_t skipped = -1);

// Codes of a column's values and the distinct values present, in the order of
// first appearance (categorical columns: in the order of their categories, unused
// categories left out); a missing value has the code -1. Text columns are hashed
// natively.
struct Factorized {
  std::vector<std::int32_t> codes;
  py::list uniques;
};
BRIDGE_API Factorized factorize(py::handle column);
// The same codes written into `codes` (one per row, left half written on an error),
// returning the distinct values.
BRIDGE_API py::list factorize_into(py::handle column, std::span<std::int32_t> codes);

// The rows of label columns (of one frame) grouped by the values they hold: each
// row's group, groups numbered in the order of their first rows, and each group's
// value in every column, factorized (a code per group). The rows of one group hold
// equal values in every column; the rows of two groups may too (equal texts held by
// distinct objects).
struct RowGroups {
  vesmira::core::Buffer<std::int32_t> group;  // per row
  std::vector<Factorized> values;             // per column: a code per group, the distinct values
};
BRIDGE_API RowGroups group_rows(const std::vector<py::object>& columns);

// Renumbers `factorized` so that its distinct values come in the order of their first
// rows (a categorical column's come in the order of its categories).
BRIDGE_API void order_by_appearance(Factorized& factorized);

// The column as a contiguous numpy array of T: a view when the dtype already is T
// and the data is contiguous, a converted copy otherwise. Keep the array alive as
// long as a span over it is used.
template <class T>
Contiguous<T> column_array(py::handle column) {
  py::object values = py::hasattr(column, "to_numpy") ? column.attr("to_numpy")()
                                                      : py::reinterpret_borrow<py::object>(column);
  return Contiguous<T>::ensure(values);
}

// A span over a one-dimensional contiguous array; refuses any other array, so a
// strided view is never read as if it were contiguous.
template <class T, int Flags>
std::span<const T> span_of(const py::array_t<T, Flags>& array) {
  if (!array) throw std::invalid_argument("span_of: no array");
  if (array.ndim() != 1 || (array.size() > 1 && array.strides(0) != static_cast<py::ssize_t>(sizeof(T))))
    throw std::invalid_argument("span_of: the array is not one-dimensional and contiguous");
  return {array.data(), static_cast<std::size_t>(array.size())};
}

// A numpy array that takes over `values` without copying.
template <class T, class Allocator>
py::array_t<T> to_array(std::vector<T, Allocator>&& values) {
  using Vector = std::vector<T, Allocator>;
  auto* owned = new Vector(std::move(values));
  py::capsule release(owned, [](void* p) { delete static_cast<Vector*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// int64 nanoseconds as a numpy datetime64[ns] array (a view, no copy).
BRIDGE_API py::array as_datetime64(const py::array& ns);

// The instant `ns` as pandas writes a timestamp ("2024-01-31 10:00:00").
BRIDGE_API std::string date_text(std::int64_t ns);

// An object array holding the texts of `labels`.
BRIDGE_API py::array object_array(const std::vector<std::string>& labels);

// The values of `column` (a series or an array) at the row positions `positions`
// (integers), in the column's own dtype: a numpy array, or for an extension dtype
// (categorical, Arrow, nullable) an array of that dtype. An IndexError for a
// position out of range.
BRIDGE_API py::object take(py::handle column, py::handle positions);

// The text label of a value: integral floats without their ".0", texts unchanged,
// everything else as str() writes it.
BRIDGE_API std::string label_text(py::handle value);

}  // namespace bridge
