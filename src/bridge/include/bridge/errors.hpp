#pragma once
// Errors of native code: the package's typed errors as C++ exception types and as
// the exception types that `vesmira.utility.exceptions` publishes, the one
// translator that raises the ones as the others, and raising interpreter errors.
#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// The typed errors. Throw them (with the interpreter lock held) where a typed error
// is due; the translator raises `InputTypeError(func[, message=message])`,
// `ConversionError(func=func, message=message)` and `ColumnNotFound(func=func,
// column=column, data=data)` of `vesmira.utility.exceptions` in their place.
class BRIDGE_API InputTypeError : public std::runtime_error {
 public:
  // No message: the error carries the caller name alone.
  explicit InputTypeError(std::string func, std::optional<std::string> message = std::nullopt);
  const std::string& func() const { return func_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  std::string func_;
  std::optional<std::string> message_;
};

class BRIDGE_API ConversionError : public std::runtime_error {
 public:
  // `refused`: the conversion's own error, raised with it as its context.
  ConversionError(std::string func, std::string message, py::error_already_set refused);
  const std::string& func() const { return func_; }
  const std::string& message() const { return message_; }
  const py::error_already_set& refused() const { return refused_; }

 private:
  std::string func_;
  std::string message_;
  py::error_already_set refused_;
};

class BRIDGE_API ColumnNotFound : public std::runtime_error {
 public:
  ColumnNotFound(std::string func, py::object column, py::object data);
  const std::string& func() const { return func_; }
  const py::object& column() const { return column_; }
  const py::object& data() const { return data_; }

 private:
  std::string func_;
  py::object column_;
  py::object data_;
};

// The exception types of the typed errors, made here once: each an `Exception` that
// keeps its constructor's arguments (`func` and `message`; `func`, `column` and
// `data`) under their names, names the caller first in its text, and pickles as the
// call that made it. Their module, as users see them, is `vesmira.utility.exceptions`,
// which publishes them.
enum class TypedError { input_type, conversion, column_not_found };
BRIDGE_API py::object typed_error_type(TypedError error);

// Registers the translator of the typed errors, once for the package (later calls do
// nothing). Building the first package function (function.hpp) registers it, so
// every package function and method raises the typed errors as the package's
// exceptions.
BRIDGE_API void register_error_translator();

// Raises the general error type (`Exception`) with `message`.
[[noreturn]] BRIDGE_API void raise_exception(const std::string& message);

// Raises the error object `error` (an instance of an exception type).
[[noreturn]] BRIDGE_API void raise(py::object error);

// Attaches `context` to the pending error `error` and raises it again.
[[noreturn]] BRIDGE_API void reraise_with_context(py::error_already_set& error,
                                                  const py::error_already_set& context);

// The exception as the interpreter's traceback module renders it (`format_exc`).
BRIDGE_API std::string format_exception(const py::error_already_set& error);

}  // namespace bridge
