/*
 * Gives the preparation functions one vocabulary of column names, node paths and message
 * templates, so that what one function builds another can read. Bookings become a series frame
 * keyed by node path, and the per-node functions then turn such a table into a node's columns,
 * shares and lags, finding their way by the text of paths and labels. Errors and log lines are
 * templates whose {} marks are filled in order, so a changed template needs the same change in the
 * arguments of its callers.
 */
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

// The root of each generated path, as in "Italia/North". A first hierarchy level whose only label
// is this text is taken as the top level itself, so the root is not added twice.
inline constexpr const char* top_node = "Italia";
// Joins labels into paths, so read_level refuses a label that holds it. divide_by_father looks for
// a literal '/' to tell the top node from the others: change both together.
inline constexpr const char* path_separator = "/";
inline constexpr const char* id_column = "unique_id";
inline constexpr const char* date_column = "ds";
inline constexpr const char* value_column = "y";

inline constexpr const char* log_series = "Generated {} series over {} periods from {} bookings.";
// The top node's name is written out here, not taken from top_node, so the two must be changed
// together.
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
inline constexpr const char* msg_column_kind = "hierarchy: the column of level {} must be text, not {}";
inline constexpr const char* msg_granularity = "Unknown time granularity {}; expected one of {}";
inline constexpr const char* msg_not_frame = "{}: df must be a data frame";
inline constexpr const char* msg_trimmed_twice = "Two columns are both named {} once blanks are trimmed";
inline constexpr const char* msg_no_table_name = "Column {}: {} is not the name of a conversion table";
inline constexpr const char* msg_no_table = "Column {}: no conversion table named {} in {}";
inline constexpr const char* msg_not_code_table = "Column {}: {} is not a table of codes";
inline constexpr const char* msg_missing_codes = "Column {} holds {} missing values where integer codes are expected";
inline constexpr const char* msg_not_code = "Column {} holds a value that is not an integer code: {}";
inline constexpr const char* msg_missing_dates = "Column {} holds {} missing dates";
inline constexpr const char* msg_unknown_codes = "Column {} holds codes missing from the table {}: {}";
// The count is of bookings, not of distinct values: one missing value shared by 40 bookings is
// reported as 40.
inline constexpr const char* msg_missing_levels =
    "Column {} holds {} missing values; every booking needs a value at each level of the hierarchy";
// A value "A/B" directly under the top node would read as "Italia/A/B", the same path as a node B
// under A.
inline constexpr const char* msg_no_node_name =
    "Column {} holds the value {}, which can't name a node (empty, or holding \"{}\")";
inline constexpr const char* msg_same_label = "Column {} holds two values written {}";
inline constexpr const char* msg_no_dates = "Column {} holds missing dates";
inline constexpr const char* msg_unknown_strategy =
    "Unknown missing-data strategy {}; expected one of ffill, bfill, mean, median, 0 or a table with '{}' and '{}'";
inline constexpr const char* msg_strategy_number = "Invalid missing-data strategy {}: the only number allowed is 0";
inline constexpr const char* msg_strategy_key = "The missing-data strategy table needs the key '{}'";
inline constexpr const char* msg_method_kind = "The interpolation method must be text, not {}";
inline constexpr const char* msg_order_kind = "The interpolation order must be an integer, not {}";
inline constexpr const char* msg_strategy_kind =
    "Invalid missing-data strategy {}: it must be text, 0 or a table with '{}' and '{}'";
// Passing None instead of a number skips this check and gives the frames of every level.
inline constexpr const char* msg_level_count = "n_hier counts levels from 1 (the top node), not {}";
// Raised only when the first column's label holds a '/'; without one the node counts as the top
// node and the frame is returned as a copy.
inline constexpr const char* msg_no_father =
    "divide_by_father: no father column beside {} (build the target frames with father_target=True)";
inline constexpr const char* msg_lags_kind = "lags must be a list of integers, not {}";
// Booleans are refused too, although Python counts them as integers.
inline constexpr const char* msg_lag = "Each lag must be a positive integer, not {}";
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

// Throws a ValueError for an unknown code. generate_time_series calls it first, so a bad code
// fails before any column is read.
vesmira::core::Granularity granularity_of(const std::string& code);

// A ValueError for an instant whose period can't be labelled.
[[noreturn]] void period_out_of_range(const vesmira::core::PeriodOutOfRange& error, const std::string& column,
                                      const std::string& code);

// The functions of the module, each with the arguments its signature declares, in
// their order.

// Column cleaning and conversion (columns.cpp).
py::object clean_df_columns(py::object df, py::dict hierarchy);
py::object column_to_int(py::object df, py::dict hierarchy, py::dict conversion);
py::object column_to_date(py::object df, std::string date_col);
py::object map_columns(py::object df, py::dict hierarchy, py::dict conversion);
py::object filter_target_col(py::object df, std::string target_col);

// The hierarchical series (series.cpp).
py::object generate_time_series(py::object df, std::string date_col, std::string time_granularity,
                                py::dict hierarchy);

// Calendar and imputation (calendar.cpp).
py::object completing_calendar(py::object df, py::str time_granularity);
py::object missing_data_imputation(py::object missing_data_strategy, py::object df);

// Per-node frames of the boosting features (node_frames.cpp).
py::object get_hierarchy_column(py::object df, py::object date_col, py::object value_col, py::object id_col,
                                py::object n_hier, py::object sons, py::object father, py::str type_);
// Replaces the first column, the node's own, by its share of the father and keeps the others: 3
// beside a father of 12 gives 0.25, and 3 beside 0 gives a missing value. The father is the column
// whose first underscore starts "_father_", as in "y_father_Italia", so the word before it must
// hold no underscore.
py::object divide_by_father(py::object df);
// Returns only the shifted columns, ordered by column and then by lag: y_lag_1, y_lag_2. Lag 2
// turns 5, 6, 7 into missing, missing, 5. The shift counts rows, not dates, so a lag means periods
// only where the rows are in date order without gaps.
py::object get_lagged_column(py::object df, py::object lags);
// The result is indexed by the dates themselves, not by the index of the input. Days count from
// Monday as 0, so is_weekend holds from 5 on, and weekofyear is the ISO week: 1 January 2021 falls
// in week 53.
py::object datepart(py::object dates);

}  // namespace preparation
