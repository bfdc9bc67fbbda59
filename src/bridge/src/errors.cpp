// The typed errors of native code, their translator, and raising interpreter errors
// (errors.hpp).
#include "bridge/errors.hpp"

#include "bridge/values.hpp"

namespace bridge {
namespace {

// The texts of the C++ errors, as the package's exceptions render them.
constexpr const char* error_text = "{}: {}";
constexpr const char* missing_column_text = "{}: column {} not found";

// The handled exception, with its traceback on it, as the interpreter keeps it.
PyObject* handled(const py::error_already_set& error) {
  if (error.trace()) PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
  return error.value().inc_ref().ptr();
}

void set_pending(const py::object& error) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

// Sets the package's exception for a typed error; an error while building it
// propagates to pybind11's own translator, which raises that error instead.
void translate(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const InputTypeError& e) {
    py::object type = typed_error_type(TypedError::input_type);
    set_pending(e.message() ? type(e.func(), py::arg("message") = *e.message()) : type(e.func()));
  } catch (const ConversionError& e) {
    py::object error = typed_error_type(TypedError::conversion)(py::arg("func") = e.func(), py::arg("message") = e.message());
    PyException_SetContext(error.ptr(), handled(e.refused()));
    set_pending(error);
  } catch (const ColumnNotFound& e) {
    set_pending(typed_error_type(TypedError::column_not_found)(py::arg("func") = e.func(),
                                                                py::arg("column") = e.column(),
                                                                py::arg("data") = e.data()));
  }
}

}  // namespace

InputTypeError::InputTypeError(std::string func, std::optional<std::string> message)
    : std::runtime_error(message ? fill(error_text, {func, *message}) : func), func_(std::move(func)),
      message_(std::move(message)) {}

ConversionError::ConversionError(std::string func, std::string message, py::error_already_set refused)
    : std::runtime_error(fill(error_text, {func, message})), func_(std::move(func)), message_(std::move(message)),
      refused_(std::move(refused)) {}

ColumnNotFound::ColumnNotFound(std::string func, py::object column, py::object data)
    : std::runtime_error(fill(missing_column_text, {func, text_of(column)})), func_(std::move(func)),
      column_(std::move(column)), data_(std::move(data)) {}

void register_error_translator() {
  // Translators are local to the library that registers them: this one, whose
  // dispatcher runs every package function of every module.
  static const bool registered = [] {
    py::register_local_exception_translator(translate);
    return true;
  }();
  (void)registered;
}

void raise_exception(const std::string& message) {
  PyErr_SetString(PyExc_Exception, message.c_str());
  throw py::error_already_set();
}

void raise(py::object error) {
  set_pending(error);
  throw py::error_already_set();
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
