// The entry point of data preparation: a use-case preprocessor chained with a
// model preprocessor.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/values.hpp"
#include "bridge/classes.hpp"
#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

// Builds the Python class PreprocessingClass, which runs a use-case preprocessor and then the
// Prophet one. The constructor picks the first by use case, constructs both from the keyword
// settings and stores them on the instance as case_shaping and learner_shaping. fit and the two
// transform methods read those attributes, so they depend on a constructor that ran to its end.
// The table that the first stage returns is the input of the second, whose result has to be a
// tuple or None.
constexpr const char* module_name = "vesmira.datapreparation.preprocessing";
constexpr const char* case_module = "vesmira.datapreparation.case_shaping";
constexpr const char* learner_module = "vesmira.datapreparation.learner_shaping";

constexpr const char* log_instantiated = "Instantiated the Preprocessing class for usecase: {} and model: {}.";
constexpr const char* usecase_error = "Usecase \"{}\" not managed by the Preprocessing procedures.";
constexpr const char* model_error = "Model \"{}\" not managed by the Preprocessing procedures.";
constexpr const char* result_error = "Expected tuple, got {}";
constexpr const char* prophet_model = "prophet";

// The name has to be in lower case: the constructor compares it with the lowered argument, so an
// entry with a capital letter could not match. The settings are both the keywords passed to the
// preprocessor and the keys read from the caller's settings.
struct UseCase {
  const char* name;
  const char* preprocessor;
  std::vector<const char*> settings;
};

const std::vector<UseCase>& use_cases() {
  // Built at the first call and kept until the program ends, so the pointer that the constructor
  // takes to an entry stays valid after the loop.
  static const std::vector<UseCase> table{
      {"teleconsulto", "TCPreprocess", {"hierarchy", "conversion", "target_col", "date_col"}},
      {"televisita", "TVPreprocess", {"hierarchy", "conversion", "date_col"}},
      {"telemonitoraggio", "TMPreprocess", {"hierarchy", "conversion", "date_col"}},
      {"teleassistenza", "TAPreprocess", {"hierarchy", "conversion", "date_col"}}};
  return table;
}
const std::vector<const char*> prophet_settings{"hierarchy", "time_granularity", "date_col", "missing_data_strategy"};

// Builds `class_name` of this module with the named settings, read one by one in order.
py::object construct(const char* class_name, const std::vector<const char*>& names, const py::dict& settings) {
  py::dict keywords;
  // A missing setting raises KeyError here, before the class is called, and the order of names
  // decides which one is reported first. Settings outside names are passed over without an error,
  // such as target_col given for televisita.
  for (const char* name : names) keywords[name] = settings.attr("__getitem__")(name);
  // The class is looked up by name on the module at each call, so a name in the use case table
  // must also be an attribute of this module.
  return py::module_::import(module_name).attr(class_name)(**keywords);
}

py::object checked(py::object result) {
  // Compares the exact type, so a subclass such as a named tuple is refused too. None passes
  // through unchanged.
  if (!result.is_none() && Py_TYPE(result.ptr()) != &PyTuple_Type)
    throw py::type_error(bridge::fill(result_error, {bridge::type_name(result)}));
  return result;
}

py::object build_class() {
  bridge::ClassBuilder cls(module_name, "PreprocessingClass");
  cls.doc("Chains the use-case preprocessor and the model preprocessor into one pipeline.");
  cls.method({.name = "__init__",
              .doc = "usecase: one of \"teleconsulto\", \"televisita\", \"telemonitoraggio\", \"teleassistenza\" "
                     "(any case); model: \"prophet\"; settings (keywords): hierarchy, conversion, date_col, "
                     "time_granularity, missing_data_strategy, and target_col for teleconsulto, as the "
                     "configuration's preprocessing tables hold them. Raises Exception for a use case or model not "
                     "served, KeyError for a missing setting.",
              .params = {arg("self"), arg("usecase", "str", Exact::text), arg("model", "str", Exact::text),
                         bridge::var_kwargs()},
              .returns = "None"},
             [](py::object self, py::str usecase_text, py::str model_text, py::dict settings) {
               // The texts as the caller wrote them are kept for the messages; only the
               // comparisons use lower case.
               const std::string usecase = usecase_text.cast<std::string>();
               const std::string model = model_text.cast<std::string>();
               const std::string usecase_key = usecase_text.attr("lower")().cast<std::string>();
               const UseCase* chosen = nullptr;
               for (const auto& candidate : use_cases())
                 if (usecase_key == candidate.name) {
                   chosen = &candidate;
                   break;
                 }
               // The next line dereferences chosen, so a null pointer must not get past this
               // check.
               if (chosen == nullptr) bridge::raise_exception(bridge::fill(usecase_error, {usecase}));
               self.attr("case_shaping") = construct(chosen->preprocessor, chosen->settings, settings);
               // The model is checked only after the first preprocessor is built. With both a
               // missing use-case setting and an unknown model, the KeyError for the setting
               // therefore comes first.
               if (model_text.attr("lower")().cast<std::string>() != prophet_model)
                 bridge::raise_exception(bridge::fill(model_error, {model}));
               self.attr("learner_shaping") = construct("ProphetPreprocess", prophet_settings, settings);
               bridge::log_info(module_name, bridge::fill(log_instantiated, {usecase, model}));
             });
  cls.method({.name = "fit", .doc = "Fits both preprocessors. Returns None.",
              .params = {arg("self")}, .returns = "None"},
             [](py::object self) {
               self.attr("case_shaping").attr("fit")();
               self.attr("learner_shaping").attr("fit")();
             });
  const char* result_type = "Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]";
  cls.method({.name = "transform", .doc = "Turns the booking table `X` into the preprocessing result. Returns (series, summing matrix, "
                     "hierarchy tags): the series as unique_id (node path) index with ds and y, the 0/1 summing "
                     "matrix, and the level name to node paths mapping.",
              .params = {arg("self"), arg("X", "pd.DataFrame")}, .returns = result_type},
             [](py::object self, py::object X) {
               // The first stage's table goes straight into the second; neither is fitted here, so
               // fit has to come first if the preprocessors need it.
               py::object table = self.attr("case_shaping").attr("transform")(X);
               return checked(self.attr("learner_shaping").attr("transform")(table));
             });
  cls.method({.name = "fit_transform", .doc = "Fits both preprocessors and transforms the booking table `X`. Returns (series, summing matrix, "
                     "hierarchy tags), as transform.",
              .params = {arg("self"), arg("X", "pd.DataFrame")}, .returns = result_type},
             [](py::object self, py::object X) {
               // transform is called on what fit returns and not on the stored attribute, so the
               // fit of both preprocessors has to return an object with a transform method.
               py::object table = self.attr("case_shaping").attr("fit")().attr("transform")(X);
               return checked(self.attr("learner_shaping").attr("fit")().attr("transform")(table));
             });
  return cls.build();
}

}  // namespace

PYBIND11_MODULE(preprocessing, m) {
  bridge::import_names(m, "vesmira.utility.resources", {"logger", "log_exception"});
  // construct finds its classes among these names, so a new use case needs its class added here as
  // well as in the table.
  bridge::import_names(m, case_module, {"TCPreprocess", "TVPreprocess", "TMPreprocess", "TAPreprocess"});
  bridge::import_names(m, learner_module, {"ProphetPreprocess"});
  m.attr("pd") = py::module_::import("pandas");
  m.attr("PreprocessingClass") = bridge::published_guard(m, build_class());
}
