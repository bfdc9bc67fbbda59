// Runtime support: the shared logger, the TOML section reader, the exception
// guard and the caller name. The logger and the guard are the bridge's
// (bridge/runtime.hpp), one for the package; this module publishes them.
#include <pybind11/pybind11.h>

#include <string>

#include "bridge/errors.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "bridge/toml.hpp"

namespace py = pybind11;
using bridge::arg;
using bridge::text_of;
using bridge::Exact;

namespace {

// Hands Python callers one table of a TOML document and the name of the function they are in. The
// section reader asks the bridge for the whole document, then tests that the key exists and that
// it holds a table, so each refusal has its own message. The caller name comes from the
// interpreter's current frame and from the `inspect` attribute that the module sets at import.
constexpr const char* msg_no_section = "System {} not found in .conf file";
constexpr const char* msg_not_table = "Expected a dict for section '{}', found {}";

py::object get_configuration(py::module_& m, std::string name, py::str config_path, py::str config_file) {
  py::object document = bridge::read_toml_document(m, config_path, config_file);
  // Tested before the lookup, so that a missing section gives this message instead of a bare
  // KeyError.
  if (!document.contains(name)) bridge::raise_exception(bridge::fill(msg_no_section, {name}));
  py::object section = document[py::str(name)];
  // A top-level key can also hold a plain value: `name = 3` passes the test above but is refused
  // here.
  if (!PyDict_Check(section.ptr()))
    throw py::type_error(bridge::fill(msg_not_table, {name, bridge::type_name(section)}));
  return section;
}

py::object module_and_function(py::module_& m) {
  // Native functions run without a frame of their own: the innermost frame is
  // the interpreted code that called this function.
  py::object frame = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
  // PyEval_GetFrame returns a borrowed reference, hence the borrow above, and null when no Python
  // code is running. None takes its place so that the calls below receive a real object.
  if (!frame) frame = py::none();
  py::object module = m.attr("inspect").attr("getmodule")(frame);
  // inspect.getmodule gives None when it finds no module, and None has no __name__: this is where
  // the documented AttributeError arises.
  std::string module_text = text_of(module.attr("__name__"));
  // co_name holds no class name: a method `run` of a class in module p.q gives "p.q.run".
  return py::str(module_text + "." + text_of(frame.attr("f_code").attr("co_name")));
}

}  // namespace

PYBIND11_MODULE(resources, m) {
  m.attr("os") = py::module_::import("os");
  m.attr("sys") = py::module_::import("sys");
  auto typing = py::module_::import("typing");
  for (const char* name : {"Any", "Dict", "Type"}) m.attr(name) = typing.attr(name);
  m.attr("inspect") = py::module_::import("inspect");
  m.attr("tomli") = py::module_::import("tomli");
  m.attr("traceback") = py::module_::import("traceback");
  auto base_logger = py::module_::import("orbelan.configuration.global_var_logger");
  // The same logger object as the base library's, so a level or handler set on it here takes
  // effect there too.
  m.attr("logger") = base_logger.attr("logger");
  m.attr("AWSLoggingHandler") = base_logger.attr("AWSLoggingHandler");

  bridge::ModuleBuilder module(m);
  module.function(
      {.name = "get_configuration",
       .doc = "Reads one section of a TOML file.\n\nname: the section (top-level key); config_path: the "
              "folder; config_file: the file's name in it.\nReturns the section as a dict. Raises TypeError "
              "for an argument that is not exactly a str or a section that is not a table, Exception \"System "
              "<name> not found in .conf file\" for a missing section, and the reader's errors for a missing "
              "or malformed file.",
       .params = {arg("name", "str", Exact::text), arg("config_path", "str", Exact::text),
                  arg("config_file", "str", Exact::text)},
       .returns = "Dict[str, Any]"},
      get_configuration);

  // settings_rules imports this by name, as it does `logger` and get_module_and_function.
  m.attr("log_exception") = bridge::log_exception();

  module.function(
      {.name = "get_module_and_function",
       .doc = "The caller name: the dotted module name and the bare name of the calling function, joined by "
              "\".\".\n\nRaises AttributeError when the caller belongs to no module (code typed "
              "interactively).",
       .returns = "str"},
      module_and_function);
}
