"""The README's main job: a training run recorded in MLflow, then the forecast."""
import json

import mlflow
import pandas as pd
import pytest

from example_runs import copy_examples, run_script

BASE_METRICS = ["MAE", "MAPE", "RMSE", "MSE", "R2", "Percentage Coverage", "Scored series", "Series"]
# Runs the example scripts: left out of `make test-quick`.
pytestmark = pytest.mark.slow
# The tests of the one training run, on one worker of a parallel run.
ON_THE_TRAINING_RUN = pytest.mark.xdist_group("examples_training_run")


@pytest.fixture(scope="module")
def trained(tmp_path_factory):
    """One plain training run in the examples' own local store."""
    folder = copy_examples(tmp_path_factory.mktemp("examples"), "")
    training = run_script(folder, "train.py")
    assert training.returncode == 0, training.stderr
    return folder, training


@ON_THE_TRAINING_RUN
def test_training_records_what_the_job_reads(trained):
    folder, training = trained
    store = (folder / "mlruns").as_uri()
    assert f"at {store}" in training.stdout
    runs = mlflow.MlflowClient(store).search_runs(
        [e.experiment_id for e in mlflow.MlflowClient(store).search_experiments() if e.name == "vesmira-televisita"]
    )
    (run,) = runs
    assert run.data.tags["model_name"] == "prophet"
    assert sorted(run.data.metrics) == sorted(BASE_METRICS)
    assert len(json.loads(run.data.tags["mlflow.log-model.history"])) == 1
    artifacts = {a.path for a in mlflow.MlflowClient(store).list_artifacts(run.info.run_id)}
    assert artifacts == {"prophet.pkl", "hyperparameters.json"}
    table = json.loads(mlflow.artifacts.load_text(f"{run.info.artifact_uri}/hyperparameters.json"))
    assert "Italia" in table and "Italia_Lombardia" in table


@ON_THE_TRAINING_RUN
@pytest.mark.parametrize("file_format", ["csv", "parquet"])
def test_the_forecast_follows_the_configured_horizon(trained, file_format):
    folder, _ = trained
    out = folder / f"out-{file_format}"
    forecasting = run_script(folder, "forecast.py", "--out", str(out), "--format", file_format)
    assert forecasting.returncode == 0, forecasting.stderr
    path = out / f"forecast.{file_format}"
    assert f"forecast: {path}" in forecasting.stdout
    assert not (out / f"forecast_reconciled.{file_format}").exists()
    table = pd.read_csv(path, parse_dates=["timestamp"]) if file_format == "csv" else pd.read_parquet(path)
    assert list(table.columns) == ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]
    assert table["id_pred"].nunique() == 6  # Italia and its five regions
    assert list(table["timestamp"].drop_duplicates()) == list(pd.date_range("2025-01-01", periods=30))
    assert table["pred_mean"].notna().all()
    # Days without bookings count 0: the regions' Sundays stay the quietest day (filled
    # from their neighbours they would lie between Saturdays and Mondays).
    bookings = pd.read_parquet(folder / "data" / "input" / "televisita.parquet")
    daily = bookings.groupby(bookings["data_prenotazione"].dt.normalize()).size().asfreq("D", fill_value=0)
    saturdays = daily[daily.index.dayofweek == 5]
    sundays = table[(table["timestamp"].dt.dayofweek == 6) & (table["id_pred"] != "Italia")]
    assert sundays.groupby("timestamp")["pred_mean"].sum().max() < saturdays.mean()
    assert (table[["pred_mean", "pi_lower_95", "pi_upper_95"]] >= 0).all().all()


@ON_THE_TRAINING_RUN
def test_the_tracking_uri_of_the_environment_is_honoured(trained, tmp_path):
    folder, _ = trained
    elsewhere = (tmp_path / "elsewhere").as_uri()
    forecasting = run_script(folder, "forecast.py", "--out", str(tmp_path), tracking_uri=elsewhere)
    assert forecasting.returncode == 1
    assert f"No recorded run of prophet in experiment vesmira-televisita at {elsewhere}" in forecasting.stderr


@pytest.mark.parametrize(
    "script, edit, message",
    [
        ("forecast.py", ('start_date = "2025-01-01"', "start_date = 2025-01-01"),
         "config.toml: [forecasting] start_date must be text, a date in quotes"),
        ("forecast.py", ("num_forecast_periods = 30", "num_forecast_periods = 30.0"),
         "config.toml: [forecasting] num_forecast_periods must be an integer number of periods, found float 30.0"),
        ("train.py", ('[data]\ninput_folder = "input"\nfile_format = "parquet"', ""), "config.toml has no table [data]"),
        ("train.py", ('file_format = "parquet"', "file_format = 1"), "config.toml: [data] file_format must be text"),
    ],
)
def test_both_scripts_validate_their_configuration_first(tmp_path, script, edit, message):
    folder = copy_examples(tmp_path, "")
    config = folder / "config" / "config.toml"
    assert edit[0] in config.read_text()
    config.write_text(config.read_text().replace(*edit))
    child = run_script(folder, script)
    assert child.returncode == 1
    assert message in child.stderr and "Tracking store" not in child.stdout


@pytest.fixture
def silent_server():
    """A tracking server address on 127.0.0.1 that accepts connections and never answers."""
    import socket
    import threading

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held, stop = [], threading.Event()

    def accept():
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(listener.accept()[0])
            except OSError:
                continue

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{listener.getsockname()[1]}"
    stop.set()
    thread.join()
    for connection in held:
        connection.close()
    listener.close()


def test_a_silent_tracking_server_is_given_up_on_within_the_bound(tmp_path, silent_server, monkeypatch):
    import time

    folder = copy_examples(tmp_path, "")
    monkeypatch.setenv("MLFLOW_HTTP_REQUEST_TIMEOUT", "1")
    monkeypatch.setenv("MLFLOW_HTTP_REQUEST_MAX_RETRIES", "0")
    started = time.monotonic()
    forecasting = run_script(folder, "forecast.py", "--out", str(tmp_path / "out"), tracking_uri=silent_server)
    elapsed = time.monotonic() - started
    assert forecasting.returncode != 0
    assert f"Tracking store: {silent_server}" in forecasting.stdout
    assert "127.0.0.1" in forecasting.stderr and "timed out" in forecasting.stderr.lower()
    # The bound holds: a second or so of waiting, not MLflow's default of minutes.
    assert elapsed < 60, elapsed
