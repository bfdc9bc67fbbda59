// Configuration validation: a run's configuration file against its reference
// file, section by section.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/hyperparameter_grid.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "bridge/toml.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;
using bridge::fill;
using bridge::text_of;

namespace {

// Compares a run's TOML configuration with a reference document that lists the allowed values.
// config_parsing drives it: it reads both files, tests the top-level keys, then walks the table in
// validation_groups, where keyword_value fetches each argument and the check is called by its
// name. The lookups refuse missing or wrongly typed entries before a check runs, which leaves
// allowed values and relations between values to the checks. The first refusal is thrown and ends
// the walk. Readers and checks are found as module attributes at call time, so the names in the
// table and the registered ones must agree.
constexpr const char* module_name = "vesmira.utility.settings_rules";
constexpr const char* reference_folder = "config_check";

constexpr const char* msg_model = "model_name {} MUST be equal to reference_model_name {}";
constexpr const char* msg_hyper_kind = "The hyperparameters to specify must be List or Dict";
constexpr const char* msg_strategy_zero = "Invalid value for missing_data_strategy. It must be equal to 0";
constexpr const char* msg_strategy_kind =
    "Invalid type for 'missing_data_strategy' in 'settings_rules.check_missing_data_strategy'. "
    "It must be str or int or dict";
constexpr const char* msg_sizes_positive =
    "Validation size {}, Test size {} and Future forecast periods {} MUST be greater than 0.";
constexpr const char* msg_sizes_order =
    "Validation size {} MUST be greater than Test size {} and Future forecast periods {}";
// The first place takes the whole filled msg_sizes_order text, giving "Validation size 10 MUST be
// greater than Test size 5 and Future forecast periods 5 of at least 7 for time granularity D".
constexpr const char* msg_sizes_gap = "{} of at least {} for time granularity {}";

constexpr const char* line_keys = "Check Config Sections - OK";
constexpr const char* line_usecase = "Check Config Section <usecase> - OK";
constexpr const char* line_model = "Check Config Section <model> - OK";
constexpr const char* line_hyperparameters = "Check Config Section <hyperparameters> - OK";
constexpr const char* line_preprocessing = "Check Config Section <Preprocessing> - OK";
constexpr const char* line_split = "Check Config Section <Forecasting - Preprocessig> - OK";

constexpr const char* msg_order_boolean =
    "Invalid value for order: {}. The interpolation order must be an integer, not a boolean";
constexpr const char* msg_start = "Invalid value for start_date: {}. It must be the first date of the forecast, such "
                                  "as \"2025-01-01\"";
constexpr const char* msg_no_levels = "{}: the table [hierarchy] names no level; expected level name = booking "
                                      "column, from the top (\"Italia\") down";
constexpr const char* msg_no_table = "{} has no table [{}]";
constexpr const char* msg_not_table = "{}: [{}] must be a table, found {}";
constexpr const char* msg_no_key = "{}: the table [{}] has no key {}; expected {}";
constexpr const char* msg_wrong_kind = "{}: [{}] {} must be {}, found {}";
constexpr const char* found_toml_date = "the unquoted TOML {} {}";
constexpr const char* found_value = "{} {}";

constexpr const char* strategy_interpolation = "interpolation";
constexpr const char* strategy_order = "order";

// A native check has no Python frame from which its name could be read, so each one passes its
// name as a literal. Rename a check and its literal has to follow, or errors will name the old
// one.
std::string caller(const char* function) { return bridge::caller_name(module_name, function); }

// The value of `key` in `table`, looked up as `table[key]` would.
py::object lookup(py::handle table, const char* key) {
  return py::reinterpret_borrow<py::object>(table)[py::str(key)];
}

// Python's == decides, except that an object always equals itself here without its own comparison
// being asked. A negative result is a Python error already set, which must be thrown and not read
// as "different".
bool equal(py::handle left, py::handle right) {
  const int same = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

// Strictly less, by Python's own rule; the sizes stay Python integers, so large values do not
// overflow.
bool less(py::handle left, py::handle right) {
  const int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_LT);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// PyNumber_Subtract returns a new reference, which reinterpret_steal takes over; borrowing it
// would leak. The result may be negative, as 5 minus 7 gives -2.
py::object minus(py::handle left, py::handle right) {
  PyObject* difference = PyNumber_Subtract(left.ptr(), right.ptr());
  if (difference == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(difference);
}

// The argument checks of guard_rules, found by name in this module at call time.
void not_in_iterable(py::module_& m, py::handle obj, py::handle iterable, const std::string& func) {
  // The call goes through Python so that a function put in place of the module attribute is
  // honoured. attached_message is left at its default, so messages get no tail.
  m.attr("check_not_in_iterable")(py::arg("obj") = obj, py::arg("iterable") = iterable,
                                  py::arg("func") = func);
}

void not_isinstance(py::module_& m, py::handle obj, py::handle data_type, const std::string& func) {
  m.attr("check_not_isinstance")(py::arg("obj") = obj, py::arg("data_type") = data_type,
                                 py::arg("func") = func);
}

// The built-in type objects live as long as the interpreter, so a plain handle without a reference
// count is enough.
py::handle text_type() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }
py::handle integer_type() { return reinterpret_cast<PyObject*>(&PyLong_Type); }

// ---------------------------------------------------------------------------
// Reading the two files.

py::object get_configuration(py::module_& m, py::str config_path, py::str config_file) {
  // Returns the entire document, unlike the function of the same name in
  // vesmira.utility.resources, which picks one section.
  return bridge::read_toml_document(m, config_path, config_file);
}

py::object config_reading(py::module_& m, py::dict config_location, py::dict reference_location) {
  // Fetched once from the module, so that both files are read by the same function, even when the
  // attribute has been replaced.
  py::object get = m.attr("get_configuration");
  py::object config_path = lookup(config_location, "config_path");
  py::object config_file = lookup(config_location, "config_file");
  py::object configuration = get(config_path, config_file);
  // The sub-folder is added here, so callers pass its parent: "conf" and "ref.toml" lead to
  // conf/config_check/ref.toml. The configuration file itself is read straight from its folder.
  py::object folder =
      m.attr("os").attr("path").attr("join")(lookup(reference_location, "config_path"), reference_folder);
  py::object reference = get(folder, lookup(reference_location, "config_file"));
  return py::make_tuple(configuration, reference);
}

void config_key_parsing(py::module_& m, py::dict configuration, py::dict reference) {
  py::object reference_keys = reference.attr("keys")();
  // The test goes one way: a key that only the reference has passes here. A table that a later
  // check needs and cannot find is refused by table_of.
  for (auto key : configuration)
    not_in_iterable(m, key.first, reference_keys, caller("config_key_parsing"));
}

// ---------------------------------------------------------------------------
// Section checks.

void check_usecases(py::module_& m, py::str usecase, py::list possible_usecases) {
  not_in_iterable(m, usecase, possible_usecases, caller("check_usecases"));
}

void check_model(py::module_& m, py::str model_name, py::str reference_model_name, py::str apply_reconciler,
                 py::list reference_apply_reconciler) {
  const std::string func = caller("check_model");
  // Comes first, so when both values are wrong the error is about the reconciler and the model
  // name is not looked at.
  not_in_iterable(m, apply_reconciler, reference_apply_reconciler, func);
  // The reference holds a single model name here, not a list, hence equality instead of
  // membership.
  if (!equal(model_name, reference_model_name))
    throw bridge::InputTypeError(func, fill(msg_model, {text_of(model_name), text_of(reference_model_name)}));
}

void check_hyperparameters(py::module_& m, py::list names, py::list allowed) {
  const std::string func = caller("check_hyperparameters");
  // The length is read again on each pass because the checks run Python code; a list shortened
  // meanwhile is not indexed past its end.
  for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(names)); ++i) {
    py::object name = names[i];
    // Before the membership test, so that a name that is not text is reported by its type and not
    // as an unknown value.
    not_isinstance(m, name, text_type(), func);
    not_in_iterable(m, name, allowed, func);
  }
}

void check_hyperparameters_value(py::dict settings) {
  const std::string func = caller("check_hyperparameters_value");
  // This pass covers all entries before any candidates are built, so the grid code below receives
  // lists and dicts only.
  for (auto item : settings)
    if (!PyList_Check(item.second.ptr()) && !PyDict_Check(item.second.ptr()))
      throw bridge::InputTypeError(func, msg_hyper_kind);
  // Lists and tables that give no grid the model can search are refused here, by
  // the model's own rules and limit.
  try {
    // Maps each hyperparameter to the candidates built from its entry, the input that the grid
    // expects.
    py::dict space;
    for (auto item : settings) space[item.first] = bridge::grid::candidates(text_of(item.first), item.second);
    // The object is built only for the refusals of its constructor and discarded at once. The
    // braces matter: with parentheses the statement would be read as the declaration of a variable
    // named space.
    bridge::grid::Grid{space};
  } catch (const bridge::grid::GridError& refused) {
    // Turns the grid's refusal into the package's error under this check's name, keeping its text.
    // Errors other than GridError pass through.
    throw bridge::InputTypeError(func, refused.what());
  }
}

// The branches go by the Python type of the strategy: text must be in the allowed list, an integer
// must equal 0, and a dict must name an interpolation method and an order. A wrong number and an
// unsupported type raise a plain TypeError, while the refusals of the text and dict branches go
// through the package's checks.
void check_missing_data_strategy(py::module_& m, py::object strategy, py::list possible_strategies,
                                 py::list possible_dictionary_keys, py::list possible_interpolation_methods) {
  const std::string func = caller("check_missing_data_strategy");
  if (PyUnicode_Check(strategy.ptr())) {
    not_in_iterable(m, strategy, possible_strategies, func);
    return;
  }
  if (PyLong_Check(strategy.ptr())) {
    if (!equal(strategy, py::int_(0))) throw py::type_error(msg_strategy_zero);
    return;
  }
  if (PyDict_Check(strategy.ptr())) {
    // Unknown keys are refused first. The two lookups that follow need both "interpolation" and
    // "order": a dict without one of them ends in a KeyError.
    for (auto key : py::iter(strategy)) not_in_iterable(m, key, possible_dictionary_keys, func);
    not_in_iterable(m, lookup(strategy, strategy_interpolation), possible_interpolation_methods, func);
    py::object order = lookup(strategy, strategy_order);
    not_isinstance(m, order, integer_type(), func);
    // bool is a subclass of int in Python, so True passes the instance check above and has to be
    // refused separately.
    if (PyBool_Check(order.ptr())) throw bridge::InputTypeError(func, fill(msg_order_boolean, {text_of(order)}));
    return;
  }
  throw py::type_error(msg_strategy_kind);
}

void check_time_granularity(py::module_& m, py::str time_granularity, py::list possible_time_granularities) {
  not_in_iterable(m, time_granularity, possible_time_granularities, caller("check_time_granularity"));
}

// Smallest lead of the validation part over the test part and the horizon.
int minimum_gap(const py::object& time_granularity) {
  // Codes are compared exactly, including case: "D" gives 7, whereas "d" would fall through to 3.
  if (equal(time_granularity, py::str("H"))) return 24;
  if (equal(time_granularity, py::str("D"))) return 7;
  if (equal(time_granularity, py::str("W"))) return 4;
  return 3;  // "M" and every other code
}

void check_split_forecasting(py::module_& m, py::str granularity, py::int_ validation, py::int_ test,
                             py::int_ horizon, py::str start_date) {
  // The rules build on one another: types, then the date, then sizes above 0, then the order of
  // the sizes, then the gap. Each step may rely on the earlier ones, and the first that fails
  // decides the message.
  const std::string func = caller("check_split_forecasting");
  not_isinstance(m, granularity, text_type(), func);
  not_isinstance(m, validation, integer_type(), func);
  not_isinstance(m, test, integer_type(), func);
  not_isinstance(m, horizon, integer_type(), func);
  not_isinstance(m, start_date, text_type(), func);
  // pandas.to_datetime acts as the conversion under test, so a text that it refuses with
  // ValueError or TypeError ends here as a ConversionError. The date test below can then parse the
  // same text again.
  m.attr("check_datatype_convertible")(py::arg("obj") = start_date,
                                       py::arg("data_type_conversion") = m.attr("pd").attr("to_datetime"),
                                       py::arg("func") = func);
  // The parser also reads "" (as no date) and words such as "now" and "today" (as
  // the moment of the run): none of them is a date of the configuration.
  const std::string start_text = text_of(start_date);
  const bool has_digit = start_text.find_first_of("0123456789") != std::string::npos;
  // The digit test comes first and spares the second parse for words. The isna part catches a text
  // that has a digit but still parses to no date. The message uses repr, so that an empty text
  // shows up as '' instead of vanishing.
  if (!has_digit || bridge::truth(m.attr("pd").attr("isna")(m.attr("pd").attr("to_datetime")(start_date))))
    throw bridge::InputTypeError(func, fill(msg_start, {text_of(py::repr(start_date))}));

  const py::int_ zero(0);
  // Zero itself is refused, since 0 < 0 is false.
  if (!less(zero, validation) || !less(zero, test) || !less(zero, horizon))
    throw bridge::InputTypeError(
        func, fill(msg_sizes_positive, {text_of(validation), text_of(test), text_of(horizon)}));

  // Built before the tests because two refusals use it: alone when the order is wrong, and as the
  // first part of the gap message.
  const std::string order_message = fill(msg_sizes_order, {text_of(validation), text_of(test), text_of(horizon)});
  // Equal sizes are refused too: validation 10 with test 10 fails.
  if (!less(test, validation) || !less(horizon, validation)) throw bridge::InputTypeError(func, order_message);

  const py::int_ gap(minimum_gap(granularity));
  // A difference equal to the gap passes. With "D" the gap is 7: validation 30, test 23 and
  // horizon 14 leave 7 and 16 and pass, while test 24 leaves 6 and is refused.
  if (less(minus(validation, test), gap) || less(minus(validation, horizon), gap))
    throw bridge::InputTypeError(func, fill(msg_sizes_gap, {order_message, text_of(gap), text_of(granularity)}));
}

// check_hierarchy and check_conversion: every value of the mapping is text.
void check_text_values(py::module_& m, const py::dict& table, const char* function) {
  // The name of the calling check is passed in, so that the shared loop reports the check the user
  // called.
  const std::string func = caller(function);
  for (auto item : table) not_isinstance(m, item.second, text_type(), func);
}

// ---------------------------------------------------------------------------
// The validation run.

// A parsed document and the path it was read from, which its lookups name.
struct Document {
  // Kept as a general object because nothing has yet tested that it is a dict; has_table does so
  // before each lookup.
  py::object values;
  // Used in messages only; no file is opened through it.
  std::string path;
};

// What a key of a document holds, for its lookup's test and message.
enum class Kind { text, integer, array, table, strategy };

// `description` completes the sentences "must be ..." and "expected ...", so it is worded as a
// noun phrase. `kind` alone decides whether a value is accepted.
struct Expected {
  Kind kind;
  const char* description;
};

constexpr Expected a_text{Kind::text, "text"};
constexpr Expected an_array{Kind::array, "an array of the allowed values"};

// The first four kinds want the exact type, which matters for integers: `test_obs = true` is
// refused although bool is a subclass of int. The strategy kind accepts subclasses too and leaves
// the finer tests to check_missing_data_strategy.
bool fits(Kind kind, py::handle value) {
  switch (kind) {
    case Kind::text: return PyUnicode_CheckExact(value.ptr());
    case Kind::integer: return PyLong_CheckExact(value.ptr());
    case Kind::array: return PyList_CheckExact(value.ptr());
    case Kind::table: return PyDict_CheckExact(value.ptr());
    case Kind::strategy:
      return PyUnicode_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyDict_Check(value.ptr());
  }
  // Every enumerator returns above; this line serves only a value outside the enumeration.
  return false;
}

// "the unquoted TOML date 2025-01-01" for the dates and times of TOML, else the
// value's type and form.
std::string found(py::handle value) {
  // datetime.datetime is a subclass of date, so the first test also covers TOML values with both a
  // date and a time; a bare time has a type of its own and needs the second.
  if (PyObject_IsInstance(value.ptr(), py::module_::import("datetime").attr("date").ptr()) ||
      PyObject_IsInstance(value.ptr(), py::module_::import("datetime").attr("time").ptr()))
    return fill(found_toml_date, {bridge::type_name(value), text_of(value)});
  return fill(found_value, {bridge::type_name(value), text_of(py::repr(value))});
}

// True as soon as the key exists, even when its value is not a table; table_of makes that
// distinction. A document that is not a dict has no tables, and testing this first keeps the
// borrowed cast valid.
bool has_table(const Document& document, const char* section) {
  return PyDict_Check(document.values.ptr()) && py::reinterpret_borrow<py::dict>(document.values).contains(section);
}

// Presence is tested before kind, so an absent section is a KeyError and `usecase = 3` at the top
// level a TypeError, each naming the file.
py::object table_of(const Document& document, const char* section) {
  if (!has_table(document, section)) throw py::key_error(fill(msg_no_table, {document.path, section}));
  py::object table = lookup(document.values, section);
  if (!PyDict_Check(table.ptr())) throw py::type_error(fill(msg_not_table, {document.path, section, found(table)}));
  return table;
}

// The value of `key` in the table `section`: a missing table or key is a lookup
// error, a value of another kind a type error, each naming the file, the table,
// the key and what is expected.
py::object value_of(const Document& document, const char* section, const char* key, const Expected& expected) {
  // The table's own refusals come first, so a missing table is never reported as a missing key.
  py::object table = table_of(document, section);
  if (!py::reinterpret_borrow<py::dict>(table).contains(key))
    throw py::key_error(fill(msg_no_key, {document.path, section, key, expected.description}));
  py::object value = lookup(table, key);
  if (!fits(expected.kind, value))
    throw py::type_error(fill(msg_wrong_kind, {document.path, section, key, expected.description, found(value)}));
  return value;
}

// Where a keyword of a section check takes its value from, in the configuration or
// the reference document.
enum class Source { config, reference };
// Decides which later fields of a Keyword count: `value` uses key and expected, `text_table` and
// `levels` apply expected to every entry of the table, and `table` and `keys` use neither.
enum class Read {
  value,       // the key of the table, of the kind expected
  table,       // the table itself
  keys,        // the list of the table's keys
  text_table,  // the table itself, each of its values text (as `expected` says)
  levels,      // a text table that names at least one level
};

// The fields are filled by position in validation_groups, so their order is part of the format of
// that table. `key` may stay null for every rule except Read::value, which searches for it.
struct Keyword {
  const char* name;
  Source source;
  const char* section;
  Read read = Read::value;
  const char* key = nullptr;
  Expected expected = a_text;
};

// One section check, called with its keywords read in their order; a check of an
// optional section runs only when the configuration holds the table.
struct Check {
  // Looked up as an attribute of the module when the check is due; a name that is not registered
  // there fails only at that moment.
  const char* name;
  std::vector<Keyword> keywords;
  // Null means that the check always runs, and a missing table is then an error.
  const char* optional_section = nullptr;
};

// The section checks of the validation run in groups, each group's line logged once
// its checks pass.
struct Group {
  std::vector<Check> checks;
  const char* line;
};

constexpr Source in_config = Source::config;
constexpr Source in_reference = Source::reference;

// Sets the read rule that needs a key, so the caller has to supply both the key and what it should
// hold.
Keyword value(const char* name, Source source, const char* section, const char* key, Expected expected) {
  return {name, source, section, Read::value, key, expected};
}

const std::vector<Group>& validation_groups() {
  // Built once, at the first call, and shared by reference afterwards. It holds only literals,
  // enumerators and vectors, no Python objects, so its destruction does not depend on the
  // interpreter. Order matters: the preprocessing group tests time_granularity against the allowed
  // codes before the last group uses it to choose a gap. Each keyword name must equal a parameter
  // name of the registered check, because the call passes them by keyword.
  static const std::vector<Group> groups{
      {{{"check_usecases",
         {value("usecase", in_config, "usecase", "usecase", {Kind::text, "text, the use case of the run"}),
          value("possible_usecases", in_reference, "usecase", "usecase", an_array)}}},
       line_usecase},
      {{{"check_model",
         {value("model_name", in_config, "model", "model_name", {Kind::text, "text, the forecasting model"}),
          value("reference_model_name", in_reference, "model", "model_name", a_text),
          value("apply_reconciler", in_config, "model", "apply_reconciler",
                {Kind::text, "text, the reconciliation method (\"\" for none)"}),
          value("reference_apply_reconciler", in_reference, "model", "apply_reconciler", an_array)}}},
       line_model},
      {{{"check_hyperparameters",
         {{"hyperparameters", in_config, "hyperparameters", Read::keys},
          value("possible_hyperparameters", in_reference, "hyperparameters", "possible_hyperparameters", an_array)}},
        {"check_hyperparameters_value", {{"hyperparameters", in_config, "hyperparameters", Read::table}}}},
       line_hyperparameters},
      {{{"check_missing_data_strategy",
         {value("missing_data_strategy", in_config, "preprocessing", "missing_data_strategy",
                {Kind::strategy, "text, 0 or a table {interpolation = \"<method>\", order = <integer>}"}),
          value("possible_strategies", in_reference, "preprocessing", "missing_data_strategy_strings", an_array),
          value("possible_dictionary_keys", in_reference, "preprocessing", "missing_data_strategy_dict_keys",
                an_array),
          value("possible_interpolation_methods", in_reference, "preprocessing", "allowed_interpolation_methods",
                an_array)}},
        {"check_time_granularity",
         {value("time_granularity", in_config, "preprocessing", "time_granularity",
                {Kind::text, "text, a time granularity code such as \"D\""}),
          value("possible_time_granularities", in_reference, "preprocessing", "time_granularity", an_array)}},
        {"check_preprocessing",
         {value("target_col", in_config, "preprocessing", "target_col", {Kind::text, "text, a column of the bookings"}),
          value("date_col", in_config, "preprocessing", "date_col",
                {Kind::text, "text, the date column of the bookings"})}},
        // The levels that the data preparation aggregates along, and the code columns
        // it turns into names.
        {"check_hierarchy",
         {{"hierarchy", in_config, "hierarchy", Read::levels, nullptr,
           {Kind::text, "text, the booking column of the level"}}}},
        {"check_conversion",
         {{"conversion", in_config, "conversion", Read::text_table, nullptr,
           {Kind::text, "text, the table of vesmira.utility.constants that names the codes"}}},
         "conversion"}},
       line_preprocessing},
      {{{"check_split_forecasting",
         {value("time_granularity", in_config, "preprocessing", "time_granularity", a_text),
          value("validation_obs", in_config, "validation_test_split", "validation_obs",
                {Kind::integer, "an integer number of periods"}),
          value("test_obs", in_config, "validation_test_split", "test_obs",
                {Kind::integer, "an integer number of periods"}),
          value("num_forecast_periods", in_config, "forecasting", "num_forecast_periods",
                {Kind::integer, "an integer number of periods"}),
          value("start_date", in_config, "forecasting", "start_date",
                {Kind::text, "text, a date in quotes such as \"2025-01-01\""})}}},
       line_split},
  };
  return groups;
}

// The value of a check's keyword, read by its rule; `config` names the path of the
// configuration in the refusals.
py::object keyword_value(const Keyword& keyword, const Document& config, const Document& reference) {
  const Document& document = keyword.source == Source::config ? config : reference;
  // The first three rules return at once; the two text table rules leave the switch and share the
  // code below it.
  switch (keyword.read) {
    case Read::value: return value_of(document, keyword.section, keyword.key, keyword.expected);
    case Read::table: return table_of(document, keyword.section);
    // keys() gives a view, but check_hyperparameters declares an exact list, hence the copy.
    case Read::keys: return py::list(table_of(document, keyword.section).attr("keys")());
    case Read::levels:
    case Read::text_table: break;
  }
  py::object table = table_of(document, keyword.section);
  // An empty hierarchy gives nothing to aggregate along and is refused, whereas an empty
  // conversion table passes.
  if (keyword.read == Read::levels && py::len(table) == 0)
    throw bridge::InputTypeError(caller("config_parsing"), fill(msg_no_levels, {document.path}));
  // value_of is called for its tests alone and its result is dropped; an entry that is not text is
  // reported with file, table and key. The temporary string behind c_str() lives until the end of
  // the call, which is long enough.
  for (auto item : py::reinterpret_borrow<py::dict>(table))
    value_of(document, keyword.section, text_of(item.first).c_str(), keyword.expected);
  return table;
}

// Both files hang from the same folder: the configuration lies directly in it and the reference in
// its sub-folder.
void config_parsing(py::module_& m, py::str config_path, py::str config_filename, py::str config_filename_parsing) {
  py::dict config_location, reference_location;
  config_location["config_path"] = config_path;
  config_location["config_file"] = config_filename;
  reference_location["config_path"] = config_path;
  reference_location["config_file"] = config_filename_parsing;
  // Called through the module by keyword, so these two names must match the parameters registered
  // for config_reading.
  py::object documents = m.attr("config_reading")(py::arg("config_dict") = config_location,
                                                  py::arg("config_dict_parsing") = reference_location);
  const auto items = bridge::unpack(documents, 2);
  py::object join = m.attr("os").attr("path").attr("join");
  // The paths are joined a second time for the error messages; they have to follow the same rule
  // as config_reading, or a refusal would point to the wrong file.
  const Document config{items[0], text_of(join(config_path, config_filename))};
  const Document reference{items[1], text_of(join(config_path, reference_folder, config_filename_parsing))};

  // Runs before any section is read, so a misspelt table name is reported as an unknown key and
  // not as a missing table.
  m.attr("config_key_parsing")(py::arg("config_file") = config.values, py::arg("config_file_parsing") = reference.values);
  bridge::log_info(module_name, line_keys);

  // A refusal leaves both loops: the line of its group is not logged and later groups do not run,
  // so the last logged line shows how far the run got.
  for (const Group& group : validation_groups()) {
    for (const Check& check : group.checks) {
      // Skipped before its keywords are read, as table_of would otherwise refuse the absent table.
      if (check.optional_section && !has_table(config, check.optional_section)) continue;
      py::dict keywords;
      // All keywords of a check are read before it is called, so a missing or wrongly typed value
      // is reported ahead of any rule of the check itself.
      for (const Keyword& keyword : check.keywords)
        keywords[keyword.name] = keyword_value(keyword, config, reference);
      // The call passes through the registered Python function, so its own argument tests apply
      // again on top of those of value_of.
      m.attr(check.name)(**keywords);
    }
    bridge::log_info(module_name, group.line);
  }
}

}  // namespace

PYBIND11_MODULE(settings_rules, m) {
  auto typing = py::module_::import("typing");
  for (const char* name : {"Dict", "Any", "List", "Tuple", "Union"}) m.attr(name) = typing.attr(name);
  m.attr("tomli") = py::module_::import("tomli");
  // os and pd are more than re-exports: the path joins and the start date check fetch them from
  // the module at call time.
  m.attr("os") = py::module_::import("os");
  m.attr("pd") = py::module_::import("pandas");
  bridge::import_names(m, "vesmira.utility.exceptions", {"InputTypeError"});
  // The check helpers look these names up when they run, so removing one would not fail at import
  // but at the first check that needs it.
  bridge::import_names(m, "vesmira.utility.guard_rules",
                       {"check_not_in_iterable", "check_not_isinstance", "check_datatype_convertible"});
  bridge::import_names(m, "vesmira.utility.resources", {"get_module_and_function", "log_exception", "logger"});

  bridge::ModuleBuilder module(m);
  module.function({.name = "get_configuration",
                   .doc = "Reads the whole TOML file `config_file` of the folder `config_path`.\n\nReturns the "
                          "document as a dict of sections.",
                   .params = {arg("config_path", "str", Exact::text), arg("config_file", "str", Exact::text)},
                   .returns = "Dict[str, Any]"},
                  get_configuration);

  // The parameter names are used as keywords by config_parsing; renaming one here means changing
  // that call as well.
  module.function({.name = "config_reading",
                   .doc = "Reads the configuration file and its reference file.\n\nconfig_dict and "
                          "config_dict_parsing: each {\"config_path\": folder, \"config_file\": name}. Returns the "
                          "pair (configuration, reference).",
                   .params = {arg("config_dict", "Dict[str, str]", Exact::mapping),
                              arg("config_dict_parsing", "Dict[str, str]", Exact::mapping)},
                   .returns = "Tuple[dict, dict]"},
                  config_reading);

  module.function({.name = "config_key_parsing",
                   .doc = "Checks that every top-level key of the configuration `config_file` is a key of the "
                          "reference `config_file_parsing`.\n\nReturns None; raises InputTypeError for the first "
                          "unknown key.",
                   .params = {arg("config_file", "Dict[str, Any]", Exact::mapping),
                              arg("config_file_parsing", "Dict[str, Any]", Exact::mapping)}},
                  config_key_parsing);

  module.function({.name = "check_usecases",
                   .doc = "Checks that `usecase` is one of `possible_usecases`. Returns None; raises "
                          "InputTypeError otherwise.",
                   .params = {arg("usecase", "str", Exact::text),
                              arg("possible_usecases", "List[str]", Exact::list)}},
                  check_usecases);

  module.function({.name = "check_model",
                   .doc = "Checks the model name against the reference model name and `apply_reconciler` against "
                          "its allowed values.\n\nReturns None; raises InputTypeError at the first mismatch.",
                   .params = {arg("model_name", "str", Exact::text), arg("reference_model_name", "str", Exact::text),
                              arg("apply_reconciler", "str", Exact::text),
                              arg("reference_apply_reconciler", "List[str]", Exact::list)}},
                  check_model);

  module.function({.name = "check_hyperparameters",
                   .doc = "Checks that every name of `hyperparameters` is one of `possible_hyperparameters`.\n\n"
                          "Returns None; raises InputTypeError for the first unknown name.",
                   .params = {arg("hyperparameters", "List[str]", Exact::list),
                              arg("possible_hyperparameters", "List[str]", Exact::list)}},
                  check_hyperparameters);

  // The only check body with arguments that takes neither the module nor a reference list: its
  // rules come from the grid code.
  module.function({.name = "check_hyperparameters_value",
                   .doc = "Checks the values of the hyperparameter grid: each entry a list of texts or a table of "
                          "numbers.\n\nReturns None; raises InputTypeError at the first value of another kind.",
                   .params = {arg("hyperparameters", "Dict[str, Union[List[str], Dict[str, Union[int, float]]]]",
                                  Exact::mapping)}},
                  check_hyperparameters_value);

  module.function({.name = "check_missing_data_strategy",
                   .doc = "Checks the missing-data strategy: one of `possible_strategies`, the integer 0, or a "
                          "table {\"interpolation\": one of `possible_interpolation_methods`, \"order\": int} with "
                          "the keys of `possible_dictionary_keys`.\n\nReturns None; raises InputTypeError at the "
                          "first problem.",
                   .params = {arg("missing_data_strategy", "Union[str, int, dict]"),
                              arg("possible_strategies", "List[str]", Exact::list),
                              arg("possible_dictionary_keys", "List[str]", Exact::list),
                              arg("possible_interpolation_methods", "List[str]", Exact::list)}},
                  check_missing_data_strategy);

  module.function({.name = "check_time_granularity",
                   .doc = "Checks that `time_granularity` is one of `possible_time_granularities`. Returns None; "
                          "raises InputTypeError otherwise.",
                   .params = {arg("time_granularity", "str", Exact::text),
                              arg("possible_time_granularities", "List[str]", Exact::list)}},
                  check_time_granularity);

  // The body is empty because the parameter declarations do all the checking. In a validation run,
  // value_of has already required both keys to be present and to hold text.
  module.function({.name = "check_preprocessing",
                   .doc = "Checks the target and date column names of the preprocessing table. Returns None; "
                          "raises InputTypeError for a value that is not a str.",
                   .params = {arg("target_col", "str", Exact::text), arg("date_col", "str", Exact::text)}},
                  [](py::str, py::str) {});

  // The three sizes have the same type, so their order here must match that of
  // check_split_forecasting; a swap would still compile and compare the wrong sizes.
  module.function({.name = "check_split_forecasting",
                   .doc = "Checks that the split and the forecast horizon fit together: `start_date` a date text, "
                          "`validation_obs`, `test_obs` and `num_forecast_periods` above 0, and the validation "
                          "part larger than the test part and the horizon by the gap of `time_granularity`.\n\n"
                          "Returns None; raises InputTypeError at the first rule that fails.",
                   .params = {arg("time_granularity", "str", Exact::text),
                              arg("validation_obs", "int", Exact::integer), arg("test_obs", "int", Exact::integer),
                              arg("num_forecast_periods", "int", Exact::integer),
                              arg("start_date", "str", Exact::text)}},
                  check_split_forecasting);

  // The lambda adds the name under which check_text_values reports a refusal, here and for
  // check_conversion. Called directly, this check accepts an empty dict; the demand for at least
  // one level belongs to the validation run.
  module.function({.name = "check_hierarchy",
                   .doc = "Checks a hierarchy table: a dict of level names to column names, all texts. Returns "
                          "None; raises InputTypeError otherwise.",
                   .params = {arg("hierarchy", "Dict[str, str]", Exact::mapping)}},
                  [](py::module_& m, py::dict hierarchy) { check_text_values(m, hierarchy, "check_hierarchy"); });

  module.function({.name = "check_conversion",
                   .doc = "Checks a conversion table: a dict of column names to type names, all texts. Returns "
                          "None; raises InputTypeError otherwise.",
                   .params = {arg("conversion", "Dict[str, str]", Exact::mapping)}},
                  [](py::module_& m, py::dict conversion) { check_text_values(m, conversion, "check_conversion"); });

  // The only function registered as guarded. The others let their errors reach the caller, so a
  // single check can be called from Python and its exception caught.
  module.guarded_function(
      {.name = "config_parsing",
       .doc = "Validates a run's configuration against its reference file.\n\nconfig_path: the configuration "
              "folder; config_filename: the configuration file in it; config_filename_parsing: the reference "
              "file in its sub-folder \"config_check\". Returns None. Guarded: a failed check is logged and "
              "ends the process with exit status 1.",
       .params = {arg("config_path", "str", Exact::text), arg("config_filename", "str", Exact::text),
                  arg("config_filename_parsing", "str", Exact::text)}},
      config_parsing);
}
