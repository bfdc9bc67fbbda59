// The conversion layer between frames and the core: columns, numbers, rows (frames.hpp).
#include "bridge/frames.hpp"

#include "bridge/errors.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "one_column.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bridge {
namespace {

constexpr const char* msg_frame_not_column = "One column is needed, not a frame of {} columns";
constexpr const char* msg_not_frame = "{}: a data frame is needed, not {}";
constexpr const char* msg_repeated_label = "{}: the label {} names {} columns of the frame; one column is needed";
constexpr const char* msg_take_shape = "take: one-dimensional values and integer positions needed";
constexpr const char* msg_take_range = "take: position {} out of range";

}  // namespace

// A frame is told from a single column by its `columns` attribute, so no pandas type is looked up.
void detail::require_one_column(py::handle column) {
  if (py::hasattr(column, "columns"))
    throw py::value_error(fill(msg_frame_not_column, {std::to_string(py::len(column.attr("columns")))}));
}

bool has_column(py::handle frame, py::handle name) {
  // The answer has three values: a negative one means that the lookup itself raised, as it does
  // for an unhashable label, and that pending error is passed on instead of being read as
  // "absent".
  const int holds = PySequence_Contains(frame.attr("columns").ptr(), name.ptr());
  if (holds < 0) throw py::error_already_set();
  return holds == 1;
}

void require_column(py::handle frame, py::handle name, const std::string& func) {
  if (!has_column(frame, name))
    throw ColumnNotFound(func, py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(frame));
}

// The order of the tests matters: `require_column` reads `columns`, so an object without that
// attribute is refused first, with its type named.
py::object column(py::handle frame, py::handle name, const std::string& func) {
  if (!py::hasattr(frame, "columns"))
    throw py::type_error(fill(msg_not_frame, {func, type_name(frame)}));
  require_column(frame, name, func);
  py::object selected = frame[name];
  // Selecting a label that several columns share gives a frame instead of a column, which only
  // shows after the selection.
  if (py::hasattr(selected, "columns"))
    throw py::value_error(fill(msg_repeated_label, {func, py::repr(name).cast<std::string>(),
                                                    std::to_string(py::len(selected.attr("columns")))}));
  return selected;
}

py::array_t<double> number_values(py::handle column) {
  detail::require_one_column(column);
  return Contiguous<double>::ensure(
      column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = py::float_(missing_number)));
}

// Gives the positions of the rows without a missing cell, ignoring the column at position
// `skipped`. With `skipped` at 2, a row whose only gap is in column 2 is kept; a negative
// `skipped` matches no column, so every column counts.
std::vector<py::ssize_t> complete_rows(py::handle frame, py::ssize_t skipped) {
  auto missing = py::array_t<bool>::ensure(frame.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool"));
  if (!missing) throw py::error_already_set();
  const auto cells = missing.unchecked<2>();  // read through its strides
  std::vector<py::ssize_t> rows;
  for (py::ssize_t i = 0; i < cells.shape(0); ++i) {
    bool complete = true;
    for (py::ssize_t c = 0; c < cells.shape(1) && complete; ++c) complete = c == skipped || !cells(i, c);
    if (complete) rows.push_back(i);
  }
  return rows;
}

// The view reinterprets the same memory as dates, without converting or copying values.
py::array as_datetime64(const py::array& ns) { return ns.attr("view")("datetime64[ns]"); }

std::string date_text(std::int64_t ns) { return text_of(pandas().attr("Timestamp")(ns)); }

py::array object_array(const std::vector<std::string>& labels) {
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(labels.size())});  // null slots
  auto** slot = static_cast<PyObject**>(out.mutable_data());
  // `release` hands the reference over to the array, which drops it when it is freed. If making a
  // text fails midway, the slots not yet filled are null, which numpy accepts on freeing.
  for (std::size_t i = 0; i < labels.size(); ++i) slot[i] = py::str(labels[i]).release().ptr();
  return out;
}

// Extension columns and plain numpy values use their own `take`; only object columns are copied by
// the loop below, which has stricter rules for positions.
py::object take(py::handle column, py::handle positions) {
  py::object np = py::module_::import("numpy");
  if (!py::isinstance(column.attr("dtype"), np.attr("dtype"))) return column.attr("array").attr("take")(positions);
  // A numpy-backed column as a numpy array (the array pandas wraps it in would scan
  // every value for missing ones when a frame is built from it); objects natively.
  py::array values = py::isinstance<py::array>(column) ? py::reinterpret_borrow<py::array>(column)
                                                       : py::array(column.attr("to_numpy")());
  if (text_of(values.dtype().attr("kind")) != "O") return values.attr("take")(positions);
  const auto at = Contiguous<std::int64_t>::ensure(positions);
  if (!at || values.ndim() != 1) throw py::value_error(msg_take_shape);
  const auto rows = span_of(at);
  const auto size = static_cast<std::int64_t>(values.size());
  // All positions are tested before the first read, because the loop below goes straight to
  // memory. Negative positions are refused too, not counted from the end.
  for (const std::int64_t row : rows)
    if (row < 0 || row >= size) throw py::index_error(fill(msg_take_range, {std::to_string(row)}));
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows.size())});  // null slots
  auto** slot = static_cast<PyObject**>(out.mutable_data());
  const auto* base = static_cast<const char*>(values.data());
  // The stride is in bytes, hence the `char` base pointer; a column that is a slice or part of a
  // wider block is read correctly through it.
  const py::ssize_t stride = values.strides(0);
  // Runs of one object are common (a series' id over its periods): each run takes
  // its references at once.
  for (std::size_t i = 0; i < rows.size();) {
    PyObject* value = *reinterpret_cast<PyObject* const*>(base + rows[i] * stride);
    // A run is found by the identity of the object, not by its position: for rows 4, 4, 4, 7 with
    // a different object at 7, the first run ends at 3, its object gains three references and
    // slots 0 to 2 are filled.
    std::size_t end = i + 1;
    while (end < rows.size() && *reinterpret_cast<PyObject* const*>(base + rows[end] * stride) == value) ++end;
    // Each filled slot owns one reference, so the count must rise by exactly the length of the
    // run.
    Py_SET_REFCNT(value, Py_REFCNT(value) + static_cast<Py_ssize_t>(end - i));
    std::fill(slot + i, slot + end, value);
    i = end;
  }
  return out;
}

std::string label_text(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  // numpy's narrower floats, such as float32, are not subclasses of the interpreter's float and
  // need the second test.
  if (PyFloat_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("floating"))) {
    const double x = value.cast<double>();
    // Whole numbers lose their fraction, so 3.0 reads "3", the same as the integer 3, while 2.5
    // goes on to `text_of`. NaN and infinities are kept out before the cast, and the bound keeps
    // it within the range where a double holds whole numbers exactly.
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
      return std::to_string(static_cast<long long>(x));
  }
  return text_of(value);
}

}  // namespace bridge
