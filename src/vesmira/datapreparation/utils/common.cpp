// What the preparation functions share: caller names, columns, levels and granularities
// (common.hpp).
#include "common.hpp"

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace preparation {
namespace {
// Only the text for the error message: parse_granularity decides which codes are accepted, so a
// change there needs the same change here.
constexpr const char* known_granularities = "H, D, W, M";
}  // namespace

py::object pd() { return bridge::pandas(); }
py::object np() { return bridge::numpy(); }
std::string repr_of(py::handle value) { return py::repr(value).cast<std::string>(); }

std::string caller(const char* function) { return bridge::caller_name(module_name, function); }

py::object column(const char* function, py::handle df, py::handle name) {
  return bridge::column(df, name, caller(function));
}

std::vector<std::pair<std::string, std::string>> hierarchy_levels(py::handle hierarchy) {
  std::vector<std::pair<std::string, std::string>> levels;
  // The borrow checks no type, so `hierarchy` must already be a dict. Its insertion order becomes
  // the order of the levels, from the top of the tree down.
  for (auto [level, column] : py::reinterpret_borrow<py::dict>(hierarchy)) {
    // Checked before the cast so that the error names the level and the offending value; the cast
    // alone would also let bytes through.
    if (!PyUnicode_Check(column.ptr()))
      throw py::type_error(fill(msg_column_kind, {repr_of(level), repr_of(column)}));
    levels.emplace_back(bridge::text_of(level), column.cast<std::string>());
  }
  return levels;
}

vesmira::core::Granularity granularity_of(const std::string& code) {
  auto granularity = vesmira::core::parse_granularity(code);
  // An unknown code such as "X" gives: Unknown time granularity 'X'; expected one of H, D, W, M.
  if (!granularity)
    throw py::value_error(fill(msg_granularity, {repr_of(py::str(code)), known_granularities}));
  return *granularity;
}

void period_out_of_range(const vesmira::core::PeriodOutOfRange& error, const std::string& column,
                         const std::string& code) {
  // This builds Python objects, so the caller must hold the interpreter lock; aggregate takes it
  // back before calling.
  throw py::value_error(fill(msg_period_out_of_range, {bridge::date_text(error.instant()), repr_of(py::str(column)),
                                                      code, bridge::date_range_text}));
}

}  // namespace preparation
