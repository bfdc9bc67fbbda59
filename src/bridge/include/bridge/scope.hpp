#pragma once
// A Python `with` block as a C++ scope.
#include <pybind11/pybind11.h>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// Enters `manager` on construction (`__enter__`) and exits it when the scope ends
// (`__exit__(None, None, None)`), also when an exception leaves the scope. For
// managers that never suppress an error (warning filters, settings contexts): the
// exception is not shown to `__exit__`. An error raised by `__exit__` itself is
// reported as unraisable, as the interpreter does for errors that can't propagate.
class BRIDGE_API With {
 public:
  explicit With(py::object manager);
  ~With();
  With(const With&) = delete;
  With& operator=(const With&) = delete;

 private:
  py::object manager_;
};

// Warnings of `category` ignored within the scope, as `with warnings.catch_warnings():
// warnings.simplefilter("ignore", category)` does.
class BRIDGE_API IgnoredWarnings {
 public:
  explicit IgnoredWarnings(py::handle category);

 private:
  With block_;
};

}  // namespace bridge
