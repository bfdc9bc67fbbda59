"""The bridge is one shared library that every extension module links: the package has
one function type and one set of typed errors, whatever module a call starts from."""
import importlib
import pathlib
import pkgutil

import orbelan
import vesmira


def every_module():
    for package in (vesmira, orbelan):
        for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            module = importlib.import_module(info.name)
            if module.__file__.endswith(".so"):
                yield module


def package_functions(module):
    for value in vars(module).values():
        candidates = [value] + (list(vars(value).values()) if isinstance(value, type) else [])
        for candidate in candidates:
            if type(candidate).__module__ == "vesmira.bridge":
                yield candidate


def test_the_bridge_library_is_loaded_once_for_every_module():
    modules = list(every_module())
    assert len(modules) == 21
    maps = pathlib.Path("/proc/self/maps").read_text().splitlines()
    assert len({line.split()[-1] for line in maps if "libvesmira_bridge" in line}) == 1


def test_every_module_shares_one_function_type():
    types = {type(function) for module in every_module() for function in package_functions(module)}
    assert [t.__qualname__ for t in types] == ["function"]
