// Interpreted classes built from native code (classes.hpp).
#include "bridge/classes.hpp"

#include <stdexcept>
#include <utility>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"

namespace bridge {

// Gathers a class's members twice as the calls chain: in a namespace dict that becomes the class
// body, and in a declaration that build() records for the stubs. Members must therefore be added
// before build(). Only this constructor keeps the module object, which guarded methods need; the
// other knows just the module's name.
ClassBuilder::ClassBuilder(py::module_ module, std::string name, py::tuple bases)
    : ClassBuilder(text_of(module.attr("__name__")), std::move(name), std::move(bases)) {
  holder_ = std::move(module);
}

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

// Works on a copy: a method "fit" of a class "Model" gets the qualified name "Model.fit" here,
// while the declared signature keeps its own.
Signature ClassBuilder::complete(Signature signature) const {
  signature.qualname = name_ + "." + signature.name;
  signature.module = module_;
  return signature;
}

ClassBuilder& ClassBuilder::add_method(Signature declared, Signature completed, detail::Call call, MethodKind kind,
                                       bool guarded) {
  // Copied before `declared` is moved from, as the error text and the namespace key still need it.
  const std::string name = declared.name;
  declaration_.methods.push_back({std::move(declared), kind});
  py::object function = detail::make_function(std::move(completed), std::move(call));
  if (guarded) {
    if (!holder_) throw std::logic_error(fill("{}.{}.{}: a guarded method needs its module", {module_, name_, name}));
    function = published_guard(*holder_, function);
  }
  if (kind == MethodKind::static_method) function = py::module_::import("builtins").attr("staticmethod")(function);
  namespace_[name.c_str()] = function;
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
  // With no first base to ask for a metaclass, `type` itself is called on `object`; the
  // declaration still lists no bases.
  if (bases_.empty()) return builtins.attr("type")(name_, py::make_tuple(builtins.attr("object")), namespace_);
  return py::type::handle_of(bases_[0])(name_, bases_, namespace_);
}

}  // namespace bridge
