// Deprecated file logger (since 0.2.0 the base library's logger takes its place):
// routes records to the facility's named loggers "logger" and "important_logger"
// and gives them a console output and two daily log files.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/classes.hpp"
#include "bridge/values.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::Exact;

namespace {

// Builds a Python Logger class when the module is imported and publishes it with one ready
// instance. The constructor looks up two named loggers and stores the layout and the level;
// initialize_logger then applies the level and attaches the handlers, so it has to run before
// records reach the console output or files set up here. Each record operation forwards its
// message to "logger" and, depending on the operation or its `important` argument, to
// "important_logger" as well. The logging module keeps one logger per name, so instances share
// both loggers, their level and their handlers.
constexpr const char* module_name = "vesmira.utility.run_journal";
constexpr const char* default_layout = "%(asctime)s | %(levelname)s | %(message)s";

constexpr const char* init_doc = R"(Logger initialization, sets default logging format and log level

Parameters
----------
format : str, optional
    layout of a log line, by default "%(asctime)s | %(levelname)s | %(message)s"
level : int, optional
    lowest level that is logged, by default INFO
)";

constexpr const char* record_params_doc = R"(
Parameters
----------
msg : str
    message of the log line
extra : Dict, optional
    layout fields that the message lacks, by default None
)";

constexpr const char* important_doc = R"(important : bool, optional
    whether the record is also written to the main log file, by default False
)";

constexpr const char* initialize_doc = R"(Attaches the console output and the daily log files to the named loggers

Parameters
----------
log_path : str
    folder of the log files, created when missing
name : str
    name of the log, first part of the log files' names
)";

// The order must match the parameters of the method bodies: self, msg, extra and, for `info`
// alone, important.
std::vector<bridge::Param> record_params(bool with_important) {
  std::vector<bridge::Param> params{arg("self"), arg("msg", "str", Exact::text),
                                    arg("extra", py::none(), "Dict", Exact::mapping)};
  if (with_important) params.push_back(arg("important", py::bool_(false), "bool"));
  return params;
}

void hand_over(const py::object& self, const char* named_logger, const char* level, const py::str& msg,
               const py::object& extra) {
  // The logger is fetched from the instance on each call, so one assigned to the attribute later
  // is used. No formatting arguments are passed, so a percent sign in msg stays as written. The
  // keys of `extra` become attributes of the log record; logging raises KeyError for one that
  // clashes with its own, such as "message".
  self.attr(named_logger).attr(level)(msg, py::arg("extra") = extra);
}

// A record operation that hands its record to "logger" and, when `to_important`, to
// "important_logger" too.
void add_record_operation(bridge::ClassBuilder& cls, const char* name, const char* summary,
                          bool to_important) {
  // `name` serves twice, as the name of the new method and as the logging method that it calls, so
  // it must be a method of logging's loggers. The body captures the bare pointer, which therefore
  // has to outlive the class; the string literals passed below do.
  cls.method({.name = name, .doc = std::string(summary) + "\n" + record_params_doc,
              .params = record_params(false)},
             [name, to_important](py::object self, py::str msg, py::object extra) {
               hand_over(self, "logger", name, msg, extra);
               if (to_important) hand_over(self, "important_logger", name, msg, extra);
             });
}

// The last component of a handler's file path; empty for handlers without a file.
std::string file_name_of(py::handle handler) {
  // File handlers of the logging module carry baseFilename; a plain stream handler, such as the
  // console output, does not.
  if (!py::hasattr(handler, "baseFilename")) return {};
  // Splitting "/logs/run.log" gives ("/logs", "run.log"), and item 1 is the file name.
  py::object parts = py::module_::import("os").attr("path").attr("split")(handler.attr("baseFilename"));
  return py::str(parts[py::int_(1)]).cast<std::string>();
}

// Only the last path component is compared, so a handler that writes a file of the same name in
// another folder counts as a match.
bool has_file_handler(py::handle named_logger, const std::string& file_name) {
  for (py::handle handler : named_logger.attr("handlers"))
    if (auto name = file_name_of(handler); !name.empty() && name == file_name) return true;
  return false;
}

// A repeated call with the same name on the same day builds new handlers on the instance but
// attaches none of them, because the file names already match.
void initialize_logger(py::object self, py::str folder, py::str log_name) {
  auto logging = py::module_::import("logging");
  auto os = py::module_::import("os");
  const std::string name = log_name.cast<std::string>();

  self.attr("name") = log_name;
  self.attr("logging_folder") = folder;
  // The layout is read from the instance at this moment; a later change of `format` does not reach
  // the formatters already built.
  self.attr("console_formatter") = logging.attr("Formatter")(self.attr("format"));
  self.attr("console_logger") = logging.attr("StreamHandler")(py::module_::import("sys").attr("stdout"));
  self.attr("console_logger").attr("setFormatter")(self.attr("console_formatter"));
  // The level sits on the loggers, not on the handlers, so a lower record is dropped before any
  // handler sees it. Until this point the level given to the constructor is only stored.
  self.attr("logger").attr("setLevel")(self.attr("level"));
  self.attr("important_logger").attr("setLevel")(self.attr("level"));
  self.attr("file_formatter") = logging.attr("Formatter")(self.attr("format"));
  // Must come before the FileHandler calls, which open their files at once and fail without the
  // folder. makedirs also creates missing parent folders.
  if (!os.attr("path").attr("exists")(folder).cast<bool>()) os.attr("makedirs")(folder);

  // Taken once per call, from local time: a process that runs past midnight keeps writing to the
  // files of the day it started. For the name "run" the files are run_verbose_<yyyymmdd>.log and
  // run_<yyyymmdd>.log.
  const std::string stamp =
      py::module_::import("time").attr("strftime")("%Y%m%d").cast<std::string>();
  const std::string verbose_file = name + "_verbose_" + stamp + ".log";
  const std::string important_file = name + "_" + stamp + ".log";
  auto join = os.attr("path").attr("join");
  self.attr("file_logger") = logging.attr("FileHandler")(join(folder, verbose_file));
  self.attr("file_logger").attr("setFormatter")(self.attr("file_formatter"));
  self.attr("important_file_logger") = logging.attr("FileHandler")(join(folder, important_file));
  self.attr("important_file_logger").attr("setFormatter")(self.attr("file_formatter"));

  // One test covers both handlers: the console output is attached together with the verbose file
  // or not at all.
  if (!has_file_handler(self.attr("logger"), verbose_file)) {
    self.attr("logger").attr("addHandler")(self.attr("console_logger"));
    self.attr("logger").attr("addHandler")(self.attr("file_logger"));
  }
  // This logger gets no console output, so a record sent to both loggers appears on the console
  // once, through "logger".
  if (!has_file_handler(self.attr("important_logger"), important_file))
    self.attr("important_logger").attr("addHandler")(self.attr("important_file_logger"));
}

constexpr const char* class_doc =
    ".. deprecated:: 0.2.0\n"
    "    Deprecated since version 0.2.0 in favor of using the library orbelan.\n"
    "\n"
    "    Logger class used to manage the log routing and writes logs on different files.\n";

py::object build_logger_class() {
  auto logging = py::module_::import("logging");
  // The base is whatever class logging has registered when this module is imported; a class
  // registered later has no effect.
  bridge::ClassBuilder cls(module_name, "Logger", py::make_tuple(logging.attr("getLoggerClass")()));
  cls.doc(class_doc);
  cls.method({.name = "__init__",
              .doc = init_doc,
              .params = {arg("self"), arg("format", py::str(default_layout), "str", Exact::text),
                         arg("level", logging.attr("INFO"), "int", Exact::integer)}},
             [](py::object self, py::str format, py::int_ level) {
               auto logging = py::module_::import("logging");
               // getLogger returns the existing object for a known name, so a second instance gets
               // the handlers attached through the first.
               self.attr("logger") = logging.attr("getLogger")("logger");
               self.attr("important_logger") = logging.attr("getLogger")("important_logger");
               self.attr("format") = format;
               self.attr("level") = level;
               self.attr("name") = py::none();
               self.attr("log_path") = py::none();
             });
  cls.method({.name = "initialize_logger",
              .doc = initialize_doc,
              .params = {arg("self"), arg("log_path", "str", Exact::text), arg("name", "str", Exact::text)}},
             initialize_logger);
  cls.method({.name = "info",
              .doc = std::string("Generates a INFO log level row\n") + record_params_doc + important_doc,
              .params = record_params(true)},
             [](py::object self, py::str msg, py::object extra, py::object important) {
               hand_over(self, "logger", "info", msg, extra);
               // The record has already gone to "logger"; the flag only adds the second
               // destination. Any Python object is accepted and judged by its truth value.
               if (bridge::truth(important)) hand_over(self, "important_logger", "info", msg, extra);
             });
  add_record_operation(cls, "error", "Generates an ERROR log level row", true);
  // logging's own `exception` records at ERROR level and appends the traceback of the error being
  // handled, so it belongs inside an except block.
  add_record_operation(cls, "exception", "Generates an EXCEPTION log level row", true);
  // Warnings and debug records go to "logger" alone and thus miss the main log file.
  add_record_operation(cls, "warning", "Generates a WARNING log level row", false);
  add_record_operation(cls, "debug", "Generates a DEBUG log level row", false);
  return cls.build();
}

}  // namespace

PYBIND11_MODULE(run_journal, m) {
  m.attr("sys") = py::module_::import("sys");
  m.attr("os") = py::module_::import("os");
  m.attr("time") = py::module_::import("time");
  m.attr("logging") = py::module_::import("logging");
  m.attr("Dict") = py::module_::import("typing").attr("Dict");
  m.attr("Logger") = build_logger_class();
  // Importing the module creates this instance with the default layout and INFO, but opens no
  // file; that waits for initialize_logger.
  m.attr("logger") = m.attr("Logger")();
}
