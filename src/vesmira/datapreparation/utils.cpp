// Data-preparation functions: column cleaning and conversion, the hierarchical
// series with their summing matrix and tags, calendar completion, imputation, and
// the per-node frames of the boosting features. The functions live in utils/, one
// file per family; this file registers them.
#include <pybind11/pybind11.h>

#include <vector>

#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/runtime.hpp"
#include "utils/common.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using namespace preparation;

namespace {

// Publishes the data-preparation functions as a Python module. Each registration pairs a
// signature, made of the Python name, doc text, parameters and return type, with the C++ function
// that does the work. The parameters are listed in the order in which the C++ function takes them,
// so a change to one side has to be made on the other. Initialization first puts the shared names
// on the module and then registers the functions one after another.
bridge::Signature signature(const char* name, const char* doc, std::vector<bridge::Param> params,
                            const char* returns = "") {
  return {.name = name, .doc = doc, .params = std::move(params), .returns = returns};
}

}  // namespace

PYBIND11_MODULE(utils, m) {
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
  // pandas and numpy are also made attributes of the module, next to the imported logger and
  // exception names.
  m.attr("pd") = pd();
  m.attr("np") = np();
  bridge::import_names(m, "vesmira.utility.exceptions", {"ColumnNotFound"});
  bridge::ModuleBuilder module(m);
  // These two are the type texts shown in the signatures. The kind of argument that is enforced is
  // given separately, by the Exact value.
  const auto frame = "pd.DataFrame";
  const auto mapping = "Dict[str, str]";

  module.function(
      signature("clean_df_columns",
                "A new frame whose column labels and hierarchy texts are trimmed of blanks.",
                {arg("df", frame), arg("hierarchy", mapping, Exact::mapping)}, frame),
      clean_df_columns);
  // Only the keys of conversion matter to this function, since they lead to the columns; the table
  // names stored under them are used by map_columns, which takes the same mapping.
  module.function(
      signature("column_to_int", "A new frame whose code columns (the conversion table's) hold integers.",
                {arg("df", frame), arg("hierarchy", mapping, Exact::mapping),
                 arg("conversion", mapping, Exact::mapping)},
                frame),
      column_to_int);
  module.function(
      signature("column_to_date", "A new frame whose date column holds parsed dates.",
                {arg("df", frame), arg("date_col", "str", Exact::text)}, frame),
      column_to_date);
  // The codes are looked up in tables whose integer-like keys have been turned into integers, so a
  // column of code texts should go through column_to_int first.
  module.function(
      signature("map_columns", "A new frame whose code columns hold the names their conversion table gives.",
                {arg("df", frame), arg("hierarchy", mapping, Exact::mapping),
                 arg("conversion", mapping, Exact::mapping)},
                frame),
      map_columns);
  module.function(
      signature("filter_target_col", "The bookings without repeats of one target identifier (first kept).",
                {arg("df", frame), arg("target_col", "str", Exact::text)}, frame),
      filter_target_col);
  module.function(
      signature("generate_time_series",
                "Counts of bookings per node of the hierarchy and period: (series, summing matrix, tags).",
                {arg("df", frame), arg("date_col", "str", Exact::text), arg("time_granularity", "str", Exact::text),
                 arg("hierarchy", mapping, Exact::mapping)},
                "Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]"),
      generate_time_series);
  // No column names are passed: the function works on the fixed id, date and value columns of the
  // observed values table.
  module.function(
      signature("completing_calendar",
                "Every series over every period between the first and last dates; new periods hold NaN.",
                {arg("df", frame), arg("time_granularity", "str", Exact::text)}, frame),
      completing_calendar);
  // The strategy comes before the frame, unlike in the other functions. It has no Exact kind
  // because a text, the number 0 and a mapping are all accepted; strategy_of tells them apart and
  // refuses the rest.
  module.function(
      signature("missing_data_imputation", "The series with their missing values filled by the strategy.",
                {arg("missing_data_strategy", "Union[str, int, Dict[str, Union[str, int]]]"), arg("df", frame)},
                frame),
      missing_data_imputation);
  // Of the optional arguments, only n_hier can be given by position; sons, father and type_ have
  // to be named.
  module.function(
      signature("get_hierarchy_column", "One frame per node (dates as rows), optionally with its father and sons.",
                {arg("df", frame), arg("date_col", "str"), arg("value_col", "str"), arg("id_col", "str"),
                 arg("n_hier", py::none(), "Optional[int]"), bridge::keyword_only(arg("sons", py::bool_(false), "bool")),
                 bridge::keyword_only(arg("father", py::bool_(false), "bool")),
                 bridge::keyword_only(arg("type_", py::str("Target"), "str", Exact::text))},
                "List[pd.DataFrame]"),
      get_hierarchy_column);
  module.function(
      signature("divide_by_father", "The node's target column divided by its father's.", {arg("df", frame)},
                frame),
      divide_by_father);
  module.function(
      signature("get_lagged_column", "The frame's columns shifted by each lag.",
                {arg("df", frame), arg("lags", "List[int]")}, frame),
      get_lagged_column);
  // Takes a series of dates and not a frame, so the caller selects the date column first.
  module.function(
      signature("datepart", "Calendar features of the dates, one row per date.", {arg("dates", "pd.Series")}, frame),
      datepart);
}
