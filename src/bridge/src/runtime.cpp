// Imports, guards, caller names, calls and logging of the modules (runtime.hpp).
#include "bridge/runtime.hpp"

#include <pybind11/eval.h>

#include "bridge/values.hpp"

namespace bridge {
namespace {

constexpr const char* msg_cannot_import = "cannot import name '{}' from '{}'";
// The docstrings of guarded stand-ins: a class's own, then its call (and its
// constructor's); a function's call, then its own.
constexpr const char* doc_class = "{}\n\nBuilt as {}.";
constexpr const char* doc_class_init = "{}\n\nBuilt as {}. {}";
constexpr const char* doc_function = "Called as {}.\n\n{}";

void log_at(std::string_view module_name, const char* level, const std::string& message) {
  module_global(module_name, "logger").attr(level)(py::arg("message") = message);
}

// The one Python statement of the package: the call with two spread mappings, whose
// rules and messages belong to the interpreter. Never freed: the handle must not be
// released after the interpreter has gone.
const py::object& keyword_call() {
  static const py::object* call = [] {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    return new py::object(py::eval("lambda target, keywords, more: target(**keywords, **more)", scope));
  }();
  return *call;
}

}  // namespace

py::object call_with_keywords(const py::object& target, const py::handle& keywords, const py::handle& more) {
  return keyword_call()(target, keywords, more);
}

py::object module_global(std::string_view module_name, const char* name) {
  py::object modules = py::module_::import("sys").attr("modules");
  return modules[py::str(module_name.data(), module_name.size())].attr(name);
}

std::string caller_name(std::string_view module, std::string_view function) {
  std::string name;
  name.reserve(module.size() + function.size() + 1);
  name.append(module).append(".").append(function);
  return name;
}

py::object pandas() { return py::module_::import("pandas"); }
py::object numpy() { return py::module_::import("numpy"); }

void import_names(py::module_& module, const char* from, const std::vector<const char*>& names) {
  auto source = py::module_::import(from);
  for (const char* name : names) {
    if (!py::hasattr(source, name))
      throw py::import_error(fill(msg_cannot_import, {name, from}));
    module.attr(name) = source.attr(name);
  }
}

py::object guarded(py::module_& module, py::object target) {
  return module.attr("log_exception")(module.attr("logger"))(target);
}

void log_info(std::string_view module_name, const std::string& message) {
  log_at(module_name, "info", message);
}

void log_warning(std::string_view module_name, const std::string& message) {
  log_at(module_name, "warning", message);
}

py::object published_guard(py::module_& module, py::object target) {
  py::object stand_in = guarded(module, target);
  const bool is_class = PyType_Check(target.ptr());
  auto inspect = py::module_::import("inspect");
  py::object signature = inspect.attr("signature")(target);
  // A class is called for its instance, whatever its constructor declares.
  if (is_class)
    signature = signature.attr("replace")(py::arg("return_annotation") = inspect.attr("Signature").attr("empty"));
  const std::string call = text_of(target.attr("__name__")) + text_of(signature);
  std::string doc = text_of(target.attr("__doc__"));
  if (is_class) {
    py::object init_doc = target.attr("__init__").attr("__doc__");
    if (init_doc.is_none())
      doc = fill(doc_class, {doc, call});
    else
      doc = fill(doc_class_init, {doc, call, text_of(init_doc)});
  } else {
    doc = fill(doc_function, {call, doc});
  }
  stand_in.attr("__doc__") = doc;
  return stand_in;
}

}  // namespace bridge
