#pragma once
// Globals of a module bound on their first use, as a Python module's __getattr__
// binds them: a heavy dependency is imported only by the callers that use it, and
// once bound the name is a global like any other (a test may replace it).
#include <pybind11/pybind11.h>

#include <vector>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

struct LazyName {
  const char* name;       // the global of the module
  const char* from;       // the module to import on first use
  const char* attribute;  // what of it the global is; the module itself when empty
};

// Gives `module` a __getattr__ that binds each of `names` on first use; any other
// missing name is the AttributeError a module raises.
BRIDGE_API void lazy_names(py::module_& module, std::vector<LazyName> names);

}  // namespace bridge
