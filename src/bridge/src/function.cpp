#include "bridge/function.hpp"

#include <pybind11/stl.h>

#include <memory>
#include <utility>

#include "bridge/errors.hpp"
#include "bridge/stubs.hpp"
#include "bridge/values.hpp"

namespace bridge {
namespace {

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

class PackageFunction {
 public:
  PackageFunction(Signature signature, Body body)
      : signature_(std::move(signature)), body_(std::move(body)) {}

  py::object call(const py::args& args, const py::kwargs& kwargs) const {
    return body_(bind(args, kwargs));
  }

  const Signature& signature() const { return signature_; }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw py::type_error(signature_.qualname + "() " + what);
  }

  Arguments bind(const py::args& args, const py::kwargs& kwargs) const {
    const auto& params = signature_.params;
    std::vector<py::object> values(params.size());
    const std::size_t given = args.size();
    std::size_t next = 0;
    std::size_t positional_capacity = 0;
    py::dict* var_keywords = nullptr;
    py::dict extra_keywords;
    for (std::size_t i = 0; i < params.size(); ++i) {
      switch (params[i].kind) {
        case ParamKind::positional_or_keyword:
          ++positional_capacity;
          if (next < given) values[i] = args[next++];
          break;
        case ParamKind::var_positional: {
          py::tuple rest(given - next);
          for (std::size_t k = 0; next < given; ++k) rest[k] = args[next++];
          values[i] = std::move(rest);
          break;
        }
        case ParamKind::var_keyword:
          var_keywords = &extra_keywords;
          values[i] = extra_keywords;
          break;
        case ParamKind::keyword_only:
          break;
      }
    }
    if (next < given)
      fail("takes " + std::to_string(positional_capacity) + " positional arguments but " +
           std::to_string(given) + " were given");
    for (auto [key, value] : kwargs) {
      const auto name = py::cast<std::string>(key);
      std::size_t i = 0;
      for (; i < params.size(); ++i)
        if (params[i].name == name && (params[i].kind == ParamKind::positional_or_keyword ||
                                       params[i].kind == ParamKind::keyword_only))
          break;
      if (i == params.size()) {
        if (!var_keywords) fail("got an unexpected keyword argument '" + name + "'");
        (*var_keywords)[key] = value;
      } else if (values[i]) {
        fail("got multiple values for argument '" + name + "'");
      } else {
        values[i] = py::reinterpret_borrow<py::object>(value);
      }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (values[i]) continue;
      if (params[i].required()) fail("missing required argument: '" + params[i].name + "'");
      values[i] = params[i].default_value;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (p.exact == Exact::any) continue;
      if (Py_TYPE(values[i].ptr()) == exact_type(p.exact)) continue;
      if (values[i].is_none() && p.default_value && p.default_value.is_none()) continue;
      fail("argument '" + p.name + "' must be " + expected_name(p.exact) + ", not " +
           type_name(values[i]));
    }
    return Arguments(&params, std::move(values));
  }

  Signature signature_;
  Body body_;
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
  if (!s.returns.empty()) annotations["return"] = s.returns;
  return annotations;
}

py::handle function_type() {
  // Registered once for the package, in a private module object kept for the life of
  // the process, with the translator of the typed errors.
  static py::handle type = [] {
    register_error_translator();
    PyObject* created = PyModule_New("vesmira.bridge");
    if (created == nullptr) throw py::error_already_set();
    auto* holder = new py::module_(py::reinterpret_steal<py::module_>(created));
    auto cls = py::class_<PackageFunction>(*holder, "function", py::module_local(),
                                           py::dynamic_attr())
        .def("__call__", &PackageFunction::call)
        .def("__get__",
             [](py::object self, py::object instance, py::object) -> py::object {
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
    return cls.release();
  }();
  return type;
}

}  // namespace

Param arg(std::string name, std::string annotation, Exact exact) {
  return Param{std::move(name), std::move(annotation), exact, py::object(),
               ParamKind::positional_or_keyword};
}

Param arg(std::string name, py::object default_value, std::string annotation, Exact exact) {
  return Param{std::move(name), std::move(annotation), exact, std::move(default_value),
               ParamKind::positional_or_keyword};
}

Param keyword_only(Param param) {
  param.kind = ParamKind::keyword_only;
  return param;
}

Param var_args(std::string name) {
  return Param{std::move(name), {}, Exact::any, py::object(), ParamKind::var_positional};
}

Param var_kwargs(std::string name) {
  return Param{std::move(name), {}, Exact::any, py::object(), ParamKind::var_keyword};
}

Arguments::Arguments(const std::vector<Param>* params, std::vector<py::object> values)
    : params_(params), values_(std::move(values)) {}

py::object Arguments::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < params_->size(); ++i)
    if ((*params_)[i].name == name) return values_[i];
  throw std::logic_error("no parameter named " + std::string(name));
}

std::string Arguments::text(std::string_view name) const {
  return py::cast<std::string>((*this)[name]);
}

bool Arguments::truth(std::string_view name) const { return bridge::truth((*this)[name]); }

Body with_module(py::module_ module, py::object (*body)(py::module_&, const Arguments&)) {
  return [module, body](const Arguments& a) mutable { return body(module, a); };
}

py::object make_function(Signature signature, Body body) {
  if (signature.qualname.empty()) signature.qualname = signature.name;
  declare_function(signature);
  auto annotations = build_annotations(signature);
  const std::string name = signature.name, qualname = signature.qualname,
                    module = signature.module, doc = signature.doc;
  py::handle type = function_type();
  py::object self = py::cast(PackageFunction(std::move(signature), std::move(body)),
                             py::return_value_policy::move);
  (void)type;
  self.attr("__name__") = name;
  self.attr("__qualname__") = qualname;
  self.attr("__module__") = module;
  self.attr("__doc__") = doc.empty() ? py::none() : py::object(py::str(doc));
  self.attr("__annotations__") = annotations;
  return self;
}

}  // namespace bridge
