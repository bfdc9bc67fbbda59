// Column cleaning and conversion: trimmed labels and level texts, integer codes,
// dates, code-to-name tables and repeated bookings.
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"

namespace preparation {
namespace {

using bridge::text_of;

// The column that a conversion key names: the column of a hierarchy level of that
// name, or else the column of that name.
std::string conversion_column(py::handle key, py::handle hierarchy) {
  // With the hierarchy {"region": "cod_region"}, the key "region" gives "cod_region". The key
  // "cod_region" is no level, so it stands for itself.
  py::dict levels = py::reinterpret_borrow<py::dict>(hierarchy);
  if (levels.contains(key) && PyUnicode_Check(levels[key].ptr())) return levels[key].cast<std::string>();
  return text_of(key);
}

// The code-to-name table that a conversion entry names, from the constants module.
py::dict conversion_table(py::handle table_name, const std::string& column) {
  // The text check comes first, because isidentifier exists only on str. Names with a leading
  // underscore are refused, so an entry can't reach the private names of the constants module.
  if (!PyUnicode_Check(table_name.ptr()) || !table_name.attr("isidentifier")().cast<bool>() ||
      table_name.cast<std::string>().starts_with("_"))
    throw py::value_error(fill(msg_no_table_name, {repr_of(py::str(column)), repr_of(table_name)}));
  py::object constants = py::module_::import(constants_module);
  if (!py::hasattr(constants, table_name))
    throw py::value_error(fill(msg_no_table, {repr_of(py::str(column)), repr_of(table_name), constants_module}));
  py::object table = constants.attr(table_name);
  if (!PyDict_Check(table.ptr()))
    throw py::value_error(fill(msg_not_code_table, {repr_of(py::str(column)), repr_of(table_name)}));
  // Codes may be written as integers or as texts of integers.
  py::dict by_code;
  // Fills a new dict, so the table in the constants module isn't altered. If both 12 and "12"
  // occur, they become one key and the later entry wins.
  for (auto [code, value] : py::reinterpret_borrow<py::dict>(table)) {
    py::object key = py::reinterpret_borrow<py::object>(code);
    if (PyUnicode_Check(code.ptr())) {
      try {
        // A text that isn't an integer makes int raise; the error is dropped and the text itself
        // remains the key.
        key = py::module_::import("builtins").attr("int")(code);
      } catch (py::error_already_set&) {
      }
    }
    by_code[key] = value;
  }
  return by_code;
}

}  // namespace

py::object clean_df_columns(py::object df, py::dict hierarchy) {
  if (!py::hasattr(df, "columns"))
    throw py::type_error(fill(msg_not_frame, {caller("clean_df_columns")}));
  // A shallow copy is enough, since columns are replaced as a whole and never written in place.
  py::object out = df.attr("copy")(py::arg("deep") = false);
  py::list labels;
  py::set seen;
  for (auto label : df.attr("columns")) {
    py::object cleaned = PyUnicode_Check(label.ptr()) ? label.attr("strip")()
                                                      : py::reinterpret_borrow<py::object>(label);
    // "a" and "a " would both become "a", and a later lookup by name could not tell the two
    // columns apart.
    if (seen.contains(cleaned))
      throw py::value_error(fill(msg_trimmed_twice, {repr_of(cleaned)}));
    seen.add(cleaned);
    labels.append(cleaned);
  }
  // Has to happen before the loop below, which looks up the level columns in out by their trimmed
  // names.
  out.attr("columns") = labels;
  for (const auto& [level, name] : hierarchy_levels(hierarchy)) {
    py::str label(name);
    py::object values = column("clean_df_columns", out, label);
    // Only object columns are trimmed here; other kinds, such as numbers, are left as they are.
    if (text_of(values.attr("dtype").attr("kind")) != "O") continue;
    // Trim the distinct texts once, then spread them back over the rows.
    py::tuple factorized = pd().attr("factorize")(values);
    py::list trimmed;
    bool changed = false;
    for (auto value : factorized[1]) {
      if (PyUnicode_Check(value.ptr())) {
        py::object stripped = value.attr("strip")();
        changed = changed || !stripped.equal(value);
        trimmed.append(stripped);
      } else {
        trimmed.append(value);
      }
    }
    // If no text had blanks, the column is kept as it is and nothing is rebuilt.
    if (!changed) continue;
    // An extra last entry for the rows without a value, which factorize codes as -1. For the
    // distinct texts "a " and "b" and the codes 0, 1, -1, the list is "a", "b", None and the
    // positions are 0, 1, 2.
    trimmed.append(py::none());
    py::object codes = factorized[0];
    py::object positions = np().attr("where")(codes.attr("__lt__")(0), py::len(trimmed) - 1, codes);
    py::object table = np().attr("array")(trimmed, py::arg("dtype") = "object");
    // The new column carries the index of the old one, because pandas aligns an assigned Series by
    // index and not by position.
    out[label] = pd().attr("Series")(table.attr("take")(positions), py::arg("index") = values.attr("index"),
                                     py::arg("name") = label);
  }
  return out;
}

py::object column_to_int(py::object df, py::dict hierarchy, py::dict conversion) {
  py::object out = df.attr("copy")(py::arg("deep") = false);
  for (auto [key, table] : conversion) {
    py::str name(conversion_column(key, hierarchy));
    py::object values = column("column_to_int", df, name);
    const std::string kind = text_of(values.attr("dtype").attr("kind"));
    // Integer columns can't hold missing values or fractions, so they only need widening to int64
    // and skip the checks below.
    if (kind == "i" || kind == "u") {
      out[name] = values.attr("astype")("int64");
      continue;
    }
    py::object missing = values.attr("isna")();
    const auto missing_count = missing.attr("sum")().cast<long long>();
    // Missing values are refused before the conversion, so a NaN that appears after it can only
    // mean a text that isn't a number.
    if (missing_count > 0)
      throw py::value_error(fill(msg_missing_codes, {repr_of(name), std::to_string(missing_count)}));
    py::object numbers = pd().attr("to_numeric")(values, py::arg("errors") = "coerce");
    // Bad is what failed to parse or has a fraction: "12" and "12.0" both become 12, while "12.5"
    // and "x" are refused.
    py::object bad = numbers.attr("isna")().attr("__or__")(numbers.attr("__ne__")(numbers.attr("round")()));
    if (bad.attr("any")().cast<bool>()) {
      // Taken from the original column, so the message shows the value as it was written and not
      // its converted form.
      py::object first = values[bad].attr("iloc")[py::int_(0)];
      throw py::value_error(fill(msg_not_code, {repr_of(name), repr_of(first)}));
    }
    out[name] = numbers.attr("astype")("int64");
  }
  return out;
}

py::object column_to_date(py::object df, std::string name) {
  py::object dates = bridge::date_series(column("column_to_date", df, py::str(name)), name);
  const auto missing = dates.attr("isna")().attr("sum")().cast<long long>();
  // A single missing date refuses the whole frame; no row is dropped.
  if (missing > 0)
    throw py::value_error(fill(msg_missing_dates, {repr_of(py::str(name)), std::to_string(missing)}));
  py::object out = df.attr("copy")(py::arg("deep") = false);
  out[py::str(name)] = dates;
  return out;
}

py::object map_columns(py::object df, py::dict hierarchy, py::dict conversion) {
  py::object out = df.attr("copy")(py::arg("deep") = false);
  for (auto [key, table_name] : conversion) {
    const std::string name = conversion_column(key, hierarchy);
    py::object values = column("map_columns", df, py::str(name));
    // Integer-like keys of this table are integers, so a column that still holds the text "12"
    // would not find its entry 12.
    py::dict table = conversion_table(table_name, name);
    py::list unknown;
    // Each distinct code is checked once and all unknown ones are gathered, so one error lists
    // them together. Without this check, map would turn them into NaN without a word.
    for (auto code : pd().attr("unique")(values))
      if (!table.contains(code)) unknown.append(code);
    if (py::len(unknown) > 0)
      throw py::value_error(fill(msg_unknown_codes, {repr_of(py::str(name)), text_of(table_name), repr_of(unknown)}));
    out[py::str(name)] = values.attr("map")(table);
  }
  return out;
}

py::object filter_target_col(py::object df, std::string target_col) {
  py::str name(target_col);
  py::object values = column("filter_target_col", df, name);
  // Bookings without an identifier can't be told apart: all of them are kept.
  py::object repeated = values.attr("duplicated")(py::arg("keep") = "first").attr("__and__")(values.attr("notna")());
  const auto removed = repeated.attr("sum")().cast<long long>();
  // For the identifiers 5, 5, NaN, NaN only the second row is marked as repeated, so three rows
  // remain. They keep their order and index labels.
  py::object out = df.attr("loc")[repeated.attr("__invert__")()];
  bridge::log_info(module_name, fill(log_duplicates, {std::to_string(removed), repr_of(name)}));
  return out;
}

}  // namespace preparation
