#pragma once
// The functions of an extension module, declared once each: the builder publishes
// every function under the name its signature gives, with the module's name filled
// in, and the function's body takes its arguments typed (function.hpp), the module
// first when it reads the module's globals.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "bridge/api.hpp"
#include "bridge/function.hpp"

namespace bridge {
namespace py = pybind11;

class BRIDGE_API ModuleBuilder {
 public:
  explicit ModuleBuilder(py::module_ module);

  // A module function, published as `module.<name>`.
  template <class F>
  ModuleBuilder& function(Signature signature, F body) {
    py::object made = make(std::move(signature), std::move(body));
    publish(std::move(made), false);
    return *this;
  }
  // A module function published through the module's exception guard (runtime.hpp):
  // the module must hold `logger` and `log_exception` already.
  template <class F>
  ModuleBuilder& guarded_function(Signature signature, F body) {
    py::object made = make(std::move(signature), std::move(body));
    publish(std::move(made), true);
    return *this;
  }

  py::module_& module() { return module_; }
  const std::string& name() const { return name_; }

 private:
  template <class F>
  py::object make(Signature signature, F body) {
    signature.module = name_;
    detail::Call call = detail::typed_call(signature, module_, std::move(body));
    return detail::make_function(std::move(signature), std::move(call));
  }
  void publish(py::object function, bool guarded);

  py::module_ module_;
  std::string name_;
};

}  // namespace bridge
