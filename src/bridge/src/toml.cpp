// Reading a whole TOML document from a folder (toml.hpp).
#include "bridge/toml.hpp"

#include <string>

#include "bridge/errors.hpp"
#include "bridge/values.hpp"
#include "vesmira/core/toml_bounds.hpp"

namespace bridge {
namespace {

constexpr const char* msg_no_file = "File {} not found in {} please double check that the filename is correct.";

}  // namespace

py::object read_toml_document(py::module_& module, py::handle folder, py::handle file) {
  py::object os = module.attr("os");
  if (!os.attr("listdir")(folder).contains(file))
    raise_exception(fill(msg_no_file, {text_of(file), text_of(folder)}));
  py::object path = os.attr("path").attr("join")(folder, file);
  py::object handle = py::module_::import("builtins").attr("open")(path, "rb");
  py::object content;
  try {
    content = handle.attr("read")();
  } catch (py::error_already_set& failed) {
    try {
      handle.attr("close")();
    } catch (py::error_already_set& closing) {
      reraise_with_context(closing, failed);
    }
    throw;
  }
  handle.attr("close")();
  // What the reader would take unbounded time, memory or stack for is refused
  // first, as a decode error naming the file.
  py::object tomli = module.attr("tomli");
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(content.ptr(), &bytes, &size) != 0) throw py::error_already_set();
  if (const auto excess = vesmira::core::toml_bounds::first_excess({bytes, static_cast<std::size_t>(size)})) {
    PyErr_SetObject(tomli.attr("TOMLDecodeError").ptr(),
                    py::str("{}: {} (at line {})").format(path, excess->what, excess->line).ptr());
    throw py::error_already_set();
  }
  return tomli.attr("load")(py::module_::import("io").attr("BytesIO")(content));
}

}  // namespace bridge
