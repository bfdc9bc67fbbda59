// Python `with` blocks as C++ scopes (scope.hpp).
#include "bridge/scope.hpp"

namespace bridge {

With::With(py::object manager) : manager_(std::move(manager)) { manager_.attr("__enter__")(); }

With::~With() {
  try {
    // Three Nones even while a C++ exception unwinds, so the manager doesn't see it.
    manager_.attr("__exit__")(py::none(), py::none(), py::none());
  } catch (py::error_already_set& error) {
    // A destructor must not throw, so the failure is only reported.
    error.discard_as_unraisable("exiting a with block");
  }
}

IgnoredWarnings::IgnoredWarnings(py::handle category)
    : block_(py::module_::import("warnings").attr("catch_warnings")()) {
  // Runs after block_ has entered, so leaving the block restores the filters.
  py::module_::import("warnings").attr("simplefilter")("ignore", category);
}

}  // namespace bridge
