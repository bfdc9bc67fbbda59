// Configuration validation: a run's configuration file against its reference
// file, section by section.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/hyperparameter_grid.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "bridge/toml.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using bridge::text_of;

namespace {

constexpr const char* module_name = "vesmira.utility.settings_rules";
constexpr const char* reference_folder = "config_check";

constexpr const char* msg_model_head = "model_name ";
constexpr const char* msg_model_middle = " MUST be equal to reference_model_name ";
constexpr const char* msg_hyper_kind = "The hyperparameters to specify must be List or Dict";
constexpr const char* msg_strategy_zero = "Invalid value for missing_data_strategy. It must be equal to 0";
constexpr const char* msg_strategy_kind =
    "Invalid type for 'missing_data_strategy' in 'settings_rules.check_missing_data_strategy'. "
    "It must be str or int or dict";
constexpr const char* msg_sizes_head = "Validation size ";
constexpr const char* msg_sizes_test = ", Test size ";
constexpr const char* msg_sizes_forecast = " and Future forecast periods ";
constexpr const char* msg_sizes_positive = " MUST be greater than 0.";
constexpr const char* msg_order_test = " MUST be greater than Test size ";
constexpr const char* msg_gap_head = "of at least ";
constexpr const char* msg_gap_granularity = " for time granularity ";

constexpr const char* line_keys = "Check Config Sections - OK";
constexpr const char* line_usecase = "Check Config Section <usecase> - OK";
constexpr const char* line_model = "Check Config Section <model> - OK";
constexpr const char* line_hyperparameters = "Check Config Section <hyperparameters> - OK";
constexpr const char* line_preprocessing = "Check Config Section <Preprocessing> - OK";
constexpr const char* line_split = "Check Config Section <Forecasting - Preprocessig> - OK";

constexpr const char* msg_order_boolean = "Invalid value for order: ";
constexpr const char* msg_order_boolean_tail = ". The interpolation order must be an integer, not a boolean";
constexpr const char* msg_start_head = "Invalid value for start_date: ";
constexpr const char* msg_start_tail = ". It must be the first date of the forecast, such as \"2025-01-01\"";
constexpr const char* msg_no_levels = ": the table [hierarchy] names no level; expected level name = booking column, "
                                      "from the top (\"Italia\") down";

constexpr const char* strategy_interpolation = "interpolation";
constexpr const char* strategy_order = "order";

std::string caller(const char* function) { return bridge::caller_name(module_name, function); }

// The value of `key` in `table`, looked up as `table[key]` would.
py::object lookup(py::handle table, const char* key) {
  return py::reinterpret_borrow<py::object>(table)[py::str(key)];
}

bool equal(py::handle left, py::handle right) {
  const int same = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

bool less(py::handle left, py::handle right) {
  const int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_LT);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

py::object minus(py::handle left, py::handle right) {
  PyObject* difference = PyNumber_Subtract(left.ptr(), right.ptr());
  if (difference == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(difference);
}

// The argument checks of guard_rules, found by name in this module at call time.
void not_in_iterable(py::module_& m, py::handle obj, py::handle iterable, const std::string& func) {
  m.attr("check_not_in_iterable")(py::arg("obj") = obj, py::arg("iterable") = iterable,
                                  py::arg("func") = func);
}

void not_isinstance(py::module_& m, py::handle obj, py::handle data_type, const std::string& func) {
  m.attr("check_not_isinstance")(py::arg("obj") = obj, py::arg("data_type") = data_type,
                                 py::arg("func") = func);
}

py::handle text_type() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }
py::handle integer_type() { return reinterpret_cast<PyObject*>(&PyLong_Type); }

// ---------------------------------------------------------------------------
// Reading the two files.

py::object get_configuration(py::module_& m, const bridge::Arguments& a) {
  return bridge::read_toml_document(m, a["config_path"], a["config_file"]);
}

py::object config_reading(py::module_& m, const bridge::Arguments& a) {
  py::object config_location = a["config_dict"], reference_location = a["config_dict_parsing"];
  py::object get = m.attr("get_configuration");
  py::object config_path = lookup(config_location, "config_path");
  py::object config_file = lookup(config_location, "config_file");
  py::object configuration = get(config_path, config_file);
  py::object folder =
      m.attr("os").attr("path").attr("join")(lookup(reference_location, "config_path"), reference_folder);
  py::object reference = get(folder, lookup(reference_location, "config_file"));
  return py::make_tuple(configuration, reference);
}

py::object config_key_parsing(py::module_& m, const bridge::Arguments& a) {
  py::dict configuration = a["config_file"];
  py::object reference_keys = a["config_file_parsing"].attr("keys")();
  for (auto key : configuration)
    not_in_iterable(m, key.first, reference_keys, caller("config_key_parsing"));
  return py::none();
}

// ---------------------------------------------------------------------------
// Section checks.

py::object check_model(py::module_& m, const bridge::Arguments& a) {
  const std::string func = caller("check_model");
  not_in_iterable(m, a["apply_reconciler"], a["reference_apply_reconciler"], func);
  if (!equal(a["model_name"], a["reference_model_name"]))
    throw bridge::InputTypeError(
        func, msg_model_head + text_of(a["model_name"]) + msg_model_middle + text_of(a["reference_model_name"]));
  return py::none();
}

py::object check_hyperparameters(py::module_& m, const bridge::Arguments& a) {
  const std::string func = caller("check_hyperparameters");
  py::list names = a["hyperparameters"];
  py::object allowed = a["possible_hyperparameters"];
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(names)); ++i) {
    py::object name = names[i];
    not_isinstance(m, name, text_type(), func);
    not_in_iterable(m, name, allowed, func);
  }
  return py::none();
}

py::object check_hyperparameters_value(py::module_&, const bridge::Arguments& a) {
  const std::string func = caller("check_hyperparameters_value");
  py::dict settings = a["hyperparameters"];
  for (auto item : settings)
    if (!PyList_Check(item.second.ptr()) && !PyDict_Check(item.second.ptr()))
      throw bridge::InputTypeError(func, msg_hyper_kind);
  // Lists and tables that give no grid the model can search are refused here, by
  // the model's own rules and limit.
  try {
    py::dict space;
    for (auto item : settings) space[item.first] = bridge::grid::candidates(text_of(item.first), item.second);
    bridge::grid::Grid{space};
  } catch (const bridge::grid::GridError& refused) {
    throw bridge::InputTypeError(func, refused.what());
  }
  return py::none();
}

py::object check_missing_data_strategy(py::module_& m, const bridge::Arguments& a) {
  const std::string func = caller("check_missing_data_strategy");
  py::object strategy = a["missing_data_strategy"];
  if (PyUnicode_Check(strategy.ptr())) {
    not_in_iterable(m, strategy, a["possible_strategies"], func);
    return py::none();
  }
  if (PyLong_Check(strategy.ptr())) {
    if (!equal(strategy, py::int_(0))) throw py::type_error(msg_strategy_zero);
    return py::none();
  }
  if (PyDict_Check(strategy.ptr())) {
    py::object keys = a["possible_dictionary_keys"];
    for (auto key : py::iter(strategy)) not_in_iterable(m, key, keys, func);
    not_in_iterable(m, lookup(strategy, strategy_interpolation), a["possible_interpolation_methods"], func);
    py::object order = lookup(strategy, strategy_order);
    not_isinstance(m, order, integer_type(), func);
    if (PyBool_Check(order.ptr()))
      throw bridge::InputTypeError(func, msg_order_boolean + text_of(order) + msg_order_boolean_tail);
    return py::none();
  }
  throw py::type_error(msg_strategy_kind);
}

// Smallest lead of the validation part over the test part and the horizon.
int minimum_gap(const py::object& time_granularity) {
  if (equal(time_granularity, py::str("H"))) return 24;
  if (equal(time_granularity, py::str("D"))) return 7;
  if (equal(time_granularity, py::str("W"))) return 4;
  return 3;  // "M" and every other code
}

py::object check_split_forecasting(py::module_& m, const bridge::Arguments& a) {
  const std::string func = caller("check_split_forecasting");
  py::object granularity = a["time_granularity"], validation = a["validation_obs"], test = a["test_obs"],
             horizon = a["num_forecast_periods"], start_date = a["start_date"];
  not_isinstance(m, granularity, text_type(), func);
  not_isinstance(m, validation, integer_type(), func);
  not_isinstance(m, test, integer_type(), func);
  not_isinstance(m, horizon, integer_type(), func);
  not_isinstance(m, start_date, text_type(), func);
  m.attr("check_datatype_convertible")(py::arg("obj") = start_date,
                                       py::arg("data_type_conversion") = m.attr("pd").attr("to_datetime"),
                                       py::arg("func") = func);
  // The parser also reads "" (as no date) and words such as "now" and "today" (as
  // the moment of the run): none of them is a date of the configuration.
  const std::string start_text = text_of(start_date);
  const bool has_digit = start_text.find_first_of("0123456789") != std::string::npos;
  if (!has_digit || bridge::truth(m.attr("pd").attr("isna")(m.attr("pd").attr("to_datetime")(start_date))))
    throw bridge::InputTypeError(func, msg_start_head + text_of(py::repr(start_date)) + msg_start_tail);

  const py::int_ zero(0);
  if (!less(zero, validation) || !less(zero, test) || !less(zero, horizon))
    throw bridge::InputTypeError(func, msg_sizes_head + text_of(validation) + msg_sizes_test + text_of(test) +
                                           msg_sizes_forecast + text_of(horizon) + msg_sizes_positive);

  const std::string order_message = msg_sizes_head + text_of(validation) + msg_order_test + text_of(test) +
                                    msg_sizes_forecast + text_of(horizon);
  if (!less(test, validation) || !less(horizon, validation)) throw bridge::InputTypeError(func, order_message);

  const py::int_ gap(minimum_gap(granularity));
  if (less(minus(validation, test), gap) || less(minus(validation, horizon), gap))
    throw bridge::InputTypeError(
        func, order_message + " " + msg_gap_head + text_of(gap) + msg_gap_granularity + text_of(granularity));
  return py::none();
}

// check_hierarchy and check_conversion: every value of the mapping is text.
py::object check_text_values(py::module_& m, const py::dict& table, const char* function) {
  const std::string func = caller(function);
  for (auto item : table) not_isinstance(m, item.second, text_type(), func);
  return py::none();
}

// ---------------------------------------------------------------------------
// The validation run.

// A parsed document and the path it was read from, which its lookups name.
struct Document {
  py::object values;
  std::string path;
};

// What a key of a document holds, for its lookup's test and message.
enum class Kind { text, integer, array, table, strategy };

struct Expected {
  Kind kind;
  const char* description;
};

constexpr Expected a_text{Kind::text, "text"};
constexpr Expected an_array{Kind::array, "an array of the allowed values"};

bool fits(Kind kind, py::handle value) {
  switch (kind) {
    case Kind::text: return PyUnicode_CheckExact(value.ptr());
    case Kind::integer: return PyLong_CheckExact(value.ptr());
    case Kind::array: return PyList_CheckExact(value.ptr());
    case Kind::table: return PyDict_CheckExact(value.ptr());
    case Kind::strategy:
      return PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyDict_Check(value.ptr());
  }
  return false;
}

// "a date 2025-01-01 (unquoted)" for the dates and times of TOML, else the value's
// type and form.
std::string found(py::handle value) {
  if (PyObject_IsInstance(value.ptr(), py::module_::import("datetime").attr("date").ptr()) ||
      PyObject_IsInstance(value.ptr(), py::module_::import("datetime").attr("time").ptr()))
    return "the unquoted TOML " + bridge::type_name(value) + " " + text_of(value);
  return bridge::type_name(value) + " " + text_of(py::repr(value));
}

py::object table_of(const Document& document, const char* section) {
  const py::object& values = document.values;
  if (!PyDict_Check(values.ptr()) || !py::reinterpret_borrow<py::dict>(values).contains(section))
    throw py::key_error(document.path + " has no table [" + section + "]");
  py::object table = lookup(values, section);
  if (!PyDict_Check(table.ptr()))
    throw py::type_error(document.path + ": [" + section + "] must be a table, found " + found(table));
  return table;
}

// The value of `key` in the table `section`: a missing table or key is a lookup
// error, a value of another kind a type error, each naming the file, the table,
// the key and what is expected.
py::object value_of(const Document& document, const char* section, const char* key, const Expected& expected) {
  py::object table = table_of(document, section);
  if (!py::reinterpret_borrow<py::dict>(table).contains(key))
    throw py::key_error(document.path + ": the table [" + section + "] has no key " + key + "; expected " +
                        expected.description);
  py::object value = lookup(table, key);
  if (!fits(expected.kind, value))
    throw py::type_error(document.path + ": [" + section + "] " + key + " must be " + expected.description +
                         ", found " + found(value));
  return value;
}

py::object config_parsing(py::module_& m, const bridge::Arguments& a) {
  py::dict config_location, reference_location;
  config_location["config_path"] = a["config_path"];
  config_location["config_file"] = a["config_filename"];
  reference_location["config_path"] = a["config_path"];
  reference_location["config_file"] = a["config_filename_parsing"];
  py::object documents = m.attr("config_reading")(py::arg("config_dict") = config_location,
                                                  py::arg("config_dict_parsing") = reference_location);
  const auto items = bridge::unpack(documents, 2);
  py::object join = m.attr("os").attr("path").attr("join");
  const Document config{items[0], text_of(join(a["config_path"], a["config_filename"]))};
  const Document reference{items[1],
                           text_of(join(a["config_path"], reference_folder, a["config_filename_parsing"]))};

  m.attr("config_key_parsing")(py::arg("config_file") = config.values, py::arg("config_file_parsing") = reference.values);
  bridge::log_info(module_name, line_keys);

  {
    py::object usecase = value_of(config, "usecase", "usecase", {Kind::text, "text, the use case of the run"});
    py::object possible = value_of(reference, "usecase", "usecase", an_array);
    m.attr("check_usecases")(py::arg("usecase") = usecase, py::arg("possible_usecases") = possible);
  }
  bridge::log_info(module_name, line_usecase);

  {
    py::object model_name = value_of(config, "model", "model_name", {Kind::text, "text, the forecasting model"});
    py::object reference_model_name = value_of(reference, "model", "model_name", a_text);
    py::object apply_reconciler =
        value_of(config, "model", "apply_reconciler", {Kind::text, "text, the reconciliation method (\"\" for none)"});
    py::object reference_apply_reconciler = value_of(reference, "model", "apply_reconciler", an_array);
    m.attr("check_model")(py::arg("model_name") = model_name,
                          py::arg("reference_model_name") = reference_model_name,
                          py::arg("apply_reconciler") = apply_reconciler,
                          py::arg("reference_apply_reconciler") = reference_apply_reconciler);
  }
  bridge::log_info(module_name, line_model);

  {
    py::object settings = table_of(config, "hyperparameters");
    py::list names(settings.attr("keys")());
    py::object possible = value_of(reference, "hyperparameters", "possible_hyperparameters", an_array);
    m.attr("check_hyperparameters")(py::arg("hyperparameters") = names,
                                    py::arg("possible_hyperparameters") = possible);
    m.attr("check_hyperparameters_value")(py::arg("hyperparameters") = settings);
  }
  bridge::log_info(module_name, line_hyperparameters);

  {
    py::object strategy = value_of(config, "preprocessing", "missing_data_strategy",
                                   {Kind::strategy, "text, 0 or a table {interpolation = \"<method>\", order = <integer>}"});
    py::object strings = value_of(reference, "preprocessing", "missing_data_strategy_strings", an_array);
    py::object keys = value_of(reference, "preprocessing", "missing_data_strategy_dict_keys", an_array);
    py::object methods = value_of(reference, "preprocessing", "allowed_interpolation_methods", an_array);
    m.attr("check_missing_data_strategy")(py::arg("missing_data_strategy") = strategy,
                                          py::arg("possible_strategies") = strings,
                                          py::arg("possible_dictionary_keys") = keys,
                                          py::arg("possible_interpolation_methods") = methods);
    const Expected granularity_code{Kind::text, "text, a time granularity code such as \"D\""};
    py::object granularity = value_of(config, "preprocessing", "time_granularity", granularity_code);
    py::object granularities = value_of(reference, "preprocessing", "time_granularity", an_array);
    m.attr("check_time_granularity")(py::arg("time_granularity") = granularity,
                                     py::arg("possible_time_granularities") = granularities);
    py::object target_col =
        value_of(config, "preprocessing", "target_col", {Kind::text, "text, a column of the bookings"});
    py::object date_col =
        value_of(config, "preprocessing", "date_col", {Kind::text, "text, the date column of the bookings"});
    m.attr("check_preprocessing")(py::arg("target_col") = target_col, py::arg("date_col") = date_col);
    // The levels that the data preparation aggregates along, and the code columns it
    // turns into names.
    py::object hierarchy = table_of(config, "hierarchy");
    if (py::len(hierarchy) == 0)
      throw bridge::InputTypeError(caller("config_parsing"), config.path + msg_no_levels);
    for (auto level : py::reinterpret_borrow<py::dict>(hierarchy))
      value_of(config, "hierarchy", text_of(level.first).c_str(), {Kind::text, "text, the booking column of the level"});
    m.attr("check_hierarchy")(py::arg("hierarchy") = hierarchy);
    if (py::reinterpret_borrow<py::dict>(config.values).contains("conversion")) {
      py::object conversion = table_of(config, "conversion");
      for (auto column : py::reinterpret_borrow<py::dict>(conversion))
        value_of(config, "conversion", text_of(column.first).c_str(),
                 {Kind::text, "text, the table of vesmira.utility.constants that names the codes"});
      m.attr("check_conversion")(py::arg("conversion") = conversion);
    }
  }
  bridge::log_info(module_name, line_preprocessing);

  {
    const Expected periods{Kind::integer, "an integer number of periods"};
    py::object granularity = value_of(config, "preprocessing", "time_granularity", a_text);
    py::object validation = value_of(config, "validation_test_split", "validation_obs", periods);
    py::object test = value_of(config, "validation_test_split", "test_obs", periods);
    py::object horizon = value_of(config, "forecasting", "num_forecast_periods", periods);
    py::object start_date =
        value_of(config, "forecasting", "start_date", {Kind::text, "text, a date in quotes such as \"2025-01-01\""});
    m.attr("check_split_forecasting")(py::arg("time_granularity") = granularity,
                                      py::arg("validation_obs") = validation, py::arg("test_obs") = test,
                                      py::arg("num_forecast_periods") = horizon,
                                      py::arg("start_date") = start_date);
  }
  bridge::log_info(module_name, line_split);
  return py::none();
}

}  // namespace

PYBIND11_MODULE(settings_rules, m) {
  auto typing = py::module_::import("typing");
  for (const char* name : {"Dict", "Any", "List", "Tuple", "Union"}) m.attr(name) = typing.attr(name);
  m.attr("tomli") = py::module_::import("tomli");
  m.attr("os") = py::module_::import("os");
  m.attr("pd") = py::module_::import("pandas");
  bridge::import_names(m, "vesmira.utility.exceptions", {"InputTypeError"});
  bridge::import_names(m, "vesmira.utility.guard_rules",
                       {"check_not_in_iterable", "check_not_isinstance", "check_datatype_convertible"});
  bridge::import_names(m, "vesmira.utility.resources", {"get_module_and_function", "log_exception", "logger"});

  auto define = [&m](bridge::Signature signature, bridge::Body body) {
    signature.module = module_name;
    const std::string name = signature.name;
    m.attr(name.c_str()) = bridge::make_function(std::move(signature), std::move(body));
  };

  define({.name = "get_configuration",
          .doc = "Reads the whole TOML file `config_file` of the folder `config_path`.\n\nReturns the document "
                 "as a dict of sections.",
          .params = {arg("config_path", "str", Exact::text), arg("config_file", "str", Exact::text)},
          .returns = "Dict[str, Any]"},
         bridge::with_module(m, get_configuration));

  define({.name = "config_reading",
          .doc = "Reads the configuration file and its reference file.\n\nconfig_dict and config_dict_parsing: "
                 "each {\"config_path\": folder, \"config_file\": name}. Returns the pair (configuration, "
                 "reference).",
          .params = {arg("config_dict", "Dict[str, str]", Exact::mapping),
                     arg("config_dict_parsing", "Dict[str, str]", Exact::mapping)},
          .returns = "Tuple[dict, dict]"},
         bridge::with_module(m, config_reading));

  define({.name = "config_key_parsing",
          .doc = "Checks that every top-level key of the configuration `config_file` is a key of the reference "
                 "`config_file_parsing`.\n\nReturns None; raises InputTypeError for the first unknown key.",
          .params = {arg("config_file", "Dict[str, Any]", Exact::mapping),
                     arg("config_file_parsing", "Dict[str, Any]", Exact::mapping)}},
         bridge::with_module(m, config_key_parsing));

  define({.name = "check_usecases",
          .doc = "Checks that `usecase` is one of `possible_usecases`. Returns None; raises InputTypeError "
                 "otherwise.",
          .params = {arg("usecase", "str", Exact::text), arg("possible_usecases", "List[str]", Exact::list)}},
         [m](const bridge::Arguments& a) mutable {
           not_in_iterable(m, a["usecase"], a["possible_usecases"], caller("check_usecases"));
           return py::none();
         });

  define({.name = "check_model",
          .doc = "Checks the model name against the reference model name and `apply_reconciler` against its "
                 "allowed values.\n\nReturns None; raises InputTypeError at the first mismatch.",
          .params = {arg("model_name", "str", Exact::text), arg("reference_model_name", "str", Exact::text),
                     arg("apply_reconciler", "str", Exact::text),
                     arg("reference_apply_reconciler", "List[str]", Exact::list)}},
         bridge::with_module(m, check_model));

  define({.name = "check_hyperparameters",
          .doc = "Checks that every name of `hyperparameters` is one of `possible_hyperparameters`.\n\nReturns "
                 "None; raises InputTypeError for the first unknown name.",
          .params = {arg("hyperparameters", "List[str]", Exact::list),
                     arg("possible_hyperparameters", "List[str]", Exact::list)}},
         bridge::with_module(m, check_hyperparameters));

  define({.name = "check_hyperparameters_value",
          .doc = "Checks the values of the hyperparameter grid: each entry a list of texts or a table of "
                 "numbers.\n\nReturns None; raises InputTypeError at the first value of another kind.",
          .params = {arg("hyperparameters", "Dict[str, Union[List[str], Dict[str, Union[int, float]]]]",
                         Exact::mapping)}},
         bridge::with_module(m, check_hyperparameters_value));

  define({.name = "check_missing_data_strategy",
          .doc = "Checks the missing-data strategy: one of `possible_strategies`, the integer 0, or a table "
                 "{\"interpolation\": one of `possible_interpolation_methods`, \"order\": int} with the keys of "
                 "`possible_dictionary_keys`.\n\nReturns None; raises InputTypeError at the first problem.",
          .params = {arg("missing_data_strategy", "Union[str, int, dict]"),
                     arg("possible_strategies", "List[str]", Exact::list),
                     arg("possible_dictionary_keys", "List[str]", Exact::list),
                     arg("possible_interpolation_methods", "List[str]", Exact::list)}},
         bridge::with_module(m, check_missing_data_strategy));

  define({.name = "check_time_granularity",
          .doc = "Checks that `time_granularity` is one of `possible_time_granularities`. Returns None; raises "
                 "InputTypeError otherwise.",
          .params = {arg("time_granularity", "str", Exact::text),
                     arg("possible_time_granularities", "List[str]", Exact::list)}},
         [m](const bridge::Arguments& a) mutable {
           not_in_iterable(m, a["time_granularity"], a["possible_time_granularities"],
                           caller("check_time_granularity"));
           return py::none();
         });

  define({.name = "check_preprocessing",
          .doc = "Checks the target and date column names of the preprocessing table. Returns None; raises "
                 "InputTypeError for a value that is not a str.",
          .params = {arg("target_col", "str", Exact::text), arg("date_col", "str", Exact::text)}},
         [](const bridge::Arguments&) { return py::none(); });

  define({.name = "check_split_forecasting",
          .doc = "Checks that the split and the forecast horizon fit together: `start_date` a date text, "
                 "`validation_obs`, `test_obs` and `num_forecast_periods` above 0, and the validation part "
                 "larger than the test part and the horizon by the gap of `time_granularity`.\n\nReturns None; "
                 "raises InputTypeError at the first rule that fails.",
          .params = {arg("time_granularity", "str", Exact::text), arg("validation_obs", "int", Exact::integer),
                     arg("test_obs", "int", Exact::integer), arg("num_forecast_periods", "int", Exact::integer),
                     arg("start_date", "str", Exact::text)}},
         bridge::with_module(m, check_split_forecasting));

  define({.name = "check_hierarchy", .doc = "Checks a hierarchy table: a dict of level names to column names, all texts. Returns None; "
                 "raises InputTypeError otherwise.",
          .params = {arg("hierarchy", "Dict[str, str]", Exact::mapping)}},
         [m](const bridge::Arguments& a) mutable {
           return check_text_values(m, a["hierarchy"], "check_hierarchy");
         });

  define({.name = "check_conversion", .doc = "Checks a conversion table: a dict of column names to type names, all texts. Returns None; "
                 "raises InputTypeError otherwise.",
          .params = {arg("conversion", "Dict[str, str]", Exact::mapping)}},
         [m](const bridge::Arguments& a) mutable {
           return check_text_values(m, a["conversion"], "check_conversion");
         });

  m.attr("config_parsing") = bridge::published_guard(
      m, bridge::make_function({.name = "config_parsing",
                                .module = module_name,
                                .doc = "Validates a run's configuration against its reference file.\n\nconfig_path: the configuration "
                                       "folder; config_filename: the configuration file in it; config_filename_parsing: the reference "
                                       "file in its sub-folder \"config_check\". Returns None. Guarded: a failed check is logged and "
                                       "ends the process with exit status 1.",
                                .params = {arg("config_path", "str", Exact::text),
                                           arg("config_filename", "str", Exact::text),
                                           arg("config_filename_parsing", "str", Exact::text)}},
                               bridge::with_module(m, config_parsing)));
}
