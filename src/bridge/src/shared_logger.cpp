// The process-wide logger of the base library, made here once for every module:
// records go to the standard logging facility, laid out as time, level and message
// on standard error. `orbelan.configuration.global_var_logger` publishes it.
#include <pybind11/pybind11.h>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"

namespace bridge {
namespace {

// The module that publishes the logger, which its type names as its own.
constexpr const char* logger_module = "orbelan.configuration.global_var_logger";
constexpr const char* facility_name = "orbelan";
constexpr const char* record_layout = "%(asctime)s | %(levelname)s | %(message)s";
constexpr const char* facility_attribute = "_facility";

void construct(py::object self) {
  auto logging = py::module_::import("logging");
  py::object facility = logging.attr("getLogger")(facility_name);
  if (py::len(facility.attr("handlers")) == 0) {
    py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
    handler.attr("setFormatter")(logging.attr("Formatter")(record_layout));
    facility.attr("addHandler")(handler);
    facility.attr("setLevel")(logging.attr("INFO"));
    facility.attr("propagate") = false;
  }
  self.attr(facility_attribute) = facility;
}

// One record operation; the message goes through as a literal, never as a %-format.
void add_level(ClassBuilder& cls, const char* level, const char* doc) {
  cls.method({.name = level,
              .doc = doc,
              .params = {arg("self"), keyword_only(arg("message", "str", Exact::text))},
              .returns = "None"},
             [level](py::object self, py::str message) {
               self.attr(facility_attribute).attr(level)("%s", message);
             });
}

py::object make_type() {
  ClassBuilder cls(logger_module, "AWSLoggingHandler");
  cls.doc("The process-wide logger: records go to standard error as time, level and message.");
  cls.method({.name = "__init__", .doc = "Attaches standard error to the \"orbelan\" logging facility once, at info level.",
              .params = {arg("self")}, .returns = "None"},
             construct);
  add_level(cls, "info", "Logs `message` at info level.");
  add_level(cls, "warning", "Logs `message` at warning level.");
  add_level(cls, "error", "Logs `message` at error level.");
  return cls.build();
}

}  // namespace

// Never freed: the handles must not be released after the interpreter has gone.
py::object logger_type() {
  static const py::object* type = new py::object(make_type());
  return *type;
}

py::object shared_logger() {
  static const py::object* logger = new py::object(logger_type()());
  return *logger;
}

}  // namespace bridge
