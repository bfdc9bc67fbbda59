#include "bridge/classes.hpp"

#include <utility>

#include "bridge/runtime.hpp"

namespace bridge {

ClassBuilder::ClassBuilder(std::string module, std::string name, py::tuple bases)
    : module_(std::move(module)), name_(std::move(name)), bases_(std::move(bases)) {
  declaration_.module = module_;
  declaration_.name = name_;
  declaration_.bases = bases_;
  namespace_["__module__"] = module_;
  namespace_["__qualname__"] = name_;
}

ClassBuilder& ClassBuilder::doc(std::string text) {
  namespace_["__doc__"] = text;
  declaration_.doc = std::move(text);
  return *this;
}

Signature ClassBuilder::complete(Signature signature) const {
  signature.qualname = name_ + "." + signature.name;
  signature.module = module_;
  return signature;
}

ClassBuilder& ClassBuilder::method(Signature signature, Body body) {
  const std::string name = signature.name;
  declaration_.methods.push_back({signature});
  namespace_[name.c_str()] = make_function(complete(std::move(signature)), std::move(body));
  return *this;
}

ClassBuilder& ClassBuilder::guarded_method(py::module_& module, Signature signature, Body body) {
  const std::string name = signature.name;
  declaration_.methods.push_back({signature});
  namespace_[name.c_str()] = published_guard(module, make_function(complete(std::move(signature)), std::move(body)));
  return *this;
}

ClassBuilder& ClassBuilder::static_method(Signature signature, Body body) {
  const std::string name = signature.name;
  declaration_.methods.push_back({signature, MethodKind::static_method});
  auto function = make_function(complete(std::move(signature)), std::move(body));
  namespace_[name.c_str()] = py::module_::import("builtins").attr("staticmethod")(function);
  return *this;
}

ClassBuilder& ClassBuilder::attribute(const std::string& name, py::object value) {
  declaration_.attributes.emplace_back(name, value);
  namespace_[name.c_str()] = std::move(value);
  return *this;
}

py::object ClassBuilder::build() {
  declare_class(declaration_);
  // The metaclass of the first base builds the class, as a class statement would.
  auto builtins = py::module_::import("builtins");
  if (bases_.empty()) return builtins.attr("type")(name_, py::make_tuple(builtins.attr("object")), namespace_);
  return py::type::handle_of(bases_[0])(name_, bases_, namespace_);
}

}  // namespace bridge
