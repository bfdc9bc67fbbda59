// Typed errors of the package. Each carries the caller name (`func`) and renders
// it first in its text, and pickles as the call that made it, so that it crosses
// process boundaries with its type, text and attributes. The types are the bridge's
// (bridge/errors.hpp), which raises them from native code; this module publishes them.
#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"

namespace py = pybind11;
using bridge::TypedError;

PYBIND11_MODULE(exceptions, m) {
  m.attr("InputTypeError") = bridge::typed_error_type(TypedError::input_type);
  m.attr("ConversionError") = bridge::typed_error_type(TypedError::conversion);
  m.attr("ColumnNotFound") = bridge::typed_error_type(TypedError::column_not_found);
}
