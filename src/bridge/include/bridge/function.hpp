#pragma once
// Package functions: native callables that look like interpreted functions to a
// caller (name, qualified name, module, documentation, declared types, signature),
// bind as methods in a class body, and test declared argument types on entry. A
// function is declared once, by its signature; its body takes the arguments typed,
// one C++ parameter per declared one, in the declared order:
//
//   py::object              any argument
//   py::str, std::string    an exact str (Exact::text; not one that None may stand for)
//   py::int_                an exact int (Exact::integer, bool refused)
//   py::float_              an exact float (Exact::real)
//   py::dict                an exact dict (Exact::mapping), or the **kwargs
//   py::list                an exact list (Exact::list)
//   py::tuple               the *args
//
// and, made by a builder that holds its module (module.hpp, classes.hpp), the module
// first (py::module_&). A body returns a py::object (or a type derived from it), or
// nothing for None. A body that does not fit its signature (another number of
// arguments, a type that the declared test does not give) is refused when the
// function is made, so at the module's load.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/api.hpp"

namespace bridge {
namespace py = pybind11;

// Exact type an argument must have on entry (`bool` is not an `int`).
enum class Exact { any, text, integer, real, mapping, list };

enum class ParamKind { positional_or_keyword, var_positional, keyword_only, var_keyword };

struct Param {
  std::string name;
  std::string annotation;     // the declared type as text; empty when undeclared
  Exact exact = Exact::any;
  py::object default_value;   // empty handle: required
  ParamKind kind = ParamKind::positional_or_keyword;

  bool required() const { return !default_value; }
  // None passes the exact test: the default is None.
  bool takes_none() const { return default_value && default_value.is_none(); }
};

// A required argument; its declared type is tested only when `exact` says so.
BRIDGE_API Param arg(std::string name, std::string annotation = {}, Exact exact = Exact::any);
// An argument with a default; None passes the exact test when the default is None.
BRIDGE_API Param arg(std::string name, py::object default_value, std::string annotation = {},
                     Exact exact = Exact::any);
BRIDGE_API Param keyword_only(Param param);
BRIDGE_API Param var_args(std::string name = "args");
BRIDGE_API Param var_kwargs(std::string name = "kwargs");

struct Signature {
  std::string name;
  std::string qualname;  // defaults to name
  std::string module;
  std::string doc;       // empty: no documentation text
  std::vector<Param> params;
  std::string returns;   // declared result type as text; empty when undeclared
  // The result type that type stubs show, where the declared one (kept as callers
  // know it) says less than the method returns; empty: `returns`.
  std::string typed_returns;
};

// The exact-type test of the declared argument `param` of the function `qualname`, as
// a call of that function makes it on entry: a type error naming the argument when
// `value` fails it. For native code that calls a function's body directly.
BRIDGE_API void test_argument(const std::string& qualname, const Param& param, py::handle value);

namespace detail {

// One call of a package function: the arguments bound to the parameters, in order.
using Call = std::function<py::object(std::vector<py::object>& arguments)>;

BRIDGE_API py::object make_function(Signature signature, Call call);

// Refuses, when the function is made, a body that does not fit its signature.
[[noreturn]] BRIDGE_API void refuse_body(const Signature& signature, const std::string& why);

template <class T>
struct Argument;

template <>
struct Argument<py::object> {
  static constexpr const char* name = "py::object";
  static bool fits(const Param&) { return true; }
  static py::object take(py::object& value) { return std::move(value); }
};

template <class T, Exact exact>
struct ExactArgument {
  static bool fits(const Param& p) { return p.exact == exact && !p.takes_none(); }
  static T take(py::object& value) { return py::reinterpret_steal<T>(value.release()); }
};

template <>
struct Argument<py::str> : ExactArgument<py::str, Exact::text> {
  static constexpr const char* name = "py::str";
};
template <>
struct Argument<py::int_> : ExactArgument<py::int_, Exact::integer> {
  static constexpr const char* name = "py::int_";
};
template <>
struct Argument<py::float_> : ExactArgument<py::float_, Exact::real> {
  static constexpr const char* name = "py::float_";
};
template <>
struct Argument<py::list> : ExactArgument<py::list, Exact::list> {
  static constexpr const char* name = "py::list";
};

template <>
struct Argument<std::string> {
  static constexpr const char* name = "std::string";
  static bool fits(const Param& p) { return Argument<py::str>::fits(p); }
  static std::string take(py::object& value) { return value.cast<std::string>(); }
};

template <>
struct Argument<py::dict> {
  static constexpr const char* name = "py::dict";
  static bool fits(const Param& p) {
    return p.kind == ParamKind::var_keyword || ExactArgument<py::dict, Exact::mapping>::fits(p);
  }
  static py::dict take(py::object& value) { return py::reinterpret_steal<py::dict>(value.release()); }
};

template <>
struct Argument<py::tuple> {
  static constexpr const char* name = "py::tuple";
  static bool fits(const Param& p) { return p.kind == ParamKind::var_positional; }
  static py::tuple take(py::object& value) { return py::reinterpret_steal<py::tuple>(value.release()); }
};

// The parameter types of a body: a function, a function pointer or a lambda.
template <class F>
struct Parameters : Parameters<decltype(&F::operator())> {};
template <class R, class... A>
struct Parameters<R (*)(A...)> {
  using Result = R;
  using Types = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Parameters<R (C::*)(A...)> : Parameters<R (*)(A...)> {};
template <class C, class R, class... A>
struct Parameters<R (C::*)(A...) const> : Parameters<R (*)(A...)> {};

// The module, when the body takes it first, and the arguments after it.
template <class Types>
struct Split {
  static constexpr bool module = false;
  using Arguments = Types;
};
template <class... Rest>
struct Split<std::tuple<py::module_&, Rest...>> {
  static constexpr bool module = true;
  using Arguments = std::tuple<Rest...>;
};

template <class Body, class Arguments = typename Split<typename Parameters<Body>::Types>::Arguments>
struct Binder;
template <class Body, class... A>
struct Binder<Body, std::tuple<A...>> {
  static constexpr bool takes_module = Split<typename Parameters<Body>::Types>::module;
  using Result = typename Parameters<Body>::Result;
  static_assert(std::is_void_v<Result> || std::is_base_of_v<py::object, Result>,
                "a body returns a py::object, or nothing for None");

  static void check(const Signature& s, bool has_module) {
    if (takes_module && !has_module) refuse_body(s, "its body takes the module, which no builder holds");
    if (sizeof...(A) != s.params.size())
      refuse_body(s, "its body takes " + std::to_string(sizeof...(A)) + " arguments for " +
                         std::to_string(s.params.size()) + " declared");
    std::size_t i = 0;
    ((Argument<std::decay_t<A>>::fits(s.params[i])
          ? void(++i)
          : refuse_body(s, "its body takes '" + s.params[i].name + "' as " + Argument<std::decay_t<A>>::name)),
     ...);
  }

  template <std::size_t... I>
  static py::object invoke(Body& body, py::module_* module, std::vector<py::object>& values,
                           std::index_sequence<I...>) {
    auto run = [&]() -> Result {
      if constexpr (takes_module)
        return body(*module, Argument<std::decay_t<A>>::take(values[I])...);
      else
        return body(Argument<std::decay_t<A>>::take(values[I])...);
    };
    if constexpr (std::is_void_v<Result>) {
      run();
      return py::none();
    } else {
      return run();
    }
  }

  static Call call(Body body, std::optional<py::module_> module) {
    return [body = std::move(body), module = std::move(module)](std::vector<py::object>& values) mutable {
      return invoke(body, module ? &*module : nullptr, values, std::index_sequence_for<A...>{});
    };
  }
};

template <class F>
Call typed_call(const Signature& signature, std::optional<py::module_> module, F body) {
  using Body = std::decay_t<F>;
  Binder<Body>::check(signature, module.has_value());
  return Binder<Body>::call(std::move(body), std::move(module));
}

}  // namespace detail

// A new package function object with its module's name in its signature, made
// without a builder (its body takes no module). It pickles by reference (its module
// and qualified name), so it must be reachable under that name to be unpickled.
template <class F>
py::object make_function(Signature signature, F body) {
  detail::Call call = detail::typed_call(signature, std::nullopt, std::move(body));
  return detail::make_function(std::move(signature), std::move(call));
}

}  // namespace bridge
