// The exception guard of public entry points, made here once for every module:
// `vesmira.utility.resources` publishes it as `log_exception`.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

// The module that publishes the guard, which its functions name as their own.
constexpr const char* guard_module = "vesmira.utility.resources";
constexpr const char* guard_message = "There was an Error in {} -> {}";

// One guarded call: the wrapped object's result, or the logged failure and the
// interpreter's exit request.
py::object guarded_call(const py::object& func, const py::object& logger, const py::tuple& args,
                        const py::dict& kwargs) {
  try {
    return func(*args, **kwargs);
  } catch (py::error_already_set& caught) {
    try {
      const std::string message = fill(guard_message, {text_of(func.attr("__name__")), format_exception(caught)});
      if (truth(logger)) logger.attr("error")(py::arg("message") = message);
      // A failed process must not report success.
      py::module_::import("sys").attr("exit")(1);
    } catch (py::error_already_set& handling) {
      reraise_with_context(handling, caught);
    }
    return py::none();  // only when sys.exit was replaced by something that returns
  }
}

py::object make_decorator(py::object logger) {
  return make_function(
      {.name = "decorator",
       .qualname = "log_exception.<locals>.decorator",
       .module = guard_module,
       .params = {arg("func")}},
      [logger](py::object func) {
        return make_function(
            {.name = "wrapper",
             .qualname = "log_exception.<locals>.decorator.<locals>.wrapper",
             .module = guard_module,
             .params = {var_args(), var_kwargs()}},
            [func, logger](py::tuple args, py::dict kwargs) { return guarded_call(func, logger, args, kwargs); });
      });
}

py::object make_guard() {
  return make_function(
      {.name = "log_exception",
       .module = guard_module,
       .doc = "The exception guard: log_exception(logger)(target) wraps a function, method or class.\n\nA "
              "call through the wrapper returns what the target returns; when the target raises, the wrapper "
              "logs \"There was an Error in <name> -> <traceback>\" at error level (when the logger is true) "
              "and ends the process with exit status 1. A guarded class is guarded while it is constructed "
              "only.",
       .params = {arg("logger", py::none(), "Type[AWSLoggingHandler]")}},
      make_decorator);
}

}  // namespace

// Never freed: the handle must not be released after the interpreter has gone.
py::object log_exception() {
  static const py::object* guard = new py::object(make_guard());
  return *guard;
}

}  // namespace bridge
