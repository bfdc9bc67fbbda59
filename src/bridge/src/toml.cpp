#include "bridge/toml.hpp"

#include "bridge/errors.hpp"
#include "bridge/values.hpp"

namespace bridge {

py::object read_toml_document(py::module_& module, py::handle folder, py::handle file) {
  py::object os = module.attr("os");
  if (!os.attr("listdir")(folder).contains(file))
    raise_exception("File " + text_of(file) + " not found in " + text_of(folder) +
                    " please double check that the filename is correct.");
  py::object handle = py::module_::import("builtins").attr("open")(os.attr("path").attr("join")(folder, file), "rb");
  py::object document;
  try {
    document = module.attr("tomli").attr("load")(handle);
  } catch (py::error_already_set& failed) {
    try {
      handle.attr("close")();
    } catch (py::error_already_set& closing) {
      reraise_with_context(closing, failed);
    }
    throw;
  }
  handle.attr("close")();
  return document;
}

}  // namespace bridge
