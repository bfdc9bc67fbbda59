#pragma once
// What every module of the package takes from the runtime support: the shared
// logger, the exception guard and caller names.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// The shared logger and its type `AWSLoggingHandler`, made here once, on first use
// (making the logger attaches standard error to the "orbelan" logging facility):
// `orbelan.configuration.global_var_logger` publishes both, and
// `vesmira.utility.resources` the logger again.
BRIDGE_API py::object logger_type();
BRIDGE_API py::object shared_logger();

// The exception guard `log_exception`, made here once; `vesmira.utility.resources`
// publishes it. log_exception(logger)(target) returns the guard's wrapper of `target`.
BRIDGE_API py::object log_exception();

// "<module>.<function>", the caller name that native callers hand to the checks.
BRIDGE_API std::string caller_name(std::string_view module, std::string_view function);

// The pandas and numpy modules.
BRIDGE_API py::object pandas();
BRIDGE_API py::object numpy();

// Binds `names` of the module `from` into `module`, as `from <from> import <names>`
// would: a missing name is an import error and nothing further is bound.
BRIDGE_API void import_names(py::module_& module, const char* from, const std::vector<const char*>& names);

// Applies the `log_exception(logger)` that `module` holds to `target`, through the
// interpreter, and returns the guard that stands in its place.
BRIDGE_API py::object guarded(py::module_& module, py::object target);

// The guarded stand-in of a class or function built here, as the module publishes it:
// the guard copies nothing of what it wraps, so the module gives the stand-in a
// docstring of its own, made of the target's (and its constructor's) with the
// arguments it takes.
BRIDGE_API py::object published_guard(py::module_& module, py::object target);

// `target(**keywords, **more)`, made by the interpreter itself: any mapping is spread,
// and a mapping that is none, a key that is not text or a name in both raises the
// interpreter's own type error, before any call is made.
BRIDGE_API py::object call_with_keywords(const py::object& target, const py::handle& keywords,
                                         const py::handle& more = py::dict());

// The global `name` of the loaded module `module_name` at the time of the call, as
// a function of that module finds its globals.
BRIDGE_API py::object module_global(std::string_view module_name, const char* name);

// Logs through the logger that `module_name` holds at the time of the call.
BRIDGE_API void log_info(std::string_view module_name, const std::string& message);
BRIDGE_API void log_warning(std::string_view module_name, const std::string& message);

}  // namespace bridge
