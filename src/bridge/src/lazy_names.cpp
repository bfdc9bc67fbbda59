#include "bridge/lazy_names.hpp"

#include <string>
#include <utility>

namespace bridge {

void lazy_names(py::module_& module, std::vector<LazyName> names) {
  // A plain function, not a package function: the module's stub has no __getattr__,
  // so type checkers still tell a misspelt name.
  py::handle owner = module;
  module.attr("__getattr__") = py::cpp_function(
      [owner, names = std::move(names)](const std::string& name) -> py::object {
        for (const LazyName& lazy : names) {
          if (name != lazy.name) continue;
          py::object value = py::module_::import(lazy.from);
          if (*lazy.attribute != '\0') value = value.attr(lazy.attribute);
          owner.attr(lazy.name) = value;
          return value;
        }
        throw py::attribute_error("module '" + py::str(owner.attr("__name__")).cast<std::string>() +
                                  "' has no attribute '" + name + "'");
      },
      py::name("__getattr__"));
}

}  // namespace bridge
