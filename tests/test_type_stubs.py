"""The type stubs of the extension modules: written by the bindings from their own
signatures, shipped with the package, and read by mypy."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import vesmira
import orbelan

ROOT = pathlib.Path(__file__).resolve().parents[1]
# Runs every module in a child and mypy: left out of `make test-quick`.
pytestmark = pytest.mark.slow
STUB_WRITER = ("import importlib, pkgutil, vesmira, orbelan; "
               "[importlib.import_module(m.name) for p in (vesmira, orbelan) "
               "for m in pkgutil.walk_packages(p.__path__, p.__name__ + '.')]")


def stubs_under(folder):
    return {p.relative_to(folder).as_posix(): p.read_text() for p in folder.glob("**/*.pyi")}


def extension_modules(package):
    folder = pathlib.Path(package.__file__).parent
    return {p.relative_to(folder.parent).as_posix().split(".")[0] + ".pyi" for p in folder.glob("**/*.so")}


def test_stubs_are_what_the_bindings_declare_and_ship_with_every_module(tmp_path):
    written = tmp_path / "stubs"
    subprocess.run([sys.executable, "-c", STUB_WRITER], check=True, cwd=tmp_path,
                   env={**os.environ, "VESMIRA_STUBS_DIR": str(written)})
    fresh = stubs_under(written)
    assert fresh == stubs_under(ROOT / "src"), "the stubs in src/ are out of date: run `make stubs`"
    installed = {}
    for package in (vesmira, orbelan):
        folder = pathlib.Path(package.__file__).parent
        assert (folder / "py.typed").exists()
        installed.update({f"{package.__name__}/{name}": text for name, text in stubs_under(folder).items()})
        assert extension_modules(package) <= set(fresh)
    assert {name: text for name, text in installed.items() if name in fresh} == fresh


ROAD = '''
import pandas as pd
from vesmira.algorithms.experiment import ExperimentClass
from vesmira.algorithms.job import JobClass
from vesmira.algorithms.reconcile import ReconcileClass
from vesmira.datapreparation.preprocessing import PreprocessingClass
from vesmira.datavisualization.forecastCharts import forecastCharts
from vesmira.utility.settings_rules import config_parsing


def road(bookings: pd.DataFrame, runs: pd.DataFrame) -> None:
    config_parsing("config", "config.toml", "config_check.toml")
    series, summing, tags = PreprocessingClass("televisita", "prophet", date_col="data").fit_transform(bookings)
    experiment = ExperimentClass("prophet", {"seasonality_mode": ["additive"]}, "config")
    test_forecast = experiment.fit_predict(series, series, series)
    metrics, scores = experiment.score(series, test_forecast)
    reconciler = ReconcileClass("hierarchical", "experiment", {"fit_params": {}})
    reconciled_test, *_ = reconciler.reconcile_experiment()
    job = JobClass("prophet", "D", runs, "hierarchical")
    reveal_type(job.predict("2025-01-01", 7))
    charts = forecastCharts("id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95", "televisita")
    charts.plot_hierarchical(reconciled_test, "Italia")
    job.predict("2025-01-01", "7")
'''


def test_mypy_reads_the_signatures_and_reports_a_wrong_argument_type(tmp_path):
    (tmp_path / "road.py").write_text(textwrap.dedent(ROAD))
    # Only the dependencies that ship no types are let off; vesmira must be found with its stubs.
    (tmp_path / "mypy.ini").write_text(
        "[mypy]\n[mypy-pandas.*,plotly.*,geopandas.*,lightgbm.*]\nignore_missing_imports = True\n")
    run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir", ".cache",
                          "road.py"], capture_output=True, text=True, cwd=tmp_path)
    lines = [line for line in run.stdout.splitlines() if line.startswith("road.py")]
    assert run.returncode == 1, run.stdout
    assert lines[0].lower().endswith('revealed type is "tuple[any, union[any, none]]"')  # the pair predict returns
    assert lines[1:] == ['road.py:23: error: Argument 2 to "predict" of "JobClass" has incompatible type '
                         '"str"; expected "int"  [arg-type]'], run.stdout
