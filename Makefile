# Set-up, build and the two main commands. Everything runs from a fresh clone:
# a virtual environment with the pinned dependencies of the running interpreter,
# the package built by scikit-build-core, the core's GoogleTest suite built by CMake.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
PY_VERSION := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
CONSTRAINTS := constraints/py$(PY_VERSION).txt
DEPS_STAMP := $(VENV)/.deps-installed
NATIVE_BUILD := build/native
JOBS ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI does).
WERROR ?= OFF

.PHONY: demo test test-quick test-native test-python build deps gtest chromium stubs bench constraints-check clean

# The main job: a training run recorded in the tracking store, then the forecast
# that the best recorded run makes of the configured horizon.
demo: build
	$(PY) examples/train.py
	$(PY) examples/forecast.py

test: test-native test-python

test-python: build chromium
	$(PY) -m pytest -q

# The edit-test loop: the core's tests and every pytest test not marked slow (the
# example scripts, the tracking server, the browser, the engine's worker starts), which
# still cover every module.
test-quick: test-native build
	$(PY) -m pytest -q -m "not slow"

test-native: gtest deps
	$(VENV)/bin/cmake -S native -B $(NATIVE_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	  -DVESMIRA_CORE_TESTS=ON -DVESMIRA_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=Release
	$(VENV)/bin/cmake --build $(NATIVE_BUILD) -j $(JOBS)
	$(VENV)/bin/ctest --test-dir $(NATIVE_BUILD) --output-on-failure

# The package's own build uses the build tools of the environment; pip check then
# proves the pinned set satisfies what the package declares.
build: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q --no-build-isolation --no-deps \
	  -Ccmake.define.VESMIRA_WERROR=$(WERROR) .
	$(PY) -m pip check

deps: $(DEPS_STAMP)

# The type stubs of every extension module (src/**/*.pyi), written by the built modules
# from the signatures their bindings declare, then installed; tests/test_type_stubs.py
# tells when they are out of date. They are kept in the tree because a build in an
# isolated environment (pip's default) can't load the modules: their dependencies are
# not there.
STUB_MODULES := import importlib, pkgutil, vesmira, orbelan; \
  [importlib.import_module(m.name) for p in (vesmira, orbelan) for m in pkgutil.walk_packages(p.__path__, p.__name__ + ".")]
stubs: build
	cd $(VENV) && VESMIRA_STUBS_DIR=$(abspath src) bin/python -c '$(STUB_MODULES)'
	$(MAKE) build

# The constraints file of the interpreter is the whole tested set (the package's
# dependencies, its test dependencies and its build tools), installed as wheels.
$(DEPS_STAMP): $(CONSTRAINTS) pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q --only-binary=:all: -r $(CONSTRAINTS)
	touch $@

$(CONSTRAINTS):
	@echo "Python $(PY_VERSION) is not supported: no $(CONSTRAINTS) (supported: $(patsubst constraints/py%.txt,%,$(wildcard constraints/py*.txt)))"; exit 1

# Debian's GoogleTest, when the machine lacks it.
gtest:
	@test -f /usr/include/gtest/gtest.h || { \
	  echo "installing GoogleTest (libgtest-dev)"; \
	  apt-get update -qq && apt-get install -y -qq libgtest-dev; }

# Debian's Chromium, which renders the demo's chart pages in the suite, when the machine
# lacks it.
chromium:
	@command -v chromium >/dev/null || { \
	  echo "installing Chromium (chromium)"; \
	  apt-get update -qq && apt-get install -y -qq chromium; }

# The benchmarks' peers (polars, DuckDB: the bench extra) are in the tested set that
# deps installs.
bench: build
	$(PY) bench/bench_aggregation.py
	$(PY) bench/bench_calendar.py
	$(PY) bench/bench_scoring.py
	$(PY) bench/bench_boosting.py
	$(PY) bench/bench_prophet_experiment.py
	$(PY) bench/bench_trend_atlas.py
	$(PY) bench/bench_job.py
	$(PY) bench/bench_visualization.py
	$(PY) bench/bench_forecast_charts.py
	$(PY) bench/bench_reconcile.py
	$(PY) bench/bench_intervals.py

# Each interpreter's constraints file resolves from wheels alone, with the package (and
# its bench extra where the file pins it: pip reads the extra's Python markers for the
# running interpreter, not for --python-version).
constraints-check: deps
	@for file in constraints/py*.txt; do \
	  version=$${file#constraints/py}; version=$${version%.txt}; \
	  echo "Python $$version: $$file"; \
	  extras=test; grep -q '^polars==' $$file && extras=test,bench; \
	  $(PY) -m pip install -q --dry-run --only-binary=:all: --python-version $$version --ignore-installed \
	    -c $$file ".[$$extras]" || exit 1; \
	done

clean:
	rm -rf build $(VENV)
