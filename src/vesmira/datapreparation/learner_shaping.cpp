// Model preprocessors: the Prophet preprocessor (hierarchical series, summing
// matrix, hierarchy tags) and the per-node feature frames of the boosting reconciler.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bridge/blocks.hpp"
#include "bridge/classes.hpp"
#include "bridge/frames.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using bridge::type_name;
using bridge::truth;

namespace {

// Builds two preprocessor classes whose methods call Python preparation functions looked up in
// this module at call time. The Prophet one chains series generation, calendar completion and
// imputation, passing the summing matrix and tags through. The boosting one collects families,
// which are lists holding one frame per node, and then joins the j-th frame of every family into
// the frame of node j, so all families must list the nodes in the same order. That join copies
// float blocks directly where the frames allow it and falls back to pandas `concat` elsewhere.
// Date parts are appended last.
constexpr const char* module_name = "vesmira.datapreparation.learner_shaping";
constexpr const char* utils_module = "vesmira.datapreparation.utils";
constexpr const char* log_preparing = "Preparing Dataset for Prophet Modelling.";
// Every name passed to `step` in this module must appear here, since `step` finds only what the
// module holds.
const std::vector<const char*> bound_functions{"datepart",          "divide_by_father",        "generate_time_series",
                                               "get_hierarchy_column", "get_lagged_column", "missing_data_imputation",
                                               "completing_calendar"};
// This word has two uses that must stay in agreement: it is handed to `get_hierarchy_column` as
// the type of the target family, and `holds_target` searches column labels for it. The other
// family words must not contain it, or `get_X_y` would drop their columns from the features.
constexpr const char* family_target = "Target";
constexpr const char* family_prophet = "Prophet";
constexpr const char* family_lower = "pi_lower";
constexpr const char* family_upper = "pi_upper";
constexpr const char* lower_column = "pi_lower_95";
constexpr const char* upper_column = "pi_upper_95";
constexpr std::size_t result_items = 3;

py::object step(const char* name) { return bridge::module_global(module_name, name); }
using bridge::pandas;

// Only the series frame goes through the later steps; the second and third items of the generated
// result are returned unchanged.
py::object prophet_transform(py::object self, py::object X) {
  bridge::log_info(module_name, log_preparing);
  py::object generated = step("generate_time_series")(
      py::arg("df") = X, py::arg("date_col") = self.attr("date_col"),
      py::arg("time_granularity") = self.attr("time_granularity"), py::arg("hierarchy") = self.attr("hierarchy"));
  auto items = bridge::unpack(generated, result_items);
  py::object frame = items[0];
  // The calendar is completed before imputation, so that the periods added here are already in the
  // frame when missing data is filled.
  frame = step("completing_calendar")(py::arg("df") = frame, py::arg("time_granularity") = self.attr("time_granularity"));
  frame = step("missing_data_imputation")(py::arg("missing_data_strategy") = self.attr("missing_data_strategy"),
                                          py::arg("df") = frame);
  return py::make_tuple(frame, items[1], items[2]);
}

py::object build_prophet() {
  bridge::ClassBuilder cls(module_name, "ProphetPreprocess");
  cls.doc("Model preprocessor of Prophet: hierarchical series, summing matrix and hierarchy tags.");
  cls.method({.name = "__init__",
              .doc = "hierarchy: level name to column name; time_granularity: \"H\", \"D\", \"W\" or \"M\"; "
                     "date_col: the date column; missing_data_strategy: how periods without bookings are filled (a "
                     "strategy name, 0, or {\"interpolation\": method, \"order\": n}).",
              .params = {arg("self"), arg("hierarchy", "Dict[str, str]", Exact::mapping),
                         arg("time_granularity", "str", Exact::text), arg("date_col", "str", Exact::text),
                         arg("missing_data_strategy", "Union[str, int, Dict[str, Union[str, int]]]")},
              .returns = "None"},
             [](py::object self, py::dict hierarchy, py::str time_granularity, py::str date_col,
                py::object missing_data_strategy) {
               self.attr("hierarchy") = hierarchy;
               self.attr("time_granularity") = time_granularity;
               self.attr("date_col") = date_col;
               self.attr("missing_data_strategy") = missing_data_strategy;
             });
  cls.method({.name = "fit", .doc = "Nothing to learn: returns the preprocessor itself.",
              .params = {arg("self")}}, [](py::object self) { return self; });
  cls.method({.name = "transform",
              .doc = "Counts the use-case table `X` per node path and period over the whole hierarchy, completes the "
                     "calendar and fills missing periods. Returns (series, summing matrix, hierarchy tags).",
              .params = {arg("self"), arg("X", "pd.DataFrame")},
              .returns = "Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]"},
             prophet_transform);
  return cls.build();
}

// ---- boosting feature frames ----------------------------------------------------------

const std::vector<std::pair<const char*, py::object>>& switches() {
  // The table order is a contract: `build_boosting` derives the signature from it and `__init__`
  // assigns its values by position. The table is a local static because its Python objects can be
  // created only once the interpreter runs, not while the library's globals are initialised.
  static const std::vector<std::pair<const char*, py::object>> table{
      {"datepart", py::bool_(true)},       {"preds", py::bool_(true)},          {"target", py::bool_(true)},
      {"conf_inter", py::bool_(true)},     {"lags", py::none()},                {"n_hier", py::none()},
      {"father_preds", py::bool_(false)},  {"sons_preds", py::bool_(false)},    {"father_target", py::bool_(false)},
      {"sons_target", py::bool_(false)},   {"divide_target", py::bool_(false)}};
  return table;
}


// A family as a list of its own: its frames are let go one by one as the nodes are
// assembled.
py::list own_list(py::handle family) {
  // The new list holds references to the same frames, not copies. Setting an entry to None later
  // therefore leaves the caller's sequence as it was.
  py::list frames;
  const auto count = py::len(family);
  for (std::size_t j = 0; j < count; ++j) frames.append(family.attr("__getitem__")(py::int_(j)));
  return frames;
}

// `sons` and `father` are names of attributes on the preprocessor, not the switch values
// themselves; the values are read from `self` here. This lets targets and forecasts use separate
// switches through the same call.
py::list hierarchy_family(py::handle self, py::handle frame, py::handle date, py::handle values, py::handle ids,
                          const char* sons, const char* father, const char* word) {
  return own_list(step("get_hierarchy_column")(frame, date, values, ids, self.attr("n_hier"),
                                               py::arg("sons") = self.attr(sons), py::arg("father") = self.attr(father),
                                               py::arg("type_") = word));
}

// The row labels of the node frames, compared and renamed once for all nodes (the
// frames of one family share their row labels).
class RowLabels {
 public:
  // Whether `labels` are the dates `first` holds.
  bool same(const py::object& first, const py::object& labels) {
    // The checks run from cheap to costly: same object, then a pair already found equal, then a
    // full comparison. Only equal pairs are remembered, so an unequal pair is compared again
    // whenever it comes up.
    if (labels.is(first)) return true;
    for (const auto& [a, b] : equal_)
      if (a.is(first) && b.is(labels)) return true;
    // The dtype must match as well as the values, because the joined frame takes the first frame's
    // index for all its columns.
    if (!py::isinstance(labels, pandas().attr("DatetimeIndex")) || !labels.attr("dtype").equal(first.attr("dtype")) ||
        !first.attr("equals")(labels).cast<bool>())
      return false;
    // The stored references keep both indexes alive. Without them a freed index's address could be
    // reused by a new object, and the identity test above would match wrongly.
    equal_.emplace_back(first, labels);
    return true;
  }

  // `index` without its name.
  py::object unnamed(const py::object& index) {
    // A single remembered entry is enough while successive nodes pass the same index object;
    // another index replaces it. Holding the source index also keeps the identity test valid.
    if (!unnamed_.first || !unnamed_.first.is(index)) unnamed_ = {index, index.attr("rename")(py::none())};
    return unnamed_.second;
  }

 private:
  std::vector<std::pair<py::object, py::object>> equal_;
  std::pair<py::object, py::object> unnamed_;
};

// Frames of float64 columns with text labels on equal, increasing, distinct dates side
// by side: their values in one block, with the labels concat gives (the name of the
// rows and of the columns where every frame has it); nothing for any other frames.
std::optional<py::object> stacked_floats(const std::vector<py::object>& parts, RowLabels& rows_of) {
  py::object pd = pandas();
  // Every refusal in this function returns nothing before any result is built, so the caller can
  // still hand the untouched parts to `concat`.
  for (const auto& part : parts)
    if (!py::isinstance(part, pd.attr("DataFrame"))) return std::nullopt;
  // Needs at least one part; `boosting_transform` calls this only when there is a family.
  py::object index = parts.front().attr("index");
  // Sorted, distinct dates that are equal in all parts mean that row r is the same date
  // everywhere, so values can be placed by position with no label matching.
  if (!py::isinstance(index, pd.attr("DatetimeIndex")) || !index.attr("is_monotonic_increasing").cast<bool>() ||
      !index.attr("is_unique").cast<bool>())
    return std::nullopt;
  // A name survives only if all parts agree on it. One differing name turns the flag off for good,
  // and the result then has no name on that axis.
  bool one_name = true, one_columns_name = true;
  py::object columns_name = py::none();
  std::vector<bridge::Contiguous<double>> blocks;
  std::vector<std::string> labels;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    py::object rows = parts[k].attr("index"), columns = parts[k].attr("columns");
    if (k == 0) {
      columns_name = columns.attr("name");
    } else {
      if (!rows_of.same(index, rows)) return std::nullopt;
      one_name = one_name && rows.attr("name").equal(index.attr("name"));
      one_columns_name = one_columns_name && columns_name.equal(columns.attr("name"));
    }
    for (auto label : columns) {
      // The column index is rebuilt from text, so a label of another type, such as a number or a
      // tuple, would not survive it.
      if (!PyUnicode_Check(label.ptr())) return std::nullopt;
      labels.push_back(bridge::text_of(label));
    }
    // One part without such a block sends the whole node to `concat`, even if the others qualify.
    auto block = bridge::float64_block(parts[k]);
    if (!block) return std::nullopt;
    blocks.push_back(std::move(*block));
  }
  const auto height = static_cast<std::size_t>(py::len(index)), width = labels.size();
  // One row-major block for all parts. With 3 rows and parts of 2 and 1 columns, the width is 3:
  // the first part fills columns 0 and 1, then `at` becomes 2 and the second part's row r goes to
  // position r * 3 + 2.
  vesmira::core::Buffer<double> values(height * width);
  std::size_t at = 0;
  for (const auto& block : blocks) {
    const auto columns = static_cast<std::size_t>(block.shape(1));
    // Source and target have different row lengths, so each row is copied on its own. In the
    // example above, row 1 of the first part is read from offset 2 and written at offset 3.
    for (std::size_t r = 0; r < height; ++r)
      std::copy_n(block.data() + r * columns, columns, values.data() + r * width + at);
    at += columns;
  }
  return bridge::block_frame(std::move(values), one_name ? index : rows_of.unnamed(index),
                             bridge::text_index(labels, one_columns_name ? columns_name : py::none()));
}

// The frames of one node side by side, rows matched by label.
py::object side_by_side(const std::vector<py::object>& parts, RowLabels& rows_of) {
  if (auto stacked = stacked_floats(parts, rows_of)) return *stacked;
  py::list frames;
  for (const auto& part : parts) frames.append(part);
  // The general route: `concat` aligns the rows by label, and a label missing from one part gives
  // missing values in that part's columns.
  return pandas().attr("concat")(frames, py::arg("axis") = 1);
}

// The cyclic garbage collector paused while the node frames are built: tens of
// thousands of new objects that all stay alive, which every collection would walk
// again (a fifth of the time of a large transform).
class CollectorPaused {
 public:
  // Remembers whether the collector was on, so that a caller who had already disabled it does not
  // find it enabled afterwards. `gc_` must stay declared before `paused_`, whose initialiser uses
  // it.
  CollectorPaused() : gc_(py::module_::import("gc")), paused_(truth(gc_.attr("isenabled")())) {
    if (paused_) gc_.attr("disable")();
  }
  ~CollectorPaused() {
    if (!paused_) return;
    // The destructor also runs while an exception from a step is unwinding, and an exception
    // leaving it would end the process. A Python error from `enable` is therefore swallowed.
    try {
      gc_.attr("enable")();
    } catch (const py::error_already_set&) {
    }
  }
  // A copy would turn the collector back on when the first of the two objects ends, while the
  // other still counts on the pause.
  CollectorPaused(const CollectorPaused&) = delete;
  CollectorPaused& operator=(const CollectorPaused&) = delete;

 private:
  py::object gc_;
  bool paused_;
};

py::object boosting_transform(py::object self, py::object df_real, py::object df_preds, py::str date_real,
                              py::str date_preds, py::str values_real, py::str values_preds, py::str hier_real,
                              py::str hier_preds) {
  // Lives to the end of the function, so the collector comes back on at the return and also when a
  // step raises.
  const CollectorPaused paused;
  // The order in which families are added is the order of the column groups in each node's frame:
  // targets, forecasts, lags, lower bounds, upper bounds.
  std::vector<py::list> families;
  if (truth(self.attr("target"))) {
    py::list family = hierarchy_family(self, df_real, date_real, values_real, hier_real,
                                       "sons_target", "father_target", family_target);
    // The division replaces the target frames in the family, so the undivided ones do not reach
    // the result.
    if (truth(self.attr("divide_target"))) {
      py::list divided;
      for (auto frame : family) divided.append(step("divide_by_father")(frame));
      family = divided;
    }
    families.push_back(family);
  }
  if (truth(self.attr("preds"))) {
    py::list family = hierarchy_family(self, df_preds, date_preds, values_preds, hier_preds,
                                       "sons_preds", "father_preds", family_prophet);
    families.push_back(family);
    // Lagged frames are derived from the forecast family, so `lags` has an effect only while
    // `preds` is on. None and an empty list both count as off.
    if (truth(self.attr("lags"))) {
      py::list lagged;
      for (auto frame : family) lagged.append(step("get_lagged_column")(frame, self.attr("lags")));
      families.push_back(lagged);
    }
  }
  if (truth(self.attr("conf_inter"))) {
    // Both bounds come from fixed column names in the forecast table and follow the hierarchy
    // switches of the forecasts, not those of the targets.
    families.push_back(hierarchy_family(self, df_preds, date_preds, py::str(lower_column), hier_preds,
                                        "sons_preds", "father_preds", family_lower));
    families.push_back(hierarchy_family(self, df_preds, date_preds, py::str(upper_column), hier_preds,
                                        "sons_preds", "father_preds", family_upper));
  }
  py::list nodes;
  if ((truth(self.attr("target")) || truth(self.attr("preds")) || truth(self.attr("conf_inter"))) &&
      !families.empty()) {
    // The first family sets the number of nodes; entries beyond that count in a longer family are
    // not read.
    const auto count = py::len(families.front());
    // Shared by all nodes, so that an index comparison or renaming done for one node can be reused
    // for the next.
    RowLabels rows_of;
    for (std::size_t j = 0; j < count; ++j) {
      std::vector<py::object> parts;
      for (auto& family : families) {
        parts.push_back(family.attr("__getitem__")(py::int_(j)));  // an index error for a short family
        family[j] = py::none();                                     // the node's frames go with it
      }
      nodes.append(side_by_side(parts, rows_of));
    }
  }
  families.clear();
  if (truth(self.attr("datepart"))) {
    // Each distinct observed date is taken once, and sorting keeps the labels it had in the
    // Series. If 3 January comes before 1 January in the table, they have labels 0 and 1, and the
    // sorted Series carries them as 1, 0. `datepart` receives the dates in this form.
    py::object dates = pandas().attr("Series")(pandas().attr("unique")(df_real[date_real]));
    py::object sorted = dates.attr("sort_values")(py::arg("na_position") = "last");
    py::object parts = step("datepart")(sorted);
    py::list joined;
    for (std::size_t j = 0; j < py::len(nodes); ++j) {
      // The node's frame is new, so its columns are taken over; the date parts are
      // copied for each node.
      joined.append(pandas().attr("concat")(py::make_tuple(nodes[j], parts.attr("copy")()), py::arg("axis") = 1,
                                            py::arg("copy") = false));
      // Drops this list's reference as soon as the joined frame exists, so the old node frames do
      // not pile up beside the new ones.
      nodes[j] = py::none();
    }
    nodes = joined;
    // With targets, forecasts and intervals all off, or with no nodes at all, the result is a
    // single frame of date parts.
    if (py::len(nodes) == 0) nodes.append(parts);
  }
  return nodes;
}

// On a text label this is a substring test, case-sensitive and true wherever the word stands.
bool holds_target(py::handle label) { return truth(label.attr("__contains__")(family_target)); }

// A target column must contain the target word and have exactly `n_hier` - 1 slashes. For `n_hier`
// 3 that means two, so "Target/A/B" would qualify and "Target/A" would not.
py::object get_X_y(py::object df, py::int_ n_hier) {
  // Compared as interpreter integers: any exact integer is a level.
  py::object separators = n_hier - py::int_(1);
  py::list features, targets;
  for (auto label : df.attr("columns")) {
    const bool at_level = label.attr("count")("/").equal(separators);
    if (at_level && holds_target(label)) targets.append(label);
  }
  // Target columns of other levels go into neither list, which keeps them out of the features.
  // Columns without the target word are features at any level.
  for (auto label : df.attr("columns"))
    if (!holds_target(label)) features.append(label);
  // Selecting with a list gives a DataFrame on both sides, even for one target column; if none
  // matches, the second has rows but no columns.
  return py::make_tuple(df[features], df[targets]);
}

py::object build_boosting() {
  bridge::ClassBuilder cls(module_name, "PreprocessBoosting");
  cls.doc("Per-node feature frames of the boosting reconciler: targets, forecasts, lags, intervals, date parts.");
  std::vector<bridge::Param> params{arg("self")};
  for (const auto& [name, value] : switches()) {
    // The names are C strings, so one side is made a `std::string` to compare the text rather than
    // the pointers. Only these two switches take something other than a bool.
    if (std::string(name) == "lags") params.push_back(arg(name, value, "List[int]", Exact::list));
    else if (std::string(name) == "n_hier") params.push_back(arg(name, value, "int", Exact::integer));
    else params.push_back(arg(name, value, "bool"));
  }
  cls.method({.name = "__init__", .doc = "Which features the frames carry: date parts, forecasts, targets, interval bounds, the target "
                     "lags `lags`, and the parent's and children's forecasts or targets over `n_hier` levels; "
                     "`divide_target` scales targets by the parent's.",
              .params = std::move(params), .returns = "None"},
             [](py::object self, py::object datepart, py::object preds, py::object target, py::object conf_inter,
                py::object lags, py::object n_hier, py::object father_preds, py::object sons_preds,
                py::object father_target, py::object sons_target, py::object divide_target) {
               // In the order of the switches, as the signature declares them.
               const py::object values[] = {datepart,     preds,      target,        conf_inter,
                                            lags,         n_hier,     father_preds,  sons_preds,
                                            father_target, sons_target, divide_target};
               std::size_t at = 0;
               // The names come from the table and the values from the array, matched by position
               // alone: the fifth name, `lags`, takes `values[4]`. A new switch has to be put at
               // the same place in the table, the parameter list and the array.
               for (const auto& [name, value] : switches()) self.attr(name) = values[at++];
             });
  cls.method({.name = "transform",
              .doc = "One feature frame per node from the observed values `df_real` and the forecasts `df_preds` "
                     "(column names given by the other arguments). Returns a list of DataFrames, one per node path.",
              .params = {arg("self"), arg("df_real", "pd.DataFrame"), arg("df_preds", "pd.DataFrame"),
                         arg("date_real", py::str("ds"), "str", Exact::text),
                         arg("date_preds", py::str("timestamp"), "str", Exact::text),
                         arg("values_real", py::str("y"), "str", Exact::text),
                         arg("values_preds", py::str("pred_mean"), "str", Exact::text),
                         arg("hier_real", py::str("unique_id"), "str", Exact::text),
                         arg("hier_preds", py::str("id_pred"), "str", Exact::text)},
              .returns = "List[pd.DataFrame]"},
             boosting_transform);
  cls.static_method({.name = "get_X_y",
                     .doc = "Splits one feature frame `df` into its features and its target. Returns (X, y).",
                     .params = {arg("df", "pd.DataFrame"), arg("n_hier", "int", Exact::integer)},
                     .returns = "Tuple[pd.DataFrame, pd.DataFrame]"},
                    get_X_y);
  return cls.build();
}

}  // namespace

PYBIND11_MODULE(learner_shaping, m) {
  // Puts the preparation functions into this module's namespace, where `step` looks them up at
  // each call; rebinding one there changes what later transforms use.
  bridge::import_names(m, utils_module, bound_functions);
  bridge::import_names(m, "vesmira.utility.resources", {"logger"});
  m.attr("ProphetPreprocess") = build_prophet();
  m.attr("PreprocessBoosting") = build_boosting();
}
