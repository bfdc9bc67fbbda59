"""Reconciled runs from end to end: train.py's reconciliation step, the recorded
reconciler and frames, and the reconciled forecast of the job."""
import json

import mlflow
import numpy as np
import pandas as pd
import pytest

from example_runs import copy_examples, run_script
from vesmira.algorithms.job import JobClass

BASE_METRICS = ["MAE", "MAPE", "RMSE", "MSE", "R2", "Percentage Coverage", "Scored series", "Series"]
FRAME_FILES = ["valid_real.parquet", "valid_pred.parquet", "test_real.parquet", "test_pred.parquet",
               "summing_matrix.parquet", "tags.json"]
FORECAST_COLUMNS = ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]
# Runs the example scripts: left out of `make test-quick`.
pytestmark = pytest.mark.slow


# Each training run once: the tests of one method run on one worker of a parallel run.
@pytest.fixture(scope="module", params=[pytest.param(method, marks=pytest.mark.xdist_group(f"training_run_{method}"))
                                        for method in ("hierarchical", "boosting")])
def trained(request, tmp_path_factory):
    method = request.param
    folder = copy_examples(tmp_path_factory.mktemp(method), method)
    training = run_script(folder, "train.py")
    assert training.returncode == 0, training.stderr
    store = (folder / "mlruns").as_uri()
    client = mlflow.MlflowClient(store)
    (experiment,) = [e for e in client.search_experiments() if e.name == "vesmira-televisita"]
    (run,) = client.search_runs([experiment.experiment_id])
    return method, folder, store, client, run


def test_a_reconciled_run_is_recorded_as_the_job_reads_it(trained):
    method, _, _, client, run = trained
    assert set(run.data.metrics) == set(BASE_METRICS) | {f"{name} {method}" for name in BASE_METRICS}
    assert len(json.loads(run.data.tags["mlflow.log-model.history"])) == 2
    (entry,) = client.list_artifacts(run.info.run_id, "best_reconciler")
    assert entry.is_dir
    frames = {a.path.split("/")[-1] for a in client.list_artifacts(run.info.run_id, "dataframes")}
    assert frames == set(FRAME_FILES)
    # What a user looks for in the tracking UI: the run named, its settings and data.
    assert run.info.run_name.startswith("televisita-prophet-")
    params = run.data.params
    assert params["validation_obs"] == "60" and params["test_obs"] == "30" and params["time_granularity"] == "D"
    assert params["missing_data_strategy"] == "0" and params["apply_reconciler"] == method
    assert method != "hierarchical" or params["reconciler"].startswith(("BottomUp", "TopDown", "MinTrace"))
    assert run.data.tags["series"] == "6" and run.data.tags["data_start"].startswith("2023-01-01")
    assert run.info.end_time - run.info.start_time > 1000  # opened around the training


def test_the_job_restores_the_reconciled_run(trained, monkeypatch):
    method, _, store, _, run = trained
    monkeypatch.setenv("MLFLOW_TRACKING_URI", store)
    mlflow.set_tracking_uri(store)
    try:
        runs = mlflow.search_runs(search_all_experiments=True)
        job = JobClass("prophet", "D", runs, method)
        forecast, reconciled = job.predict("2025-01-01", 7)
    finally:
        mlflow.set_tracking_uri(None)
    assert job.run_id == run.info.run_id
    if method == "hierarchical":
        assert type(job.best_reconciler[0]).__name__ in ("BottomUp", "TopDown", "MinTrace")
        assert len(job.X_true) == len(job.X_pred) > 0 and set(job.tags) == {"paese", "regione"}
    assert isinstance(reconciled, pd.DataFrame) and len(reconciled) == len(forecast)


def test_the_reconciled_forecast_is_written_and_coherent(trained):
    method, folder, _, _, _ = trained
    forecasting = run_script(folder, "forecast.py", "--format", "parquet")
    assert forecasting.returncode == 0, forecasting.stderr
    path = folder / "forecasts" / "forecast_reconciled.parquet"
    assert f"forecast_reconciled: {path}" in forecasting.stdout
    reconciled = pd.read_parquet(path)
    assert list(reconciled.columns) == FORECAST_COLUMNS
    assert reconciled["id_pred"].nunique() == 6
    assert (reconciled[FORECAST_COLUMNS[2:]] >= 0).all().all()
    assert "Forecast charts in " in forecasting.stdout
    means = reconciled.pivot(index="timestamp", columns="id_pred", values="pred_mean")
    regions = [node for node in means.columns if node != "Italia"]
    np.testing.assert_allclose(means["Italia"], means[regions].sum(axis=1), rtol=1e-6)
