// The functions of an extension module, declared once each (module.hpp).
#include "bridge/module.hpp"

#include <utility>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace bridge {

ModuleBuilder::ModuleBuilder(py::module_ module)
    : module_(std::move(module)), name_(text_of(module_.attr("__name__"))) {}

void ModuleBuilder::publish(py::object function, bool guarded) {
  const std::string name = text_of(function.attr("__name__"));
  module_.attr(name.c_str()) = guarded ? published_guard(module_, function) : function;
}

}  // namespace bridge
