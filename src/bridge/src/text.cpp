/*
 * Both conversions go through Python's `str()`, so None reads as "None".
 */
#include "bridge/text.hpp"

namespace bridge {

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

std::string type_name(py::handle value) { return text_of(py::type::handle_of(value).attr("__name__")); }

}  // namespace bridge
