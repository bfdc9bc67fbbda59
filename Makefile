# Set-up, build and the two main commands. Everything runs from a fresh clone:
# a virtual environment with the pinned dependencies, the package built by
# scikit-build-core, the core's GoogleTest suite built by CMake.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
DEPS_STAMP := $(VENV)/.deps-installed
NATIVE_BUILD := build/native
JOBS ?= $(shell nproc)

.PHONY: demo test test-native test-python build deps gtest bench clean

demo: build
	$(PY) examples/train.py

test: test-native test-python

test-python: build
	$(PY) -m pytest -q

test-native: gtest
	cmake -S native -B $(NATIVE_BUILD) -DVESMIRA_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(NATIVE_BUILD) -j $(JOBS)
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure

build: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install --no-build-isolation --no-deps -q .

deps: $(DEPS_STAMP)

$(DEPS_STAMP): constraints.txt pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -c constraints.txt scikit-build-core pybind11 cmake ninja
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q --no-build-isolation -c constraints.txt ".[test]"
	touch $@

# Debian's GoogleTest, when the machine lacks it.
gtest:
	@test -f /usr/include/gtest/gtest.h || { \
	  echo "installing GoogleTest (libgtest-dev)"; \
	  apt-get update -qq && apt-get install -y -qq libgtest-dev; }

bench: build
	$(PY) bench/bench_generate_time_series.py
	$(PY) bench/bench_prophet_experiment.py

clean:
	rm -rf build $(VENV)
