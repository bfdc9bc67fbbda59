#pragma once
// Package functions: native callables that look like interpreted functions to a
// caller (name, qualified name, module, documentation, declared types, signature),
// bind as methods in a class body, and test declared argument types on entry.
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <string_view>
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
};

// A required argument; its declared type is tested only when `exact` says so.
BRIDGE_API Param arg(std::string name, std::string annotation = {}, Exact exact = Exact::any);
// An argument with a default; None passes the exact test when the default is None.
BRIDGE_API Param arg(std::string name, py::object default_value, std::string annotation = {},
                     Exact exact = Exact::any);
BRIDGE_API Param keyword_only(Param param);
BRIDGE_API Param var_args(std::string name = "args");
BRIDGE_API Param var_kwargs(std::string name = "kwargs");

// The arguments of one call, bound to the parameters by name.
class BRIDGE_API Arguments {
 public:
  Arguments(const std::vector<Param>* params, std::vector<py::object> values);
  py::object operator[](std::string_view name) const;
  std::string text(std::string_view name) const;
  // The argument judged by its truth, as `if value:` would.
  bool truth(std::string_view name) const;

 private:
  const std::vector<Param>* params_;
  std::vector<py::object> values_;
};

using Body = std::function<py::object(const Arguments&)>;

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

// A body that hands the module to `body` too: most module functions read the
// module's globals.
BRIDGE_API Body with_module(py::module_ module, py::object (*body)(py::module_&, const Arguments&));

// A new package function object. It pickles by reference (its module and
// qualified name), so it must be reachable under that name to be unpickled.
BRIDGE_API py::object make_function(Signature signature, Body body);

}  // namespace bridge
