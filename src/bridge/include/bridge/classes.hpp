#pragma once
// Interpreted classes built from native code: `type(name, bases, namespace)` with
// package functions as methods, so instances keep their state in `__dict__` and
// behave as instances of an ordinary class. Each method is declared once, by its
// signature, with a body that takes its arguments typed (function.hpp).
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "bridge/api.hpp"
#include "bridge/function.hpp"
#include "bridge/stubs.hpp"

namespace bridge {
namespace py = pybind11;

class BRIDGE_API ClassBuilder {
 public:
  // A class of the module `module`, whose method bodies may take the module first.
  ClassBuilder(py::module_ module, std::string name, py::tuple bases = py::tuple());
  // A class that names `module` as its own without its module object (the bridge's
  // own classes, published by a module): no body takes the module.
  ClassBuilder(std::string module, std::string name, py::tuple bases = py::tuple());

  ClassBuilder& doc(std::string text);
  // A method; its signature's name, qualified name and module are filled in here.
  template <class F>
  ClassBuilder& method(Signature signature, F body) {
    return add(std::move(signature), MethodKind::instance, false, std::move(body));
  }
  // A method guarded by the module's exception guard (runtime.hpp): the module must
  // hold `logger` and `log_exception` already.
  template <class F>
  ClassBuilder& guarded_method(Signature signature, F body) {
    return add(std::move(signature), MethodKind::instance, true, std::move(body));
  }
  template <class F>
  ClassBuilder& static_method(Signature signature, F body) {
    return add(std::move(signature), MethodKind::static_method, false, std::move(body));
  }
  ClassBuilder& attribute(const std::string& name, py::object value);

  py::object build();

  const std::string& module() const { return module_; }
  const std::string& name() const { return name_; }

 private:
  template <class F>
  ClassBuilder& add(Signature signature, MethodKind kind, bool guarded, F body) {
    Signature completed = complete(signature);
    detail::Call call = detail::typed_call(completed, holder_, std::move(body));
    return add_method(std::move(signature), std::move(completed), std::move(call), kind, guarded);
  }
  Signature complete(Signature signature) const;
  ClassBuilder& add_method(Signature declared, Signature completed, detail::Call call, MethodKind kind,
                           bool guarded);

  std::optional<py::module_> holder_;
  std::string module_;
  std::string name_;
  py::tuple bases_;
  py::dict namespace_;
  ClassDeclaration declaration_;
};

}  // namespace bridge
