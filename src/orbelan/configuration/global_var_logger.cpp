// The process-wide logger of the base library: records go to the standard
// logging facility, laid out as time, level and message on standard error. The
// logger and its type are the bridge's (bridge/runtime.hpp), one for the package;
// this module publishes them.
#include <pybind11/pybind11.h>

#include "bridge/runtime.hpp"

namespace py = pybind11;

PYBIND11_MODULE(global_var_logger, m) {
  m.doc() = "Process-wide logger shared by the package.";
  m.attr("AWSLoggingHandler") = bridge::logger_type();
  m.attr("logger") = bridge::shared_logger();
}
