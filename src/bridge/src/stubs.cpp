// Type stubs written from the signatures the modules declare (stubs.hpp).
#include "bridge/stubs.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <variant>

#include "bridge/values.hpp"

namespace bridge {

// Declared ahead because the exit callback in registry() calls it, outside the unnamed namespace
// where it is defined.
void write_stubs();

namespace {

constexpr const char* stubs_folder_variable = "VESMIRA_STUBS_DIR";

using Declaration = std::variant<Signature, ClassDeclaration>;

// The map sorts by name, so module_order keeps the order of first declaration, in which the stubs
// are written.
struct Registry {
  std::vector<std::string> module_order;
  std::map<std::string, std::vector<Declaration>> modules;
};

// Never freed: its handles must not be released after the interpreter has gone.
Registry* registry() {
  static Registry* recorded = nullptr;
  // Decided once, at the first call: setting the variable later doesn't start recording.
  static const bool recording = std::getenv(stubs_folder_variable) != nullptr;
  if (!recording) return nullptr;
  if (recorded == nullptr) {
    recorded = new Registry();
    // Registered with the first record, so the stubs are written at interpreter exit, while Python
    // can still import modules and run code.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { write_stubs(); }));
  }
  return recorded;
}

// Null when nothing is recorded or the module has no name. Otherwise the entry is created on first
// request, so asking is enough to get the module a stub.
std::vector<Declaration>* declarations_of(const std::string& module) {
  Registry* r = registry();
  if (r == nullptr || module.empty()) return nullptr;
  if (!r->modules.count(module)) r->module_order.push_back(module);
  return &r->modules[module];
}

void add(const std::string& module, Declaration declaration) {
  if (auto* declarations = declarations_of(module)) declarations->push_back(std::move(declaration));
}

// Stubs name types the way the annotation texts do.
const std::map<std::string, std::string>& alias_imports() {
  static const std::map<std::string, std::string> table{
      {"pd", "import pandas as pd"},          {"np", "import numpy as np"},
      {"gpd", "import geopandas as gpd"},     {"go", "import plotly.graph_objects as go"},
      {"plt", "import matplotlib.pyplot as plt"}, {"lightgbm", "import lightgbm"}};
  return table;
}
const std::set<std::string> typing_names{"Any", "Callable", "Dict", "Iterable", "List", "Literal",
                                         "Optional", "Sequence", "Tuple", "Type", "Union"};
const std::set<std::string> builtin_names{"str", "int", "float", "bool", "dict", "list", "tuple",
                                          "set", "object", "bytes", "type", "None"};

// Writes the stub of one module. Rendering the declarations gathers the names they use in names_
// and the classes they define in defined_, and the import lines are derived from both; a writer
// therefore serves a single render.
class StubWriter {
 public:
  explicit StubWriter(std::string module) : module_(std::move(module)), published_(py::module_::import(module_.c_str())) {}

  std::string render(const std::vector<Declaration>& declarations) {
    // The body is rendered first, although it is printed last: the imports above it are known only
    // once every annotation, base and data attribute has passed through.
    std::ostringstream body;
    for (const auto& declaration : declarations) {
      if (const auto* function = std::get_if<Signature>(&declaration)) {
        if (!is_public(function->name)) continue;
        body << "\n" << def(*function, "");
      } else {
        const auto& cls = std::get<ClassDeclaration>(declaration);
        if (!is_public(cls.name)) continue;
        // Noted so that annotations naming this class don't import it; the check comes after the
        // whole body, so a use ahead of the definition is covered too.
        defined_.insert(cls.name);
        body << "\n" << class_text(cls);
      }
    }
    body << data_attributes();
    std::ostringstream out;
    out << "# Type stubs of " << module_ << ", written from the signatures its bindings declare.\n";
    std::vector<std::string> typing;
    for (const auto& name : names_) {
      if (typing_names.count(name)) typing.push_back(name);
    }
    if (!typing.empty()) {
      out << "from typing import ";
      for (std::size_t i = 0; i < typing.size(); ++i) out << (i ? ", " : "") << typing[i];
      out << "\n";
    }
    // A set, since several names can need one import: `a.B` and `a.C` both give `import a`. It
    // also sorts the lines, which keeps the output stable.
    std::set<std::string> lines;
    for (const auto& name : names_) {
      if (typing_names.count(name) || builtin_names.count(name) || defined_.count(name)) continue;
      auto alias = alias_imports().find(name);
      if (alias != alias_imports().end()) {
        lines.insert(alias->second);
      } else if (name.find('.') != std::string::npos) {
        lines.insert("import " + name.substr(0, name.rfind('.')));
      } else {
        lines.insert(import_of(name));
      }
    }
    for (const auto& line : lines) out << line << "\n";
    out << body.str();
    return out.str();
  }

 private:
  // A declared name counts as public only if the imported module really holds it and it has no
  // leading underscore.
  bool is_public(const std::string& name) const {
    return !name.empty() && name[0] != '_' && py::hasattr(published_, name.c_str());
  }

  // Every name an annotation text uses: its first dotted piece, or the whole dotted
  // module path of a name written as module.Name.
  void use(const std::string& annotation) {
    static const std::regex identifier(R"([A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*)");
    static const std::regex quoted(R"('[^']*'|"[^"]*")");
    // Quoted text goes first, so that the values in `Literal['mean']` aren't taken for names.
    const std::string plain = std::regex_replace(annotation, quoted, "");
    for (std::sregex_iterator it(plain.begin(), plain.end(), identifier), end; it != end; ++it) {
      std::string name = it->str();
      const auto dot = name.find('.');
      const std::string head = name.substr(0, dot);
      // `Optional[pd.DataFrame]` leaves `Optional` and `pd`, the alias being what is imported;
      // `pathlib.Path` stays whole, and render() cuts it to `import pathlib`.
      if (dot == std::string::npos || alias_imports().count(head)) {
        names_.insert(head);
      } else {
        names_.insert(name);
      }
    }
  }

  // `from <module> import <name>` for a name that the module holds but defines elsewhere;
  // a name it doesn't hold stands for any type.
  std::string import_of(const std::string& name) const {
    if (py::hasattr(published_, name.c_str())) {
      py::object value = published_.attr(name.c_str());
      py::object owner = py::none();
      if (py::hasattr(value, "__module__")) owner = value.attr("__module__");
      if (!owner.is_none() && text_of(owner) != module_) return "from " + text_of(owner) + " import " + name;
    }
    // Also reached by a held name whose `__module__` is absent, None or this very module, where an
    // import would point back at the stub itself.
    return "from typing import Any as " + name;
  }

  // Adds the annotation and records its names for the imports, so annotations must be written
  // through here or use().
  std::string annotated(const std::string& text, const std::string& annotation) {
    if (annotation.empty()) return text;
    use(annotation);
    return text + ": " + annotation;
  }

  // Defaults are shown as `...`, not by value: `a` followed by a keyword-only `b` of type int with
  // a default gives `a, *, b: int = ...`.
  std::string parameters(const Signature& s) {
    std::string out;
    bool starred = false;
    for (const auto& p : s.params) {
      std::string item;
      switch (p.kind) {
        case ParamKind::var_positional:
          item = annotated("*" + p.name, p.annotation);
          starred = true;
          break;
        case ParamKind::var_keyword: item = annotated("**" + p.name, p.annotation); break;
        case ParamKind::keyword_only:
          // The bare `*` is written once, before the first keyword-only parameter, and not at all
          // after `*args`, which already ends the positional ones.
          if (!starred) out += std::string(out.empty() ? "" : ", ") + "*";
          starred = true;
          [[fallthrough]];
        case ParamKind::positional_or_keyword:
          item = annotated(p.name, p.annotation);
          if (!p.required()) item += p.annotation.empty() ? "=..." : " = ...";
          break;
      }
      out += (out.empty() ? "" : ", ") + item;
    }
    return out;
  }

  // Backslashes are doubled in the first pass, before the quotes are escaped, or the backslashes
  // added for the quotes would be doubled as well.
  static std::string docstring(const std::string& doc, const std::string& indent) {
    std::string escaped;
    for (char c : doc) {
      if (c == '\\') escaped += "\\\\";
      else if (c == '\n') escaped += "\n" + indent;
      else escaped += c;
    }
    // Three quotes become six characters, so the search goes on behind them.
    std::size_t at = 0;
    while ((at = escaped.find("\"\"\"", at)) != std::string::npos) escaped.replace(at, 3, "\\\"\\\"\\\""), at += 6;
    if (!escaped.empty() && escaped.back() == '"') escaped.insert(escaped.size() - 1, "\\");
    return indent + "\"\"\"" + escaped + "\"\"\"\n";
  }

  std::string def(const Signature& s, const std::string& indent) {
    // The more specific typed_returns wins over returns; an `__init__` with neither is given None.
    std::string returns = s.typed_returns.empty() ? s.returns : s.typed_returns;
    if (returns.empty() && s.name == "__init__") returns = "None";
    if (!returns.empty()) use(returns);
    std::string head = indent + "def " + s.name + "(" + parameters(s) + ")" + (returns.empty() ? "" : " -> " + returns) + ":";
    if (s.doc.empty()) return head + " ...\n";
    // The docstring alone is a valid body, so no `...` follows it.
    return head + "\n" + docstring(s.doc, indent + "    ");
  }

  // Builtins stay bare; other types are written with their module, which is recorded so that
  // render() imports it.
  std::string base_text(py::handle base) {
    const std::string owner = text_of(base.attr("__module__")), name = text_of(base.attr("__qualname__"));
    if (owner == "builtins") return name;
    names_.insert(owner + "." + name);
    return owner + "." + name;
  }

  std::string class_text(const ClassDeclaration& cls) {
    std::string out = "class " + cls.name;
    if (!cls.bases.empty()) {
      out += "(";
      for (std::size_t i = 0; i < cls.bases.size(); ++i) out += (i ? ", " : "") + base_text(cls.bases[i]);
      out += ")";
    }
    out += ":\n";
    if (!cls.doc.empty()) out += docstring(cls.doc, "    ");
    for (const auto& [name, value] : cls.attributes) out += "    " + name + ": " + value_type(value) + "\n";
    for (const auto& method : cls.methods) {
      if (method.kind == MethodKind::static_method) out += "    @staticmethod\n";
      out += def(method.signature, "    ");
    }
    // Python needs a body, so a class with no docstring, attributes or methods gets `...`.
    if (cls.doc.empty() && cls.methods.empty() && cls.attributes.empty()) out += "    ...\n";
    return out;
  }

  // None is its own annotation; its type's name, `NoneType`, is not a builtin name.
  std::string value_type(py::handle value) {
    py::handle type = py::type::handle_of(value);
    return value.is_none() ? "None" : base_text(type);
  }

  // The module's public data (not its functions, classes or modules), by type.
  std::string data_attributes() {
    std::string out;
    auto inspect = py::module_::import("inspect");
    py::dict names = published_.attr("__dict__");
    for (auto [key, value] : names) {
      const std::string name = text_of(key);
      if (name.empty() || name[0] == '_' || defined_.count(name)) continue;
      // Callable instances are left out along with functions and classes.
      if (PyCallable_Check(value.ptr()) || truth(inspect.attr("ismodule")(value))) continue;
      const std::string owner = text_of(py::type::handle_of(value).attr("__module__"));
      // Skips values whose type comes from typing, such as type variables: they aren't plain data.
      if (owner.rfind("typing", 0) == 0) continue;
      out += name + ": " + value_type(value) + "\n";
    }
    return out.empty() ? out : "\n" + out;
  }

  std::string module_;
  py::module_ published_;
  // Filled as a side effect of rendering, and read for the imports afterwards.
  std::set<std::string> names_;
  std::set<std::string> defined_;
};

}  // namespace

// Runs at interpreter exit. Each module is imported again by its writer, and its dots become
// folders: `a.b` goes to `a/b.pyi` under the chosen folder.
void write_stubs() {
  Registry* r = registry();
  const char* folder = std::getenv(stubs_folder_variable);
  if (r == nullptr || folder == nullptr) return;
  py::object path_type = py::module_::import("pathlib").attr("Path");
  for (const auto& module : r->module_order) {
    std::string relative = module;
    for (char& c : relative) if (c == '.') c = '/';
    py::object path = path_type(folder).attr("joinpath")(relative + ".pyi");
    path.attr("parent").attr("mkdir")(py::arg("parents") = true, py::arg("exist_ok") = true);
    // Binary mode keeps the line ends as `\n` on every platform.
    std::ofstream(py::str(path).cast<std::string>(), std::ios::binary) << StubWriter(module).render(r->modules[module]);
  }
}

void declare_function(const Signature& signature) {
  // A dot or `<` in the qualified name marks a method or a local function, as in `C.run` or
  // `f.<locals>.g`; methods reach the stub through their class.
  if (signature.qualname.find_first_of(".<") != std::string::npos) return;
  add(signature.module, signature);
}

// Creates the entry only, so that a module with nothing but data still gets a stub.
void declare_module(const std::string& module) { declarations_of(module); }

void declare_class(ClassDeclaration declaration) {
  // Copied first: add() takes the name by reference, and the move would empty the original.
  const std::string module = declaration.module;
  add(module, std::move(declaration));
}

}  // namespace bridge
