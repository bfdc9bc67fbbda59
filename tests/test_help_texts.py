"""What `help()` shows: every public function, class and method of the package has a
docstring, and a guarded class's published name says what it builds and how."""
import importlib
import inspect
import pkgutil

import pytest

import orbelan
import vesmira
from vesmira.algorithms.experiment import ExperimentClass
from vesmira.algorithms.job import JobClass
from vesmira.algorithms.reconcile import ReconcileClass
from vesmira.datapreparation.preprocessing import PreprocessingClass
from vesmira.utility.run_journal import Logger
from vesmira.utility.settings_rules import config_parsing


def public_callables():
    for package in (vesmira, orbelan):
        for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            module = importlib.import_module(info.name)
            for name, value in vars(module).items():
                if name.startswith("_") or inspect.ismodule(value) or not callable(value):
                    continue
                if getattr(value, "__module__", None) != module.__name__:
                    continue  # a name imported from elsewhere
                yield f"{module.__name__}.{name}", value
                if isinstance(value, type):
                    for attribute, member in vars(value).items():
                        if attribute == "__init__" or not attribute.startswith("_"):
                            yield f"{module.__name__}.{name}.{attribute}", member


def test_every_public_callable_has_a_docstring():
    callables = dict(public_callables())
    assert len(callables) > 120
    assert [name for name, value in callables.items()
            if not (getattr(value, "__doc__", None) or "").strip()] == []


@pytest.mark.parametrize("published, signature", [
    (PreprocessingClass, "PreprocessingClass(usecase: 'str', model: 'str', **kwargs)"),
    (ExperimentClass, "ExperimentClass(model: 'str', params:"),
    (ReconcileClass, "ReconcileClass(apply_reconciler: 'str', mode: 'str', params:"),
    (JobClass, "JobClass(model_name: 'str', time_granularity: 'str', mlflow_runs: 'pd.DataFrame'"),
    (config_parsing, "config_parsing(config_path: 'str', config_filename: 'str', config_filename_parsing: 'str')"),
])
def test_guarded_names_carry_a_docstring_of_their_own(published, signature):
    # The guard copies nothing of what it wraps; the module writes the stand-in's docstring.
    assert published.__name__ == "wrapper"
    assert str(inspect.signature(published)) == "(*args, **kwargs)"
    doc = inspect.getdoc(published)
    assert signature in doc and len(doc.splitlines()[0]) > 20


def test_the_deprecated_logger_says_so():
    assert Logger.__doc__.startswith(".. deprecated:: 0.2.0\n")
    assert "in favor of using the library orbelan" in Logger.__doc__
