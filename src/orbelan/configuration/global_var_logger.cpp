// The process-wide logger of the base library: records go to the standard
// logging facility, laid out as time, level and message on standard error.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/classes.hpp"
#include "bridge/function.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

constexpr const char* module_name = "orbelan.configuration.global_var_logger";
constexpr const char* facility_name = "orbelan";
constexpr const char* record_layout = "%(asctime)s | %(levelname)s | %(message)s";
constexpr const char* facility_attribute = "_facility";

py::object construct(const bridge::Arguments& a) {
  auto logging = py::module_::import("logging");
  py::object facility = logging.attr("getLogger")(facility_name);
  if (py::len(facility.attr("handlers")) == 0) {
    py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
    handler.attr("setFormatter")(logging.attr("Formatter")(record_layout));
    facility.attr("addHandler")(handler);
    facility.attr("setLevel")(logging.attr("INFO"));
    facility.attr("propagate") = false;
  }
  a["self"].attr(facility_attribute) = facility;
  return py::none();
}

// One record operation; the message goes through as a literal, never as a %-format.
void add_level(bridge::ClassBuilder& cls, const char* level, const char* doc) {
  cls.method({.name = level,
              .doc = doc,
              .params = {arg("self"), bridge::keyword_only(arg("message", "str", Exact::text))},
              .returns = "None"},
             [level](const bridge::Arguments& a) {
               a["self"].attr(facility_attribute).attr(level)("%s", a["message"]);
               return py::none();
             });
}

}  // namespace

PYBIND11_MODULE(global_var_logger, m) {
  m.doc() = "Process-wide logger shared by the package.";
  bridge::ClassBuilder cls(module_name, "AWSLoggingHandler");
  cls.doc("The process-wide logger: records go to standard error as time, level and message.");
  cls.method({.name = "__init__", .doc = "Attaches standard error to the \"orbelan\" logging facility once, at info level.",
              .params = {arg("self")}, .returns = "None"},
             construct);
  add_level(cls, "info", "Logs `message` at info level.");
  add_level(cls, "warning", "Logs `message` at warning level.");
  add_level(cls, "error", "Logs `message` at error level.");
  py::object type = cls.build();
  m.attr("AWSLoggingHandler") = type;
  m.attr("logger") = type();
}
