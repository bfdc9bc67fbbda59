#include "bridge/errors.hpp"

namespace bridge {
namespace {

// The handled exception, with its traceback on it, as the interpreter keeps it.
PyObject* handled(const py::error_already_set& error) {
  if (error.trace()) PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
  return error.value().inc_ref().ptr();
}

}  // namespace

void raise_exception(const std::string& message) {
  PyErr_SetString(PyExc_Exception, message.c_str());
  throw py::error_already_set();
}

void raise(py::object error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_from_handling(py::object error, const py::error_already_set& context) {
  PyException_SetContext(error.ptr(), handled(context));
  raise(std::move(error));
}

void reraise_with_context(py::error_already_set& error, const py::error_already_set& context) {
  if (error.value().ptr() != context.value().ptr())
    PyException_SetContext(error.value().ptr(), handled(context));
  throw error;
}

std::string format_exception(const py::error_already_set& error) {
  auto traceback = py::module_::import("traceback");
  // An error raised in native code and never seen by an interpreted frame has no
  // traceback: the interpreter renders it from None.
  py::object trace = error.trace() ? py::object(error.trace()) : py::object(py::none());
  py::object lines = traceback.attr("format_exception")(error.type(), error.value(), trace);
  return py::str("").attr("join")(lines).cast<std::string>();
}

}  // namespace bridge
