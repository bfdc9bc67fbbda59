#pragma once
// Interpreted classes built from native code: `type(name, bases, namespace)` with
// package functions as methods, so instances keep their state in `__dict__` and
// behave as instances of an ordinary class.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/api.hpp"

#include "bridge/function.hpp"
#include "bridge/stubs.hpp"

namespace bridge {
namespace py = pybind11;

class BRIDGE_API ClassBuilder {
 public:
  ClassBuilder(std::string module, std::string name, py::tuple bases = py::tuple());

  ClassBuilder& doc(std::string text);
  // A method; its signature's name, qualified name and module are filled in here.
  ClassBuilder& method(Signature signature, Body body);
  // A method guarded by the runtime support's exception guard (see runtime.hpp);
  // `module` must hold `logger` and `log_exception` already.
  ClassBuilder& guarded_method(py::module_& module, Signature signature, Body body);
  ClassBuilder& static_method(Signature signature, Body body);
  ClassBuilder& attribute(const std::string& name, py::object value);

  py::object build();

  const std::string& module() const { return module_; }
  const std::string& name() const { return name_; }

 private:
  Signature complete(Signature signature) const;

  std::string module_;
  std::string name_;
  py::tuple bases_;
  py::dict namespace_;
  ClassDeclaration declaration_;
};

}  // namespace bridge
