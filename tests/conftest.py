import os
import subprocess
import sys
import textwrap

import pytest

from forked_children import ForkServer

# The engine's workers when a run leaves n_jobs unset: two, as on a two-core machine,
# rather than one per core, each importing the package, in every process of the suite
# and in every script it runs. A test of the engine sets n_jobs itself.
os.environ.setdefault("LOKY_MAX_CPU_COUNT", "2")


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_auto_num_workers(config):
    """`-n auto`: one worker per core this process may run on (taskset), not per core of
    the machine."""
    return len(os.sched_getaffinity(0))


@pytest.hookimpl(tryfirst=True)  # before pytest-xdist reads the groups
def pytest_collection_modifyitems(items):
    # One fork server per worker of a parallel run: its tests run on one worker.
    for item in items:
        if "fork_server" in item.fixturenames:
            item.add_marker(pytest.mark.xdist_group("fork_server"))


@pytest.fixture
def run_child():
    """Runs a snippet in a fresh interpreter; guarded entry points end their process."""

    def run(code, cwd=None):
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            cwd=cwd,
            timeout=600,
        )

    return run


@pytest.fixture(scope="session")
def fork_server():
    server = ForkServer()
    yield server
    server.close()


@pytest.fixture
def run_forked(fork_server):
    """Runs a snippet as run_child does, in a process forked from an interpreter that has
    imported the package (forked_children), for checks that do not depend on imports."""
    return fork_server.run


@pytest.fixture
def guarded_exit():
    """Checks that a child process (run_forked or run_child) ended through the exception
    guard of `name`: exit status 1, nothing printed after the guarded call ("still
    running"), the guard's error line, and each of `texts` after it."""

    def check(child, name, *texts):
        assert child.returncode == 1, child.stderr
        assert "still running" not in child.stdout
        line = f"There was an Error in {name} -> "
        assert line in child.stderr
        report = child.stderr.split(line, 1)[1]
        for text in texts:
            assert text in report

    return check


class RecordingLogger:
    """Stands in for the shared logger: keeps (level, message) pairs."""

    def __init__(self):
        self.records = []

    def _record(level):
        def log(self, *, message):
            self.records.append((level, message))

        return log

    info = _record("info")
    warning = _record("warning")
    error = _record("error")

    def messages(self, level=None):
        return [m for lv, m in self.records if level is None or lv == level]


@pytest.fixture
def recording_logger():
    return RecordingLogger()


@pytest.fixture(scope="session")
def small_hierarchy():
    """Seven daily series (Italia, two regions, four provinces) aggregated from bookings by
    the package's own preparation, cut into training (40 days), validation and test (16
    days each), with noisy base forecasts of each part in the forecast table layout."""
    import types

    import numpy as np
    import pandas as pd

    from vesmira.datapreparation.utils import generate_time_series

    rng = np.random.default_rng(11)
    n = 9000
    region = rng.choice(["Nord", "Sud"], n, p=[0.6, 0.4])
    province = np.where(region == "Nord", rng.choice(["MI", "TO"], n, p=[0.7, 0.3]), rng.choice(["NA", "BA"], n))
    bookings = pd.DataFrame({
        "paese": "Italia", "regione": region, "provincia": province,
        "data": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 72, n), unit="D"),
    })
    hierarchy = {"paese": "paese", "regione": "regione", "provincia": "provincia"}
    series, S, tags = generate_time_series(df=bookings, date_col="data", time_granularity="D", hierarchy=hierarchy)
    series = series.sort_values(["unique_id", "ds"], ignore_index=True)

    def forecasts(part, seed):
        noise = np.random.default_rng(seed).normal(0, 2.5, len(part))
        mean = part["y"].to_numpy() + noise
        width = 4 + 0.1 * np.abs(mean)
        return pd.DataFrame({"id_pred": part["unique_id"].to_numpy(), "timestamp": part["ds"].to_numpy(),
                             "pred_mean": mean, "pi_lower_95": mean - width, "pi_upper_95": mean + width})

    days = np.sort(series["ds"].unique())
    train = series[series["ds"] < days[40]].reset_index(drop=True)
    val = series[(series["ds"] >= days[40]) & (series["ds"] < days[56])].reset_index(drop=True)
    test = series[series["ds"] >= days[56]].reset_index(drop=True)
    return types.SimpleNamespace(S=S, tags=tags, train=train, val=val, test=test, train_pred=forecasts(train, 1),
                                 val_pred=forecasts(val, 2), test_pred=forecasts(test, 3))


@pytest.fixture
def tracking_store(tmp_path, monkeypatch):
    """A fresh MLflow store in a temporary folder, as the active tracking store."""
    import mlflow

    uri = (tmp_path / "mlruns").as_uri()
    monkeypatch.setenv("MLFLOW_TRACKING_URI", uri)
    mlflow.set_tracking_uri(uri)
    mlflow.set_experiment("forecast-job")
    yield uri
    mlflow.set_tracking_uri(None)
