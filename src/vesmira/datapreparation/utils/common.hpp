#pragma once
// What the preparation functions share: the module's names and texts, the checks
// every function makes, and the functions themselves (one file per family).
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bridge/function.hpp"
#include "bridge/values.hpp"
#include "vesmira/core/calendar.hpp"

namespace preparation {
namespace py = pybind11;

inline constexpr const char* module_name = "vesmira.datapreparation.utils";
inline constexpr const char* constants_module = "vesmira.utility.constants";

inline constexpr const char* top_node = "Italia";
inline constexpr const char* path_separator = "/";
inline constexpr const char* id_column = "unique_id";
inline constexpr const char* date_column = "ds";
inline constexpr const char* value_column = "y";

inline constexpr const char* log_series = "Generated {} series over {} periods from {} bookings.";
inline constexpr const char* log_top_added =
    "Added the top node \"Italia\" above the level {} (column {}), which holds more than one value: {}.";
inline constexpr const char* log_calendar = "Completed the calendar: {} missing periods added.";
inline constexpr const char* log_imputed = "Imputed {} missing values with strategy {}.";
inline constexpr const char* log_zero_fill = "{} values stayed missing after strategy {} and were set to 0.";
inline constexpr const char* log_hierarchy_filled =
    "Strategy {} filled {} of {} values ({}%) of a hierarchy: the filled series no longer sum to their parents. "
    "Bookings counted by period have no missing periods (a period without bookings counts 0: strategy 0); a "
    "filling strategy fits a source that lost periods.";
inline constexpr const char* log_duplicates = "Removed {} duplicate bookings by column {}.";
inline constexpr const char* msg_period_out_of_range =
    "The date {} of column {} falls in a period of granularity {} whose label lies outside the dates the "
    "package handles ({}).";

py::object pd();
py::object np();
std::string repr_of(py::handle value);

using bridge::fill;

// "vesmira.datapreparation.utils.<function>".
std::string caller(const char* function);

// The one column `name` of the frame `df`: ColumnNotFound, a repeated label or a
// value that is not a data frame is an error naming `function`.
py::object column(const char* function, py::handle df, py::handle name);

// The levels of `hierarchy` as (level name, booking column) pairs, in order.
std::vector<std::pair<std::string, std::string>> hierarchy_levels(py::handle hierarchy);

vesmira::core::Granularity granularity_of(const std::string& code);

// A ValueError for an instant whose period can't be labelled.
[[noreturn]] void period_out_of_range(const vesmira::core::PeriodOutOfRange& error, const std::string& column,
                                      const std::string& code);

// Column cleaning and conversion (columns.cpp).
py::object clean_df_columns(const bridge::Arguments& a);
py::object column_to_int(const bridge::Arguments& a);
py::object column_to_date(const bridge::Arguments& a);
py::object map_columns(const bridge::Arguments& a);
py::object filter_target_col(const bridge::Arguments& a);

// The hierarchical series (series.cpp).
py::object generate_time_series(const bridge::Arguments& a);

// Calendar and imputation (calendar.cpp).
py::object completing_calendar(const bridge::Arguments& a);
py::object missing_data_imputation(const bridge::Arguments& a);

// Per-node frames of the boosting features (node_frames.cpp).
py::object get_hierarchy_column(const bridge::Arguments& a);
py::object divide_by_father(const bridge::Arguments& a);
py::object get_lagged_column(const bridge::Arguments& a);
py::object datepart(const bridge::Arguments& a);

}  // namespace preparation
