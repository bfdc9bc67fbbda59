// Use-case preprocessors: one per use case, each a fixed pipeline of preparation
// functions that turns a booking table into the use-case table.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

// Defines four preprocessor classes that share one pipeline and differ in their settings and in
// whether the pipeline ends with a target filter. `build_class` assembles each class from a
// settings list and a `store` callable; `__init__` puts the settings on the instance, and
// `transform` hands that instance to `run_pipeline`, which reads them back by attribute name. The
// attribute names written by the store and those read by the pipeline must therefore agree. `fit`
// changes nothing, so `transform` can be called without it.
constexpr const char* module_name = "vesmira.datapreparation.case_shaping";
constexpr const char* utils_module = "vesmira.datapreparation.utils";
constexpr const char* log_preparing = "Preparing Dataset for Model Specific Preprocessing.";
// `step` looks names up in this module, so each function the pipeline calls has to be listed here
// to be importable from the utilities.
const std::vector<const char*> bound_functions{"clean_df_columns", "map_columns", "filter_target_col",
                                               "column_to_int", "column_to_date"};

// A preparation function as the module holds it at the time of the call.
py::object step(const char* name) { return bridge::module_global(module_name, name); }

// Each step receives the frame returned by the one before, so the order is part of the result.
// Settings are read from the instance at each call, which means that an attribute changed after
// construction affects the next `transform`.
py::object run_pipeline(py::handle self, py::object frame, bool filter_target) {
  bridge::log_info(module_name, log_preparing);
  frame = step("clean_df_columns")(py::arg("df") = frame, py::arg("hierarchy") = self.attr("hierarchy"));
  frame = step("column_to_int")(py::arg("df") = frame, py::arg("hierarchy") = self.attr("hierarchy"),
                                py::arg("conversion") = self.attr("conversion"));
  frame = step("column_to_date")(py::arg("df") = frame, py::arg("date_col") = self.attr("date_col"));
  frame = step("map_columns")(py::arg("df") = frame, py::arg("hierarchy") = self.attr("hierarchy"),
                              py::arg("conversion") = self.attr("conversion"));
  // Only TCPreprocess stores `target_col`. Passing true for a class without it would end in an
  // AttributeError here, after the other steps have run.
  if (filter_target)
    frame = step("filter_target_col")(py::arg("df") = frame, py::arg("target_col") = self.attr("target_col"));
  return frame;
}

// `store` keeps the settings, each under its name.
template <class Store>
py::object build_class(const char* name, const char* doc, std::vector<bridge::Param> settings, Store store,
                       bool filter_target) {
  bridge::ClassBuilder cls(module_name, name);
  cls.doc(doc);
  std::vector<bridge::Param> init{arg("self")};
  bool declared = false;
  for (auto& setting : settings) {
    // One annotated setting is enough to give `__init__` the return annotation "None"; the untyped
    // classes get an empty one. The annotation has to be read before the next line moves the
    // setting away.
    declared = declared || !setting.annotation.empty();
    init.push_back(std::move(setting));
  }
  cls.method({.name = "__init__", .doc = "hierarchy: level name to column name; conversion: column name to type name; date_col: the "
                     "booking date column (teleconsulto also takes target_col, the identifier shared by one "
                     "consultation's bookings).",
              .params = std::move(init), .returns = declared ? "None" : ""},
             std::move(store));
  cls.method({.name = "fit", .doc = "Nothing to learn: returns the preprocessor itself.",
              .params = {arg("self"), arg("X", py::none(), "pd.DataFrame")}},
             [](py::object self, py::object) { return self; });
  // The flag is captured by value because the method outlives this call of `build_class`.
  cls.method({.name = "transform", .doc = "The use-case table of the booking table `X`: hierarchy columns converted and named, dates "
                     "parsed, rows without a date dropped. Returns a new DataFrame.",
              .params = {arg("self"), arg("X", "pd.DataFrame")}, .returns = "pd.DataFrame"},
             [filter_target](py::object self, py::object X) { return run_pipeline(self, X, filter_target); });
  return cls.build();
}

std::vector<bridge::Param> untyped_settings() {
  return {arg("hierarchy"), arg("conversion"), arg("date_col")};
}

// The parameters stand in the same order as the list in `untyped_settings`; a change to one needs
// the same change in the other.
void store_untyped(py::object self, py::object hierarchy, py::object conversion, py::object date_col) {
  self.attr("hierarchy") = hierarchy;
  self.attr("conversion") = conversion;
  self.attr("date_col") = date_col;
}

}  // namespace

PYBIND11_MODULE(case_shaping, m) {
  bridge::import_names(m, utils_module, bound_functions);
  bridge::import_names(m, "vesmira.utility.resources", {"logger"});

  m.attr("TCPreprocess") = build_class(
      "TCPreprocess", "Preprocessor of remote consultations: the pipeline, then one booking per target identifier.",
      {arg("hierarchy", "Dict[str, str]", Exact::mapping), arg("conversion", "Dict[str, str]", Exact::mapping),
       arg("target_col", "str", Exact::text), arg("date_col", "str", Exact::text)},
      [](py::object self, py::dict hierarchy, py::dict conversion, py::str target_col, py::str date_col) {
        // `target_col` comes before `date_col` here as in the settings list above. Both are
        // strings, so a swap in only one place would compile and exchange the two columns.
        self.attr("hierarchy") = hierarchy;
        self.attr("conversion") = conversion;
        self.attr("target_col") = target_col;
        self.attr("date_col") = date_col;
      },
      true);
  m.attr("TVPreprocess") =
      build_class("TVPreprocess", "Preprocessor of remote visits.", untyped_settings(), store_untyped, false);
  m.attr("TMPreprocess") =
      build_class("TMPreprocess", "Preprocessor of remote monitoring.", untyped_settings(), store_untyped, false);
  m.attr("TAPreprocess") =
      build_class("TAPreprocess", "Preprocessor of remote assistance.", untyped_settings(), store_untyped, false);
}
