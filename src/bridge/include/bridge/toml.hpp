#pragma once
// Reading a whole TOML document from a folder, with the folder-listing test that
// every configuration reader of the package applies.
#include <pybind11/pybind11.h>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// `file` must be an entry of `os.listdir(folder)`, else the general error
// "File <file> not found in <folder> please double check that the filename is correct.";
// the file is read whole and closed, and parsed with `tomli.load`. A document
// nested deeper, or with longer dotted keys, than its reader can take is refused
// with the reader's TOMLDecodeError naming the file and line. `module` supplies `os`
// and `tomli` as it binds them.
BRIDGE_API py::object read_toml_document(py::module_& module, py::handle folder, py::handle file);

}  // namespace bridge
