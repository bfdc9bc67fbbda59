// The process-wide logger of the base library: records go to the standard
// logging facility, laid out as time, level and message on standard error.
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace {

constexpr const char* facility_name = "orbelan";
constexpr const char* record_layout = "%(asctime)s | %(levelname)s | %(message)s";

class AWSLoggingHandler {
 public:
  AWSLoggingHandler() {
    auto logging = py::module_::import("logging");
    logger_ = logging.attr("getLogger")(facility_name);
    if (py::len(logger_.attr("handlers")) == 0) {
      py::object handler = logging.attr("StreamHandler")(py::module_::import("sys").attr("stderr"));
      handler.attr("setFormatter")(logging.attr("Formatter")(record_layout));
      logger_.attr("addHandler")(handler);
      logger_.attr("setLevel")(logging.attr("INFO"));
      logger_.attr("propagate") = false;
    }
  }

  void info(const std::string& message) const { log("info", message); }
  void warning(const std::string& message) const { log("warning", message); }
  void error(const std::string& message) const { log("error", message); }

 private:
  // The message goes through as a literal, never as a %-format.
  void log(const char* level, const std::string& message) const { logger_.attr(level)("%s", message); }

  py::object logger_;
};

}  // namespace

PYBIND11_MODULE(global_var_logger, m) {
  m.doc() = "Process-wide logger shared by the package.";
  py::class_<AWSLoggingHandler>(m, "AWSLoggingHandler")
      .def(py::init<>())
      .def("info", &AWSLoggingHandler::info, py::kw_only(), py::arg("message"))
      .def("warning", &AWSLoggingHandler::warning, py::kw_only(), py::arg("message"))
      .def("error", &AWSLoggingHandler::error, py::kw_only(), py::arg("message"));
  m.attr("logger") = py::cast(AWSLoggingHandler());
}
