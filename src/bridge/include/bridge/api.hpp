#pragma once
// What the bridge's shared library offers the extension modules: the declarations
// marked BRIDGE_API. Everything else in it (pybind11's own code included) stays
// hidden, as in an extension module.
#define BRIDGE_API __attribute__((visibility("default")))
