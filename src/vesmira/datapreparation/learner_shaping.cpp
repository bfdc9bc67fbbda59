// Model preprocessors: the Prophet preprocessor (hierarchical series, summing
// matrix, hierarchy tags) and the per-node feature frames of the boosting reconciler.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using bridge::type_name;
using bridge::truth;

namespace {

constexpr const char* module_name = "vesmira.datapreparation.learner_shaping";
constexpr const char* utils_module = "vesmira.datapreparation.utils";
constexpr const char* log_preparing = "Preparing Dataset for Prophet Modelling.";
const std::vector<const char*> bound_functions{"datepart",          "divide_by_father",        "generate_time_series",
                                               "get_hierarchy_column", "get_lagged_column", "missing_data_imputation",
                                               "completing_calendar"};
constexpr const char* family_target = "Target";
constexpr const char* family_prophet = "Prophet";
constexpr const char* family_lower = "pi_lower";
constexpr const char* family_upper = "pi_upper";
constexpr const char* lower_column = "pi_lower_95";
constexpr const char* upper_column = "pi_upper_95";
constexpr std::size_t result_items = 3;

py::object step(const char* name) { return bridge::module_global(module_name, name); }
py::object pandas() { return py::module_::import("pandas"); }

py::object prophet_transform(const bridge::Arguments& a) {
  py::object self = a["self"];
  bridge::log_info(module_name, log_preparing);
  py::object generated = step("generate_time_series")(
      py::arg("df") = a["X"], py::arg("date_col") = self.attr("date_col"),
      py::arg("time_granularity") = self.attr("time_granularity"), py::arg("hierarchy") = self.attr("hierarchy"));
  auto items = bridge::unpack(generated, result_items);
  py::object frame = items[0];
  frame = step("completing_calendar")(py::arg("df") = frame, py::arg("time_granularity") = self.attr("time_granularity"));
  frame = step("missing_data_imputation")(py::arg("missing_data_strategy") = self.attr("missing_data_strategy"),
                                          py::arg("df") = frame);
  return py::make_tuple(frame, items[1], items[2]);
}

py::object build_prophet() {
  bridge::ClassBuilder cls(module_name, "ProphetPreprocess");
  cls.doc("Model preprocessor of Prophet: hierarchical series, summing matrix and hierarchy tags.");
  const std::vector<std::string> settings{"hierarchy", "time_granularity", "date_col", "missing_data_strategy"};
  cls.method({.name = "__init__",
              .params = {arg("self"), arg("hierarchy", "Dict[str, str]", Exact::mapping),
                         arg("time_granularity", "str", Exact::text), arg("date_col", "str", Exact::text),
                         arg("missing_data_strategy", "Union[str, int, Dict[str, Union[str, int]]]")},
              .returns = "None"},
             [settings](const bridge::Arguments& a) {
               py::object self = a["self"];
               for (const auto& name : settings) self.attr(name.c_str()) = a[name];
               return py::none();
             });
  cls.method({.name = "fit", .params = {arg("self")}}, [](const bridge::Arguments& a) { return a["self"]; });
  cls.method({.name = "transform",
              .params = {arg("self"), arg("X", "pd.DataFrame")},
              .returns = "Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]"},
             prophet_transform);
  return cls.build();
}

// ---- boosting feature frames ----------------------------------------------------------

const std::vector<std::pair<const char*, py::object>>& switches() {
  static const std::vector<std::pair<const char*, py::object>> table{
      {"datepart", py::bool_(true)},       {"preds", py::bool_(true)},          {"target", py::bool_(true)},
      {"conf_inter", py::bool_(true)},     {"lags", py::none()},                {"n_hier", py::none()},
      {"father_preds", py::bool_(false)},  {"sons_preds", py::bool_(false)},    {"father_target", py::bool_(false)},
      {"sons_target", py::bool_(false)},   {"divide_target", py::bool_(false)}};
  return table;
}


py::object hierarchy_family(py::handle self, py::handle frame, py::handle date, py::handle values, py::handle ids,
                            const char* sons, const char* father, const char* word) {
  return step("get_hierarchy_column")(frame, date, values, ids, self.attr("n_hier"), py::arg("sons") = self.attr(sons),
                                      py::arg("father") = self.attr(father), py::arg("type_") = word);
}

py::object boosting_transform(const bridge::Arguments& a) {
  py::object self = a["self"];
  py::object df_real = a["df_real"], df_preds = a["df_preds"];
  std::vector<py::object> families;
  if (truth(self.attr("target"))) {
    py::object family = hierarchy_family(self, df_real, a["date_real"], a["values_real"], a["hier_real"],
                                         "sons_target", "father_target", family_target);
    if (truth(self.attr("divide_target"))) {
      py::list divided;
      const auto count = py::len(family);
      for (std::size_t j = 0; j < count; ++j)
        divided.append(step("divide_by_father")(family.attr("__getitem__")(py::int_(j))));
      family = divided;
    }
    families.push_back(family);
  }
  if (truth(self.attr("preds"))) {
    py::object family = hierarchy_family(self, df_preds, a["date_preds"], a["values_preds"], a["hier_preds"],
                                         "sons_preds", "father_preds", family_prophet);
    families.push_back(family);
    if (truth(self.attr("lags"))) {
      py::list lagged;
      const auto count = py::len(family);
      for (std::size_t j = 0; j < count; ++j)
        lagged.append(step("get_lagged_column")(family.attr("__getitem__")(py::int_(j)), self.attr("lags")));
      families.push_back(lagged);
    }
  }
  if (truth(self.attr("conf_inter"))) {
    families.push_back(hierarchy_family(self, df_preds, a["date_preds"], py::str(lower_column), a["hier_preds"],
                                        "sons_preds", "father_preds", family_lower));
    families.push_back(hierarchy_family(self, df_preds, a["date_preds"], py::str(upper_column), a["hier_preds"],
                                        "sons_preds", "father_preds", family_upper));
  }
  py::list nodes;
  if ((truth(self.attr("target")) || truth(self.attr("preds")) || truth(self.attr("conf_inter"))) &&
      !families.empty()) {
    const auto count = py::len(families.front());
    for (std::size_t j = 0; j < count; ++j) {
      py::list parts;
      for (auto& family : families) parts.append(family.attr("__getitem__")(py::int_(j)));
      nodes.append(pandas().attr("concat")(parts, py::arg("axis") = 1));
    }
  }
  if (truth(self.attr("datepart"))) {
    py::object dates = pandas().attr("Series")(pandas().attr("unique")(df_real[a["date_real"]]));
    py::object sorted = dates.attr("sort_values")(py::arg("na_position") = "last");
    py::object parts = step("datepart")(sorted);
    py::list joined;
    for (auto node : nodes)
      joined.append(pandas().attr("concat")(py::make_tuple(node, parts), py::arg("axis") = 1));
    nodes = joined;
    if (py::len(nodes) == 0) nodes.append(parts);
  }
  return nodes;
}

bool holds_target(py::handle label) { return truth(label.attr("__contains__")(family_target)); }

py::object get_X_y(const bridge::Arguments& a) {
  py::object df = a["df"];
  // Compared as interpreter integers: any exact integer is a level.
  py::object separators = a["n_hier"] - py::int_(1);
  py::list features, targets;
  for (auto label : df.attr("columns")) {
    const bool at_level = label.attr("count")("/").equal(separators);
    if (at_level && holds_target(label)) targets.append(label);
  }
  for (auto label : df.attr("columns"))
    if (!holds_target(label)) features.append(label);
  return py::make_tuple(df[features], df[targets]);
}

py::object build_boosting() {
  bridge::ClassBuilder cls(module_name, "PreprocessBoosting");
  cls.doc("Per-node feature frames of the boosting reconciler: targets, forecasts, lags, intervals, date parts.");
  std::vector<bridge::Param> params{arg("self")};
  for (const auto& [name, value] : switches()) {
    if (std::string(name) == "lags") params.push_back(arg(name, value, "List[int]", Exact::list));
    else if (std::string(name) == "n_hier") params.push_back(arg(name, value, "int", Exact::integer));
    else params.push_back(arg(name, value, "bool"));
  }
  cls.method({.name = "__init__", .params = std::move(params), .returns = "None"},
             [](const bridge::Arguments& a) {
               py::object self = a["self"];
               for (const auto& [name, value] : switches()) self.attr(name) = a[name];
               return py::none();
             });
  cls.method({.name = "transform",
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
                     .params = {arg("df", "pd.DataFrame"), arg("n_hier", "int", Exact::integer)},
                     .returns = "Tuple[pd.DataFrame, pd.DataFrame]"},
                    get_X_y);
  return cls.build();
}

}  // namespace

PYBIND11_MODULE(learner_shaping, m) {
  bridge::import_names(m, utils_module, bound_functions);
  bridge::import_names(m, bridge::resources_module, {"logger"});
  m.attr("ProphetPreprocess") = build_prophet();
  m.attr("PreprocessBoosting") = build_boosting();
}
