#pragma once
// Type stubs of the package's modules, written from the signatures that the modules
// declare as they are built. Nothing is recorded unless the environment variable
// VESMIRA_STUBS_DIR names a folder: then every module-level function and every class
// built in this process is recorded, and when the interpreter exits each module's
// stub is written there as <folder>/<dotted path>.pyi (`make stubs` does this).
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bridge/api.hpp"

#include "bridge/function.hpp"

namespace bridge {
namespace py = pybind11;

enum class MethodKind { instance, static_method };

struct MethodDeclaration {
  Signature signature;
  MethodKind kind = MethodKind::instance;
};

struct ClassDeclaration {
  std::string module;
  std::string name;
  std::string doc;
  py::tuple bases;
  std::vector<MethodDeclaration> methods;
  std::vector<std::pair<std::string, py::object>> attributes;
};

// Records a function of a module (its signature's qualified name has no point).
BRIDGE_API void declare_function(const Signature& signature);
BRIDGE_API void declare_class(ClassDeclaration declaration);
// Records a module that declares no function or class (its stub lists its data).
BRIDGE_API void declare_module(const std::string& module);

}  // namespace bridge
