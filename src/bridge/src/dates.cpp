// The date rule of the package: every column of dates, whatever its kind, as int64
// nanoseconds at wall-clock time (see frames.hpp).
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/scope.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

constexpr const char* iso_format = "ISO8601";

// Error texts, each after "Column '<name>' ".
constexpr const char* msg_column = "Column {} {}";
constexpr const char* msg_date_frame = "One column of dates is needed, not a frame of {} columns";
constexpr const char* msg_out_of_range = "holds the date {}, outside the dates the package handles ({})";
constexpr const char* msg_no_one_format =
    "holds dates that no one format reads: the value {} fits none of the formats {}; write every date in one "
    "format, such as ISO 8601 (2024-01-31)";
constexpr const char* msg_not_dates = "holds {} (dtype {}), not dates";
constexpr const char* msg_fine_unit = "holds dates in a unit finer than nanoseconds";
constexpr const char* msg_large_unit = "holds dates in a unit too large to convert";

// "Column '<name>' " and `text` with its "{}" filled in order.
std::string about(const std::string& name, const std::string& text, std::initializer_list<std::string> values = {}) {
  return fill(msg_column, {py::repr(py::str(name)).cast<std::string>(), fill(text, values)});
}

[[noreturn]] void out_of_range(const std::string& name, const std::string& date) {
  throw py::value_error(about(name, msg_out_of_range, {date, date_range_text}));
}

// The value `raw` of a datetime64 array of dtype `dtype`, as numpy writes it.
std::string datetime64_text(std::int64_t raw, const py::object& dtype) {
  return text_of(numpy().attr("array")(py::make_tuple(raw), "int64").attr("view")(dtype)[py::int_(0)]);
}

// The column as a pandas series; a frame (a label naming several columns) is refused.
py::object as_series(py::handle column) {
  py::object pd = pandas();
  if (py::isinstance(column, pd.attr("Series"))) return py::reinterpret_borrow<py::object>(column);
  if (py::hasattr(column, "columns"))
    throw py::value_error(fill(msg_date_frame, {std::to_string(py::len(column.attr("columns")))}));
  return pd.attr("Series")(column);
}

// Nanoseconds per unit of numpy's datetime64; nothing for the units of varying
// length (years, months) and those finer than a nanosecond.
std::optional<std::int64_t> ns_per_unit(const std::string& unit) {
  constexpr std::int64_t second = 1'000'000'000;
  if (unit == "W") return 7 * 86'400 * second;
  if (unit == "D") return 86'400 * second;
  if (unit == "h") return 3'600 * second;
  if (unit == "m") return 60 * second;
  if (unit == "s") return second;
  if (unit == "ms") return 1'000'000;
  if (unit == "us") return 1'000;
  if (unit == "ns") return 1;
  return std::nullopt;
}

// A numpy datetime64 array of any unit as nanoseconds, read through its strides.
Contiguous<std::int64_t> from_datetime64(py::object values, const std::string& name) {
  py::object np = numpy();
  py::tuple unit = np.attr("datetime_data")(values.attr("dtype"));
  std::string code = unit[0].cast<std::string>();
  if (code == "Y" || code == "M") {  // calendar units: whole seconds hold them exactly
    values = values.attr("astype")("datetime64[s]");
    code = "s";
    unit = py::make_tuple("s", 1);
  }
  const auto per_unit = ns_per_unit(code);
  if (!per_unit) throw py::type_error(about(name, msg_fine_unit));
  std::int64_t factor = 0;
  if (__builtin_mul_overflow(*per_unit, unit[1].cast<std::int64_t>(), &factor))
    throw py::type_error(about(name, msg_large_unit));
  auto raw = Contiguous<std::int64_t>::ensure(values.attr("view")("int64"));
  if (factor == 1) return raw;
  const auto in = span_of(raw);
  Contiguous<std::int64_t> out(static_cast<py::ssize_t>(in.size()));
  std::int64_t* ns = out.mutable_data();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == missing_instant) {
      ns[i] = missing_instant;
      continue;
    }
    if (__builtin_mul_overflow(in[i], factor, &ns[i]) || ns[i] == missing_instant)
      out_of_range(name, datetime64_text(in[i], values.attr("dtype")));
  }
  return out;
}

// Arrow timestamps (zone-aware ones at their wall-clock time) and Arrow dates; nothing
// for other Arrow types.
std::optional<Contiguous<std::int64_t>> from_arrow(const py::object& series, const std::string& name) {
  py::object pa = py::module_::import("pyarrow");
  py::object type = series.attr("dtype").attr("pyarrow_dtype");
  py::object values = pa.attr("array")(series.attr("array"));
  if (pa.attr("types").attr("is_timestamp")(type).cast<bool>()) {
    if (!type.attr("tz").is_none()) values = py::module_::import("pyarrow.compute").attr("local_timestamp")(values);
  } else if (pa.attr("types").attr("is_date")(type).cast<bool>()) {
    values = values.attr("cast")(pa.attr("timestamp")("s"));
  } else {
    return std::nullopt;
  }
  return from_datetime64(values.attr("to_numpy")(py::arg("zero_copy_only") = false), name);
}

py::object guess_format() {
  py::object api = py::module_::import("pandas.tseries.api");
  if (py::hasattr(api, "guess_datetime_format")) return api.attr("guess_datetime_format");
  return py::module_::import("pandas._libs.tslibs.parsing").attr("guess_datetime_format");
}

// The formats to try on a text column, in order: ISO 8601, then what pandas infers
// from the first text, month first and then day first.
std::vector<std::string> candidate_formats(const py::object& series) {
  std::vector<std::string> formats{iso_format};
  py::object first = py::none();
  for (auto value : series.attr("dropna")().attr("to_numpy")())
    if (PyUnicode_Check(value.ptr())) {
      first = py::reinterpret_borrow<py::object>(value);
      break;
    }
  if (first.is_none()) return formats;
  py::object guess = guess_format();
  // The guesser warns when the format it finds disagrees with `dayfirst`: both are tried here.
  IgnoredWarnings quiet(py::module_::import("builtins").attr("UserWarning"));
  for (bool day_first : {false, true}) {
    py::object found = guess(first, py::arg("dayfirst") = day_first);
    if (found.is_none()) continue;
    const std::string format = found.cast<std::string>();
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
  }
  return formats;
}

// Why `value` is unread under the last of `formats`: a date out of the nanosecond
// range, or a text in none of the formats.
[[noreturn]] void refuse_value(const std::string& name, const py::object& value,
                               const std::vector<std::string>& formats) {
  py::object pd = pandas();
  try {
    pd.attr("to_datetime")(py::make_tuple(value), py::arg("format") = formats.back());
  } catch (py::error_already_set& error) {
    if (error.matches(pd.attr("errors").attr("OutOfBoundsDatetime"))) out_of_range(name, text_of(value));
  }
  std::string tried;
  for (const auto& format : formats)
    tried += (tried.empty() ? "" : ", ") + (format == iso_format ? std::string("ISO 8601") : format);
  throw py::value_error(about(name, msg_no_one_format, {py::repr(value).cast<std::string>(), tried}));
}

// A text (or object) column parsed with the first format that reads every value.
Contiguous<std::int64_t> from_text(const py::object& series, const std::string& name) {
  py::object pd = pandas();
  py::object present = series.attr("notna")();
  const auto formats = candidate_formats(series);
  // The parser's warning about texts of several offsets: their rule is below.
  const IgnoredWarnings quiet(py::module_::import("builtins").attr("FutureWarning"));
  py::object unread_value;
  for (const auto& format : formats) {
    py::object parsed = pd.attr("to_datetime")(series, py::arg("format") = format, py::arg("errors") = "coerce");
    py::object unread = parsed.attr("isna")().attr("__and__")(present);
    if (unread.attr("any")().cast<bool>()) {
      unread_value = series[unread].attr("iloc")[py::int_(0)];
      continue;
    }
    // Texts of several offsets (one zone across a change of summer time, or several
    // zones) parse as objects: each counts at its wall-clock time, as every
    // zone-aware date does.
    if (!pd.attr("api").attr("types").attr("is_datetime64_any_dtype")(parsed).cast<bool>())
      parsed = pd.attr("to_datetime")(parsed.attr("map")(py::cpp_function(
          [](py::handle stamp) { return stamp.attr("replace")(py::arg("tzinfo") = py::none()); })));
    return date_values(parsed, name);
  }
  refuse_value(name, unread_value, formats);
}

Contiguous<std::int64_t> from_categories(const py::object& series, const std::string& name, Texts texts) {
  const auto categories = date_values(series.attr("cat").attr("categories"), name, texts);
  const auto by_code = span_of(categories);
  auto codes_array = column_array<std::int64_t>(series.attr("cat").attr("codes"));
  const auto codes = span_of(codes_array);
  Contiguous<std::int64_t> out(static_cast<py::ssize_t>(codes.size()));
  std::int64_t* ns = out.mutable_data();
  for (std::size_t i = 0; i < codes.size(); ++i)
    ns[i] = codes[i] < 0 ? missing_instant : by_code[static_cast<std::size_t>(codes[i])];
  return out;
}

}  // namespace

Contiguous<std::int64_t> date_values(py::handle column, const std::string& name, Texts texts) {
  py::object pd = pandas();
  py::object series = as_series(column);
  py::object dtype = series.attr("dtype");
  if (py::isinstance(dtype, pd.attr("CategoricalDtype"))) return from_categories(series, name, texts);
  if (py::isinstance(dtype, pd.attr("ArrowDtype")))
    if (auto dates = from_arrow(series, name)) return std::move(*dates);
  if (py::isinstance(dtype, pd.attr("DatetimeTZDtype"))) {
    series = series.attr("dt").attr("tz_localize")(py::none());  // wall-clock time
    dtype = series.attr("dtype");
  }
  const std::string kind = text_of(dtype.attr("kind"));
  if (kind == "M") return from_datetime64(series.attr("to_numpy")(), name);
  const bool text = kind == "O" || kind == "U" || kind == "S";
  if (text && texts == Texts::parsed) return from_text(series, name);
  const char* held = text ? "texts" : kind == "b" ? "booleans" : kind == "m" ? "durations" : "numbers";
  throw py::type_error(about(name, msg_not_dates, {held, text_of(dtype)}));
}

py::object date_series(py::handle column, const std::string& name) {
  py::object index = py::hasattr(column, "index") ? py::object(column.attr("index")) : py::object(py::none());
  py::object label = py::getattr(column, "name", py::none());
  return pandas().attr("Series")(as_datetime64(date_values(column, name)), py::arg("index") = index,
                                 py::arg("name") = label);
}

}  // namespace bridge
