// Package functions: the function type, argument binding and the exact-type tests
// (function.hpp).
#include "bridge/function.hpp"

#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "bridge/errors.hpp"
#include "bridge/stubs.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

// The refusals of a call, worded as the interpreter words them: "<qualname>() <what>".
constexpr const char* msg_call = "{}() {}";
constexpr const char* msg_positional = "takes {} positional arguments but {} were given";
constexpr const char* msg_unexpected = "got an unexpected keyword argument '{}'";
constexpr const char* msg_twice = "got multiple values for argument '{}'";
constexpr const char* msg_missing = "missing required argument: '{}'";
constexpr const char* msg_exact = "argument '{}' must be {}, not {}";

// `test_argument` returns before it needs a name for `any`, so "object" is only a fallback.
const char* expected_name(Exact exact) {
  switch (exact) {
    case Exact::text: return "str";
    case Exact::integer: return "int";
    case Exact::real: return "float";
    case Exact::mapping: return "dict";
    case Exact::list: return "list";
    case Exact::any: break;
  }
  return "object";
}

// The result is compared by address with the type of a value. Null stands for "no exact type", a
// case that `test_argument` settles before it compares.
PyTypeObject* exact_type(Exact exact) {
  switch (exact) {
    case Exact::text: return &PyUnicode_Type;
    case Exact::integer: return &PyLong_Type;
    case Exact::real: return &PyFloat_Type;
    case Exact::mapping: return &PyDict_Type;
    case Exact::list: return &PyList_Type;
    case Exact::any: break;
  }
  return nullptr;
}

// One callable: a signature and the native body behind it. Calls do not change either, while the
// name, the documentation and the annotations are attributes of the interpreter object, set by
// `make_function`.
class PackageFunction {
 public:
  PackageFunction(Signature signature, detail::Call call)
      : signature_(std::move(signature)), call_(std::move(call)) {}

  // The body can rely on getting one value for each parameter, in declaration order and already
  // tested, since `bind` raises otherwise.
  py::object call(const py::args& args, const py::kwargs& kwargs) const {
    std::vector<py::object> values = bind(args, kwargs);
    return call_(values);
  }

  const Signature& signature() const { return signature_; }

 private:
  // The reason is filled in first and then put behind the function's name, as in "f() got multiple
  // values for argument 'x'".
  [[noreturn]] void fail(const char* what, std::initializer_list<std::string> values) const {
    throw py::type_error(fill(msg_call, {signature_.qualname, fill(what, values)}));
  }

  // The arguments of one call, in the order of the parameters, each tested.
  std::vector<py::object> bind(const py::args& args, const py::kwargs& kwargs) const {
    const auto& params = signature_.params;
    // A null entry means "not given yet", which the passes below rely on; None is a value that was
    // given.
    std::vector<py::object> values(params.size());
    const std::size_t given = args.size();
    std::size_t next = 0;
    std::size_t positional_capacity = 0;
    py::dict* var_keywords = nullptr;
    py::dict extra_keywords;
    // The first pass hands out the positional arguments. For parameters a, *rest and a
    // keyword-only key, the arguments 1, 2, 3 give a = 1 and rest = (2, 3), and key stays null for
    // the later passes.
    for (std::size_t i = 0; i < params.size(); ++i) {
      switch (params[i].kind) {
        case ParamKind::positional_or_keyword:
          ++positional_capacity;
          if (next < given) values[i] = args[next++];
          break;
        case ParamKind::var_positional: {
          // With nothing left over this is an empty tuple, not null, so the parameter is not
          // reported as missing.
          py::tuple rest(given - next);
          for (std::size_t k = 0; next < given; ++k) rest[k] = args[next++];
          values[i] = std::move(rest);
          break;
        }
        case ParamKind::var_keyword:
          var_keywords = &extra_keywords;
          // Both handles refer to one dict, so keywords added to it in the next pass show up in
          // this value.
          values[i] = extra_keywords;
          break;
        case ParamKind::keyword_only:
          break;
      }
    }
    // Arguments are left over only when no variadic parameter took them: three arguments for two
    // positional parameters are refused with "takes 2 positional arguments but 3 were given".
    if (next < given)
      fail(msg_positional, {std::to_string(positional_capacity), std::to_string(given)});
    for (auto [key, value] : kwargs) {
      const auto name = py::cast<std::string>(key);
      std::size_t i = 0;
      // Variadic parameters cannot be filled by name. A keyword that happens to be called like one
      // counts as unknown and goes to the extra keywords, if the function takes them.
      for (; i < params.size(); ++i)
        if (params[i].name == name && (params[i].kind == ParamKind::positional_or_keyword ||
                                       params[i].kind == ParamKind::keyword_only))
          break;
      if (i == params.size()) {
        if (!var_keywords) fail(msg_unexpected, {name});
        (*var_keywords)[key] = value;
      } else if (values[i]) {
        // The slot was filled by position in the first pass, as in a call f(1, a=2) where a is the
        // first parameter.
        fail(msg_twice, {name});
      } else {
        values[i] = py::reinterpret_borrow<py::object>(value);
      }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (values[i]) continue;
      if (params[i].required()) fail(msg_missing, {params[i].name});
      // Calls share the one default object, so a body that changed a mutable default would change
      // it for later calls as well.
      values[i] = params[i].default_value;
    }
    // Testing comes last so that defaults go through the same test as the arguments given.
    for (std::size_t i = 0; i < params.size(); ++i) test_argument(signature_.qualname, params[i], values[i]);
    return values;
  }

  Signature signature_;
  detail::Call call_;
};

py::object parameter_kind(ParamKind kind) {
  auto parameter = py::module_::import("inspect").attr("Parameter");
  switch (kind) {
    case ParamKind::positional_or_keyword: return parameter.attr("POSITIONAL_OR_KEYWORD");
    case ParamKind::var_positional: return parameter.attr("VAR_POSITIONAL");
    case ParamKind::keyword_only: return parameter.attr("KEYWORD_ONLY");
    case ParamKind::var_keyword: return parameter.attr("VAR_KEYWORD");
  }
  return parameter.attr("POSITIONAL_OR_KEYWORD");
}

// Runs each time `__signature__` is read. A parameter without a default must leave the option out,
// because passing None would declare None as its default. The annotations are handed over as
// texts, not as types.
py::object build_signature(const Signature& s) {
  auto inspect = py::module_::import("inspect");
  py::list parameters;
  for (const auto& p : s.params) {
    py::dict options;
    if (p.default_value) options["default"] = p.default_value;
    if (!p.annotation.empty()) options["annotation"] = p.annotation;
    parameters.append(inspect.attr("Parameter")(p.name, parameter_kind(p.kind), **options));
  }
  if (s.returns.empty()) return inspect.attr("Signature")(parameters);
  return inspect.attr("Signature")(parameters, py::arg("return_annotation") = s.returns);
}

py::dict build_annotations(const Signature& s) {
  py::dict annotations;
  for (const auto& p : s.params)
    if (!p.annotation.empty()) annotations[p.name.c_str()] = p.annotation;
  // "return" is a reserved word of the language, so this key does not collide with an ordinary
  // parameter name.
  if (!s.returns.empty()) annotations["return"] = s.returns;
  return annotations;
}

py::handle function_type() {
  // Registered once for the package, in a private module object kept for the life of
  // the process, with the translator of the typed errors.
  static py::handle type = [] {
    // Running inside the initializer of a static makes this happen once even with several callers;
    // if a step throws, the next call starts over.
    register_error_translator();
    PyObject* created = PyModule_New("vesmira.bridge");
    if (created == nullptr) throw py::error_already_set();
    auto* holder = new py::module_(py::reinterpret_steal<py::module_>(created));
    // The per-object attributes that `make_function` sets need `dynamic_attr`, and `module_local`
    // keeps the registration to this library.
    auto cls = py::class_<PackageFunction>(*holder, "function", py::module_local(),
                                           py::dynamic_attr())
        .def("__call__", &PackageFunction::call)
        .def("__get__",
             [](py::object self, py::object instance, py::object) -> py::object {
               // Looked up on a class, the function comes back as it is; looked up on an instance,
               // it becomes a bound method, which passes the instance as the first positional
               // argument.
               if (instance.is_none()) return self;
               return py::module_::import("types").attr("MethodType")(self, instance);
             },
             py::arg("instance"), py::arg("owner") = py::none())
        // Pickled by reference, as interpreted functions are: the module and
        // qualified name, looked up again where the pickle is loaded.
        .def("__reduce__", [](py::object self) { return self.attr("__qualname__"); })
        .def_property_readonly("__signature__",
                               [](const PackageFunction& f) { return build_signature(f.signature()); })
        .def("__repr__", [](py::object self) {
          return "<function " + py::str(self.attr("__qualname__")).cast<std::string>() + ">";
        });
    // Gives up the owning reference without dropping it, so the type stays alive behind the plain
    // handle.
    return cls.release();
  }();
  return type;
}

}  // namespace

// The null default marks a parameter without one; a default of None has to be passed to the other
// overload as an object.
Param arg(std::string name, std::string annotation, Exact exact) {
  return Param{std::move(name), std::move(annotation), exact, py::object(),
               ParamKind::positional_or_keyword};
}

Param arg(std::string name, py::object default_value, std::string annotation, Exact exact) {
  return Param{std::move(name), std::move(annotation), exact, std::move(default_value),
               ParamKind::positional_or_keyword};
}

// Only the kind changes, so a default, an annotation and an exact type given through `arg` are
// kept.
Param keyword_only(Param param) {
  param.kind = ParamKind::keyword_only;
  return param;
}

// `Exact::any` lets the tuple that `bind` builds pass the argument test.
Param var_args(std::string name) {
  return Param{std::move(name), {}, Exact::any, py::object(), ParamKind::var_positional};
}

Param var_kwargs(std::string name) {
  return Param{std::move(name), {}, Exact::any, py::object(), ParamKind::var_keyword};
}

// The type must match exactly, subclasses excluded: True is refused for an integer parameter, and
// so is 1 for a real one. None passes only where the parameter allows it.
void test_argument(const std::string& qualname, const Param& param, py::handle value) {
  if (param.exact == Exact::any || Py_TYPE(value.ptr()) == exact_type(param.exact)) return;
  if (value.is_none() && param.takes_none()) return;
  throw py::type_error(fill(msg_call, {qualname, fill(msg_exact, {param.name, expected_name(param.exact),
                                                                  type_name(value)})}));
}

namespace detail {

void refuse_body(const Signature& signature, const std::string& why) {
  // The qualified name can still be empty here, since it is `make_function` that fills it in.
  const std::string name = signature.qualname.empty() ? signature.name : signature.qualname;
  throw std::logic_error(fill("{}.{} does not fit its signature: {}", {signature.module, name, why}));
}

// Everything that reads the signature has to come before it is moved into the function object,
// which is why the annotations and the four texts are taken out first.
py::object make_function(Signature signature, Call call) {
  if (signature.qualname.empty()) signature.qualname = signature.name;
  declare_function(signature);
  auto annotations = build_annotations(signature);
  const std::string name = signature.name, qualname = signature.qualname,
                    module = signature.module, doc = signature.doc;
  // This call registers the type on first use; without it the cast below would find no interpreter
  // type for `PackageFunction` and throw.
  py::handle type = function_type();
  py::object self = py::cast(PackageFunction(std::move(signature), std::move(call)),
                             py::return_value_policy::move);
  (void)type;
  self.attr("__name__") = name;
  // `__reduce__` and `__repr__` read this attribute back, so it must be set before the function is
  // handed out.
  self.attr("__qualname__") = qualname;
  self.attr("__module__") = module;
  self.attr("__doc__") = doc.empty() ? py::none() : py::object(py::str(doc));
  self.attr("__annotations__") = annotations;
  return self;
}

}  // namespace detail
}  // namespace bridge
