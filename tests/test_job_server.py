"""The forecast job against a tracking server: SQLite backend store, proxied artifacts."""
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request

import mlflow
import pytest

from job_records import Forecaster, Reconciler, hierarchy_frames, record_run
from vesmira.algorithms.job import JobClass

START_LIMIT = 120  # seconds for the server to answer /health
# One server for the module: its tests run on one worker of a parallel run; left out of
# `make test-quick`.
pytestmark = [pytest.mark.xdist_group("mlflow_server"), pytest.mark.slow]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def healthy(url):
    try:
        with urllib.request.urlopen(url + "/health", timeout=2) as answer:
            return answer.status == 200
    except OSError:
        return False


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("server")
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    command = [
        os.path.join(os.path.dirname(sys.executable), "mlflow"), "server",
        "--backend-store-uri", f"sqlite:///{root / 'runs.db'}",
        "--artifacts-destination", str(root / "artifacts"),
        "--host", "127.0.0.1", "--port", str(port), "--workers", "1",
    ]
    log = open(root / "server.log", "w")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        deadline = time.monotonic() + START_LIMIT
        while not healthy(url):
            if process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("mlflow server did not start:\n" + (root / "server.log").read_text())
            time.sleep(0.5)
        yield url
    finally:
        # the server and its workers, as one process group
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        log.close()


@pytest.fixture
def remote_store(server, monkeypatch, request):
    monkeypatch.setenv("MLFLOW_HTTP_REQUEST_MAX_RETRIES", "0")
    monkeypatch.setenv("MLFLOW_TRACKING_URI", server)
    mlflow.set_tracking_uri(server)
    mlflow.set_experiment(request.node.name)
    yield server
    mlflow.set_tracking_uri(None)


def test_a_hierarchical_run_is_restored_through_the_server(remote_store):
    frames, tags = hierarchy_frames()
    run = record_run(Forecaster(["Italia", "Italia/A"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler("ols")],
                     frames=frames, tags=tags)
    runs = mlflow.search_runs()
    assert runs.loc[0, "artifact_uri"].startswith("mlflow-artifacts:/")
    j = JobClass("prophet", "D", runs, "hierarchical")
    j.find_best_run("rmse")
    assert j.run_id == run and j.best_reconciler[0].method == "ols"
    assert len(j.X_true) == len(j.X_pred) == 12
    assert list(j.S.index) == ["Italia", "Italia/A", "Italia/B"]
    assert {level: list(nodes) for level, nodes in j.tags.items()} == tags


def test_a_plain_run_forecasts_through_the_server(remote_store):
    record_run(Forecaster(["Italia"], level=9.0), {"RMSE": 2.0, "MAE": 2.0})
    chosen = record_run(Forecaster(["Italia", "Italia/A"], level=4.0), {"RMSE": 1.0, "MAE": 1.0})
    runs = mlflow.search_runs(filter_string="tags.model_name = 'prophet'")
    j = JobClass("prophet", "M", runs, "")
    forecast, reconciled = j.predict("2025-01-01", 2)
    assert j.run_id == chosen and reconciled is None
    assert list(forecast["id_pred"]) == ["Italia", "Italia", "Italia/A", "Italia/A"]
    assert set(forecast["pred_mean"]) == {4.0}


def test_a_missing_artifact_is_an_error(remote_store):
    frames, tags = hierarchy_frames()
    record_run(Forecaster(["Italia"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler()], frames=frames,
               tags=tags, leave_out=("tags",))
    j = JobClass("prophet", "D", mlflow.search_runs(), "hierarchical")
    with pytest.raises(Exception):
        j.find_best_run("rmse")
    assert len(j.X_true) == 12 and not hasattr(j, "S")
