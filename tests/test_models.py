import logging
import math
import os
import pickle
import pty
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

from vesmira.algorithms import models
from vesmira.analytics import scoreSheet
from vesmira.algorithms.models import ProphetModel
from vesmira.utility import resources
from vesmira.utility.exceptions import InputTypeError

NODES = ["Italia", "Italia/Nord", "Italia/Sud"]
# The tests of the shared search (`trained`), on one worker of a parallel run.
SHARED_SEARCH = pytest.mark.xdist_group("prophet_search")
FORECAST_COLUMNS = ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]


@pytest.fixture(autouse=True, scope="module")
def quiet_backend():
    backend = logging.getLogger("cmdstanpy")
    saved = backend.level, backend.propagate, list(backend.handlers)
    handler = logging.NullHandler()
    backend.addHandler(handler)
    backend.propagate = False
    backend.setLevel(logging.CRITICAL)
    yield
    backend.removeHandler(handler)
    backend.setLevel(saved[0])
    backend.propagate = saved[1]


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(models, "logger", recording_logger)
    return recording_logger


def weekly(nodes, start, n, seed=0):
    """Small daily series with a strong weekly pattern, one level per node."""
    rng = np.random.default_rng(seed)
    days = pd.date_range(start, periods=n, freq="D")
    pattern = np.array([0, 1, 2, 3, 4, 8, 9], dtype=float)[days.dayofweek]
    parts = [
        pd.DataFrame({"unique_id": node, "ds": days, "y": 20 + 5 * k + pattern + rng.normal(0, 0.2, n)})
        for k, node in enumerate(nodes)
    ]
    return pd.concat(parts, ignore_index=True)


def parts(nodes=NODES):
    return weekly(nodes, "2024-01-01", 35), weekly(nodes, "2024-02-05", 7, 1), weekly(nodes, "2024-02-12", 5, 2)


# -- the hyperparameters section -------------------------------------------------


@pytest.mark.parametrize(
    "section, space",
    [
        ({}, {}),
        ({"seasonality_mode": ["additive", "multiplicative"]}, {"seasonality_mode": ["additive", "multiplicative"]}),
        ({"changepoint_prior_scale": {"min": 0.1, "max": 0.5, "count": 3}}, {"changepoint_prior_scale": [0.1, 0.3, 0.5]}),
        ({"changepoint_prior_scale": {"min": 0.01, "max": 1, "count": 3, "scale": "log"}},
         {"changepoint_prior_scale": [0.01, 0.1, 1.0]}),
        ({"changepoint_range": {"min": 0.1, "max": 0.35, "step": 0.1}}, {"changepoint_range": [0.1, 0.2, 0.3]}),
        ({"n_changepoints": {"min": 10, "max": 30, "step": 10}}, {"n_changepoints": [10, 20, 30]}),
        ({"n_changepoints": {"min": 1, "max": 3, "count": 5}}, {"n_changepoints": [1, 2, 3]}),
        ({"seasonality_prior_scale": {"min": 2.0, "max": 2.0, "count": 1}}, {"seasonality_prior_scale": [2.0]}),
        ({"weekly_seasonality": [True, False], "yearly_seasonality": ["auto"]},
         {"weekly_seasonality": [True, False], "yearly_seasonality": ["auto"]}),
    ],
)
def test_search_space(section, space):
    model = ProphetModel(params=section, config_path="cfg")
    assert model.search_space == space
    assert all(type(v) is type(w) for name in space for v, w in zip(model.search_space[name], space[name]))
    assert model.params is section and model.models_dict == {}


@pytest.mark.parametrize(
    "section, message",
    [
        ({"no_such_argument": [1]}, "no_such_argument is not an argument of Prophet"),
        ({"interval_width": [0.8]}, "interval_width is fixed"),
        ({"uncertainty_samples": [100, 0]}, "uncertainty_samples must be integers of at least 1.*found 0"),
        ({"uncertainty_samples": {"min": 0, "max": 100, "count": 2}}, "uncertainty_samples must be integers"),
        ({"uncertainty_samples": [None]}, "uncertainty_samples must be integers.*found None"),
        ({"uncertainty_samples": [True]}, "uncertainty_samples must be integers.*found True"),
        ({"uncertainty_samples": [50.0]}, "uncertainty_samples must be integers.*found 50.0"),
        ({"growth": []}, "growth has an empty list"),
        ({"growth": "linear"}, "growth must be a list of choices or a table"),
        ({"n_changepoints": {"min": 5, "max": 1, "count": 2}}, "min must not exceed max"),
        ({"n_changepoints": {"min": 1, "max": 5}}, "exactly one of count and step"),
        ({"n_changepoints": {"min": 1, "max": 5, "count": 2, "step": 1}}, "exactly one of count and step"),
        ({"n_changepoints": {"min": 1, "max": 5, "count": 0}}, "count must be an integer"),
        ({"n_changepoints": {"min": 1, "max": 5, "step": -1}}, "step must be a number greater than 0"),
        ({"n_changepoints": {"min": "1", "max": 5, "count": 2}}, "min must be a finite number"),
        ({"n_changepoints": {"min": 1, "max": 5, "count": 10**12}}, "count gives 1000000000000 values, more than"),
        ({"seasonality_prior_scale": list(range(101)), "changepoint_prior_scale": list(range(100))},
         "give 10100 combinations .* more than the grid.s limit of 10000"),
        ({"n_changepoints": {"min": 1, "max": 5, "count": 2, "by": 1}}, "found by"),
        ({"changepoint_prior_scale": {"min": 0, "max": 1, "count": 3, "scale": "log"}}, "log scale"),
        ({"changepoint_prior_scale": {"min": 0.1, "max": 1, "count": 3, "scale": "cubic"}}, "scale must be"),
        (["growth"], "must be a mapping"),
    ],
)
def test_search_space_errors(section, message):
    with pytest.raises(InputTypeError, match=message) as caught:
        ProphetModel(params=section, config_path="cfg")
    assert caught.value.func == "vesmira.algorithms.models.__init__"


# -- fitting, forecasting, scoring -------------------------------------------------


@pytest.fixture(scope="module")
def trained():
    """One search over two nodes' worth of choices, shared by the read-only tests below."""
    train, val, test = parts()
    model = ProphetModel(params={"weekly_seasonality": [False, True], "growth": ["bogus", "linear"]}, config_path="cfg")
    assert model.fit(X_train=train, X_val=val) is model
    return model, train, val, test


@SHARED_SEARCH
def test_search_keeps_the_best_combination_per_series(trained):
    model, *_ = trained
    assert list(model.models_dict) == NODES
    assert model.failed_nodes == {}
    for node in NODES:
        fitted = model.models_dict[node]
        # A failing combination ("bogus" growth) is passed over; the weekly pattern wins.
        assert model.best_params[node] == {"weekly_seasonality": True, "growth": "linear"}
        assert fitted.weekly_seasonality is True and fitted.growth == "linear"
        assert fitted.interval_width == 0.95
        # Refitted on training and validation together.
        assert fitted.history["ds"].max() == pd.Timestamp("2024-02-11")
        assert model.validation_errors[node] < 1.0
    assert model.fit_stats["series"] == 3 and model.fit_stats["prophet_seconds"] > 0


@SHARED_SEARCH
def test_forecast_table_and_scores(trained):
    model, _, _, test = trained
    forecast = model.predict(X=test)
    assert list(forecast.columns) == FORECAST_COLUMNS
    assert forecast["id_pred"].tolist() == [n for n in NODES for _ in range(5)]
    assert forecast["timestamp"].dtype == "datetime64[ns]"
    assert (forecast["pi_lower_95"] <= forecast["pred_mean"]).all()
    assert (forecast["pred_mean"] <= forecast["pi_upper_95"]).all()
    expected = test.groupby("unique_id", sort=False)["y"].mean()
    means = forecast.groupby("id_pred", sort=False)["pred_mean"].mean()
    assert np.allclose(means[NODES], expected[NODES], atol=1.0)

    # A future frame: index unique_id, column ds, by position.
    future = test.set_index("unique_id")[["ds"]]
    again = model.predict(future)
    assert np.allclose(again["pred_mean"], forecast["pred_mean"])

    table = model.score(X_true=test, X_pred=forecast)
    assert table["id_pred"].tolist() == NODES
    assert list(table.columns) == ["id_pred", "MAE", "MAPE", "RMSE", "MSE", "R2", "Percentage Coverage"]
    assert (table["MAE"] < 1.0).all() and (table["Percentage Coverage"] >= 60).all()


@SHARED_SEARCH
def test_the_model_pickles_whole(trained):
    model, _, _, test = trained
    restored = pickle.loads(pickle.dumps(model))
    assert type(restored) is ProphetModel
    assert list(restored.models_dict) == NODES
    assert restored.models_dict["Italia"].weekly_seasonality is True
    point = restored.predict(test)["pred_mean"]
    assert np.allclose(point, model.predict(test)["pred_mean"])


def test_a_failing_series_is_reported_and_the_others_go_on(log):
    train, val, test = parts(["Italia", "Italia/Nord"])
    lonely = pd.DataFrame({"unique_id": ["Italia/Sud"], "ds": [pd.Timestamp("2024-01-01")], "y": [3.0]})
    only_val = pd.DataFrame({"unique_id": ["Italia/Isole"], "ds": [pd.Timestamp("2024-02-05")], "y": [1.0]})
    model = ProphetModel(params={"seasonality_mode": ["additive"]}, config_path="cfg")
    model.fit(X_train=pd.concat([train, lonely]), X_val=pd.concat([val, only_val]))

    assert list(model.models_dict) == ["Italia", "Italia/Nord", "Italia/Sud", "Italia/Isole"]
    assert model.models_dict["Italia/Sud"] is None and model.models_dict["Italia/Isole"] is None
    assert "less than 2 non-NaN rows" in model.failed_nodes["Italia/Sud"]
    assert model.failed_nodes["Italia/Isole"] == "no training data"
    warnings = log.messages("warning")
    assert any(w.startswith("Prophet fit failed for series Italia/Sud: ValueError") for w in warnings)
    assert log.messages("info")[-1] == "DONE Fitting Prophet models: 2 fitted, 2 failed"

    future = pd.concat([test, test[test.unique_id == "Italia"].assign(unique_id="Italia/Sud")], ignore_index=True)
    forecast = model.predict(future)
    missing = forecast[forecast["id_pred"] == "Italia/Sud"]
    assert len(missing) == 5 and missing[["pred_mean", "pi_lower_95", "pi_upper_95"]].isna().all(axis=None)
    assert "No fitted model for series Italia/Sud: its forecasts are missing" in log.messages("warning")

    table = model.score(future, forecast)
    assert table["id_pred"].tolist() == ["Italia", "Italia/Nord", "Italia/Sud"]
    assert table.iloc[2, 1:].isna().all() and table.iloc[:2, 1:].notna().all(axis=None)


def test_parallel_and_in_process_runs_agree():
    train, val, test = parts(NODES[:2])
    results = []
    for jobs in (1, 2):
        model = ProphetModel(params={"changepoint_prior_scale": {"min": 0.01, "max": 0.5, "count": 2}}, config_path="c")
        model.n_jobs = jobs
        model.fit(train, val)
        assert model.fit_stats["workers"] == jobs
        results.append((model.best_params, model.predict(test)["pred_mean"].to_numpy()))
    assert results[0][0] == results[1][0]
    assert np.allclose(results[0][1], results[1][1], rtol=1e-4)


def test_refit(log):
    train, val, test = parts(NODES[:2])
    # Two series too short to fit: one comes back for the refit, one does not.
    short = pd.DataFrame({"unique_id": ["Italia/Centro", "Italia/Isole"], "ds": pd.to_datetime(["2024-01-01"] * 2),
                          "y": [3.0, 3.0]})
    model = ProphetModel(params={"weekly_seasonality": [True]}, config_path="cfg")
    model.fit(pd.concat([train, short]), val)
    before = model.models_dict["Italia/Nord"]
    fit_failures = dict(model.failed_nodes)
    assert list(fit_failures) == ["Italia/Centro", "Italia/Isole"]
    everything = pd.concat([train, val, test])
    newcomers = weekly(["Italia/Sud", "Italia/Centro"], "2024-01-01", 20)
    assert model.refit(X=pd.concat([everything[everything.unique_id == "Italia"], newcomers])) is None

    assert model.models_dict["Italia"].history["ds"].max() == pd.Timestamp("2024-02-16")
    assert model.models_dict["Italia"].weekly_seasonality is True
    assert model.models_dict["Italia/Nord"] is before
    assert model.models_dict["Italia/Sud"] is None and model.models_dict["Italia/Centro"] is None
    # The fit's failures stay on record, with their own account; the newcomer's is added.
    assert model.failed_nodes["Italia/Centro"] == fit_failures["Italia/Centro"]
    assert model.failed_nodes["Italia/Isole"] == fit_failures["Italia/Isole"]
    assert "fit the model first" in model.failed_nodes["Italia/Sud"]
    warnings = log.messages("warning")
    assert "Series Italia/Nord is not in the refit data: its previous model is kept" in warnings
    assert ("Prophet fit failed for series Italia/Centro: no hyperparameters chosen for it, as its fit failed: "
            + fit_failures["Italia/Centro"]) in warnings
    assert log.messages("info")[-1] == "DONE Refitting Prophet models: 1 refitted, 2 failed"


def test_uncertainty_samples_chosen_by_the_search_carry_into_the_forecasts():
    train, val, test = parts(["Italia"])
    model = ProphetModel(params={"uncertainty_samples": [30, 60]}, config_path="cfg")
    model.n_jobs = 1
    model.fit(train, val)
    # The search fits point forecasts only, so the two tie and the first is kept.
    assert model.best_params["Italia"] == {"uncertainty_samples": 30}
    assert model.models_dict["Italia"].uncertainty_samples == 30
    forecast = model.predict(test)
    assert forecast[["pred_mean", "pi_lower_95", "pi_upper_95"]].notna().all(axis=None)


class _CannotForecast:
    def predict(self, future):
        raise ValueError("no future here")


def test_a_failed_forecast_is_recorded(log):
    model = ProphetModel(params={}, config_path="cfg")
    model.n_jobs = 1
    model.models_dict = {"Italia": _CannotForecast()}
    forecast = model.predict(parts(["Italia"])[2])
    assert forecast[["pred_mean", "pi_lower_95", "pi_upper_95"]].isna().all(axis=None) and len(forecast) == 5
    assert model.failed_forecasts == {"Italia": "ValueError: no future here"}
    assert ("Prophet forecast failed for series Italia: ValueError: no future here; its forecasts are missing"
            in log.messages("warning"))


def test_frames_without_series_identifier_or_dates():
    model = ProphetModel(params={}, config_path="cfg")
    with pytest.raises(Exception, match="unique_id"):
        model.fit(pd.DataFrame({"ds": [], "y": []}), pd.DataFrame({"ds": [], "y": []}))
    with pytest.raises(Exception, match="ds"):
        model.predict(pd.DataFrame({"unique_id": ["Italia"]}))
    with pytest.raises(InputTypeError, match="n_jobs"):
        model.n_jobs = 0
        model.fit(*parts(["Italia"])[:2])


PROGRESS = re.compile(r"[\w ]+: \d+% \(\d+ of \d+ series\)$")
BAR = re.compile(r"Fitting Prophet models: +\d+%.*?\d+/\d+ \[")  # tqdm's "50%|███  | 1/2 [00:01<..."
PROGRESS_SCRIPT = textwrap.dedent("""
    import logging, sys
    import numpy as np, pandas as pd
    logging.getLogger("cmdstanpy").addHandler(logging.NullHandler())
    logging.getLogger("cmdstanpy").propagate = False
    from vesmira.algorithms.models import ProphetModel
    days = pd.date_range("2024-01-01", periods=20)
    frame = pd.concat([pd.DataFrame({"unique_id": n, "ds": days, "y": np.random.default_rng(0).normal(9, 1, 20)})
                       for n in ("A", "B")])
    model = ProphetModel(params={}, config_path="c")
    model.n_jobs = 2
    model.fit(frame, frame.iloc[:0])
""")


@pytest.mark.slow
def test_progress_bar_only_on_a_terminal():
    quiet = subprocess.run([sys.executable, "-c", PROGRESS_SCRIPT], capture_output=True, text=True, timeout=300)
    assert quiet.returncode == 0, quiet.stderr
    assert not BAR.search(quiet.stderr)
    # Without a terminal, progress comes as log lines.
    assert "INFO | Fitting Prophet models: 50% (1 of 2 series)" in quiet.stderr
    assert "DONE Fitting Prophet models: 2 fitted, 0 failed" in quiet.stderr

    leader, follower = pty.openpty()
    child = subprocess.Popen([sys.executable, "-c", PROGRESS_SCRIPT], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    assert child.wait(timeout=300) == 0
    os.close(leader)
    seen = seen.decode(errors="replace")
    assert BAR.search(seen) and "Fitting Prophet models: 50% (1 of 2" not in seen


def test_scoring_gives_each_series_its_row_and_warnings_in_series_order(monkeypatch, recording_logger):
    days = pd.date_range("2024-03-01", periods=4)
    nodes = [f"Italia/N{k:02d}" for k in range(20)]
    truth = pd.concat([pd.DataFrame({"unique_id": n, "ds": days, "y": [1.0, 2.0, 3.0, 4.0 + k]})
                       for k, n in enumerate(nodes)], ignore_index=True)
    forecast = pd.DataFrame({"id_pred": truth["unique_id"], "timestamp": truth["ds"], "pred_mean": truth["y"] + 0.5,
                             "pi_lower_95": truth["y"] - 1, "pi_upper_95": truth["y"] + 1})
    # Shuffled rows, and a series known only from the forecasts.
    forecast = pd.concat([forecast.sample(frac=1, random_state=3), forecast.iloc[:4].assign(id_pred="Italia/X")])
    # Series without forecasts here and there: one warning each, in series order.
    unforecast = [nodes[k] for k in (2, 9, 17)]
    forecast = forecast[~forecast["id_pred"].isin(unforecast)]
    monkeypatch.setattr(scoreSheet, "logger", recording_logger)
    monkeypatch.setattr(models, "logger", recording_logger)
    tables, logs = [], []
    for jobs in (1, 2):
        model = ProphetModel(params={}, config_path="cfg")
        model.n_jobs = jobs
        tables.append(model.score(truth, forecast))
        logs.append(recording_logger.records[:])
        recording_logger.records.clear()
    pd.testing.assert_frame_equal(tables[0], tables[1])
    assert tables[0]["id_pred"].tolist() == nodes + ["Italia/X"]
    scored = tables[0].set_index("id_pred")
    assert scored.loc[unforecast].isna().all(axis=None) and scored.loc["Italia/X"].isna().all()
    assert scored.drop(index=unforecast + ["Italia/X"])["MAE"].eq(0.5).all()
    # The same table and warnings whatever n_jobs says.
    empty = ("Length of intersection between Predictions and Ground Truth Datasets for {} is Null. "
             "Probably one of the two Datasets has not available data (all NaN).")
    assert logs[0] == [("warning", empty.format(node)) for node in unforecast + ["Italia/X"]]
    assert logs[1] == logs[0]


class _Chatty(models.Prophet):
    """Logs through the package's shared logger while it is fitted (in a worker here): the
    model module's own name for it is the test's recording logger in this process, and in
    workers forked from it."""

    def fit(self, df, **kwargs):
        resources.logger.info(message=f"fitting {len(df)} rows")
        return super().fit(df, **kwargs)


def test_log_lines_of_worker_tasks_reach_the_callers_logger(monkeypatch, log):
    train, val, _ = parts(NODES[:2])
    monkeypatch.setattr(models, "Prophet", _Chatty)
    model = ProphetModel(params={}, config_path="cfg")
    model.n_jobs = 2
    model.fit(train, val)
    assert model.fit_stats["workers"] == 2
    lines = [line for line in log.messages("info") if not PROGRESS.match(line)]
    assert lines[0].startswith("START Fitting") and lines[-1] == "DONE Fitting Prophet models: 2 fitted, 0 failed"
    assert lines[1:-1] == ["fitting 42 rows", "fitting 42 rows"]


class _DiesOnNord(models.Prophet):
    """Ends its worker process abruptly when fitted on the Italia/Nord series (level 25)."""

    def fit(self, df, **kwargs):
        if 24 < df["y"].mean() < 30:
            os._exit(3)
        return super().fit(df, **kwargs)


@pytest.mark.slow
def test_a_dead_worker_fails_only_its_series(monkeypatch, log):
    train, val, test = parts()
    monkeypatch.setattr(models, "Prophet", _DiesOnNord)
    model = ProphetModel(params={"weekly_seasonality": [True, False]}, config_path="cfg")
    model.n_jobs = 2
    model.fit(train, val)

    assert model.models_dict["Italia/Nord"] is None
    assert "worker process ended abruptly (exit code 3)" in model.failed_nodes["Italia/Nord"]
    assert model.models_dict["Italia"] is not None and model.models_dict["Italia/Sud"] is not None
    assert log.messages("info")[-1] == "DONE Fitting Prophet models: 2 fitted, 1 failed"
    # The dead workers were replaced: the model goes on working.
    forecast = model.predict(test)
    assert forecast.groupby("id_pred", sort=False)["pred_mean"].apply(lambda s: s.notna().all()).to_dict() == {
        "Italia": True, "Italia/Nord": False, "Italia/Sud": True}


def test_a_scoring_error_reaches_the_caller():
    days = pd.date_range("2024-03-01", periods=3)
    truth = pd.concat([pd.DataFrame({"unique_id": f"N{k:02d}", "ds": days, "y": [1.0, 2.0, 3.0]}) for k in range(24)],
                      ignore_index=True)
    forecast = pd.DataFrame({"id_pred": truth["unique_id"], "timestamp": truth["ds"], "pred_mean": truth["y"],
                             "pi_lower_95": truth["y"] - 1, "pi_upper_95": truth["y"] + 1})
    model = ProphetModel(params={}, config_path="cfg")
    model.n_jobs = 2
    repeated = pd.concat([truth, truth.iloc[[-1]]], ignore_index=True)
    with pytest.raises(ValueError, match="Repeated dates in the actual values"):
        model.score(repeated, forecast)
    assert model.score(truth, forecast)["MAE"].eq(0).all()


# -- the engine under a real fit -----------------------------------------------------


def test_each_series_draws_its_own_intervals_and_runs_repeat():
    # Identical series on two nodes.
    train, val, test = (pd.concat([part, part.assign(unique_id="Italia/B")]) for part in parts(["Italia/A"]))
    forecasts = []
    for jobs in (2, 2, 1):
        model = ProphetModel(params={"uncertainty_samples": [50]}, config_path="cfg")
        model.n_jobs = jobs
        forecasts.append(model.fit(train, val).predict(test).set_index(["id_pred", "timestamp"]))
    first = forecasts[0]
    a, b = first.loc["Italia/A"], first.loc["Italia/B"]
    assert np.allclose(a["pred_mean"], b["pred_mean"])
    assert not np.allclose(a["pi_lower_95"], b["pi_lower_95"])
    for other in forecasts[1:]:
        pd.testing.assert_frame_equal(other, first)


LEFTOVERS_SCRIPT = textwrap.dedent("""
    import os, sys
    import numpy as np, pandas as pd, psutil
    from vesmira.algorithms.models import ProphetModel
    days = pd.date_range("2024-01-01", periods=40)
    rng = np.random.default_rng(0)
    frame = pd.concat([pd.DataFrame({"unique_id": f"N{k}", "ds": days, "y": rng.normal(9, 1, 40)}) for k in range(4)])
    train, val = frame[frame.ds < days[33]], frame[frame.ds >= days[33]]
    model = ProphetModel(params={"changepoint_prior_scale": [0.05, 0.5]}, config_path="c")
    model.n_jobs = 2
    model.fit(train, val)
    model.score(val, model.predict(val))
    files = [name for _, _, names in os.walk(os.environ["TMPDIR"]) for name in names if name != ".owner"]
    print("files", len(files), files[:5])
    print("pids", *[p.pid for p in psutil.Process().children(recursive=True)])
""")


@pytest.mark.slow
def test_no_worker_and_no_temporary_file_is_left(tmp_path):
    import psutil

    temp = tmp_path / "tmp"
    temp.mkdir()
    child = subprocess.run([sys.executable, "-c", LEFTOVERS_SCRIPT], capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, TMPDIR=str(temp)))
    assert child.returncode == 0, child.stderr
    lines = dict(line.split(" ", 1) for line in child.stdout.splitlines())
    # The idle workers hold no file (the folder holds only its owner lock); once the process ends,
    # neither they nor their folders remain.
    assert lines["files"].startswith("0 ")
    pids = [int(pid) for pid in lines["pids"].split()]
    assert len(pids) >= 2
    deadline = time.monotonic() + 10
    while any(psutil.pid_exists(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not any(psutil.pid_exists(pid) for pid in pids)
    assert list(temp.iterdir()) == []


INTERRUPTED_SCRIPT = textwrap.dedent("""
    import sys, time
    import numpy as np, pandas as pd, psutil
    from vesmira.algorithms.models import ProphetModel
    rng = np.random.default_rng(0)
    def frame(nodes, days):
        ds = pd.date_range("2024-01-01", periods=days)
        return pd.concat([pd.DataFrame({"unique_id": f"N{k}", "ds": ds, "y": rng.normal(10, 1, days)})
                          for k in range(nodes)])
    model = ProphetModel(params={"changepoint_prior_scale": [0.01, 0.1, 0.5]}, config_path="c")
    model.n_jobs = 2
    try:
        model.fit(frame(100, 60), frame(100, 67).groupby("unique_id").tail(7))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    def tracker(p):  # a resource tracker, started as python -c "from ...resource_tracker import main; ..."
        code = p.cmdline()[-1]
        return code.startswith("from ") and "resource_tracker" in code
    workers = [p for p in psutil.Process().children(recursive=True) if not tracker(p)]
    print("workers", len(workers), flush=True)
    small = frame(2, 30)
    model.fit(small, small.iloc[:0])
    print("fitted again", *sorted(model.models_dict), flush=True)
""")


@pytest.mark.slow
def test_an_interrupted_fit_stops_at_once_and_leaves_nothing(tmp_path):
    import psutil

    def commands(processes):
        for process in processes:
            try:
                yield process.cmdline()
            except psutil.NoSuchProcess:  # ended meanwhile
                continue

    def fitting(parent):
        """Both workers are up (forked, with the script's own command line, or started
        afresh) and Prophet's optimizer (cmdstan) runs under one of them."""
        workers = [c for c in commands(parent.children())
                   if not (c[-1].startswith("from ") and "resource_tracker" in c[-1])]
        return (len(workers) >= 2
                and any("prophet_model.bin" in " ".join(c) for c in commands(parent.children(recursive=True))))

    temp = tmp_path / "tmp"
    temp.mkdir()
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, TMPDIR=str(temp)))
    try:
        parent = psutil.Process(child.pid)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not fitting(parent):
            time.sleep(0.05)
        child.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        assert child.stdout.readline() == "interrupted\n"
        assert time.monotonic() - interrupted < 5
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert out.splitlines() == ["workers 0", "fitted again N0 N1"]
    assert list(temp.iterdir()) == []


@pytest.mark.slow
def test_a_dask_client_runs_the_tasks_on_its_cluster():
    distributed = pytest.importorskip("distributed")
    train, val, test = parts()
    local = ProphetModel(params={"changepoint_prior_scale": [0.05, 0.5]}, config_path="cfg")
    local.n_jobs = 2
    expected = local.fit(train, val).predict(test)
    with distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client, distributed.get_task_stream(client) as stream:
        model = ProphetModel(params={"changepoint_prior_scale": [0.05, 0.5]}, config_path="cfg")
        forecast = model.fit(train, val).predict(test)
    assert model.fit_stats["engine"] == model.predict_stats["engine"] == "dask"
    assert model.fit_stats["workers"] == 2
    # Six searches, three final fits and three forecasts ran on the cluster.
    assert sum(task["key"].startswith("_run_task-") for task in stream.data) == 12
    pd.testing.assert_frame_equal(forecast, expected)


def test_a_failed_candidate_is_reported_and_the_others_searched(log):
    train, val, _ = parts(["Italia"])
    model = ProphetModel(params={"growth": ["bogus", "linear"]}, config_path="cfg")
    model.n_jobs = 1
    model.fit(X_train=train, X_val=val)
    assert model.best_params == {"Italia": {"growth": "linear"}} and model.failed_nodes == {}
    (warning,) = log.messages("warning")
    assert warning.startswith("Prophet fit failed for series Italia: ValueError: ")
    assert warning.endswith("; its hyperparameters {'growth': 'bogus'} are left out of the search")


@pytest.mark.slow
def test_threads_fitting_at_once_with_different_workers_get_what_each_gets_alone():
    """Runs of one process take turns on the engine: whatever their n_jobs, threads
    that fit at once neither replace nor clear each other's workers."""
    import threading

    train, val, test = parts([f"Italia/N{k}" for k in range(8)])
    params = {"seasonality_mode": ["additive", "multiplicative"]}

    def forecast(n_jobs):
        model = ProphetModel(params=params, config_path="cfg")
        model.n_jobs = n_jobs
        model.fit(X_train=train, X_val=val)
        return model.best_params, model.failed_nodes, model.predict(X=test)

    settings = [2, 3, 4]
    alone = {n_jobs: forecast(n_jobs) for n_jobs in settings}
    together, errors = {}, []

    def run(n_jobs):
        try:
            together[n_jobs] = forecast(n_jobs)
        except BaseException as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(n_jobs,)) for n_jobs in settings]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for n_jobs in settings:
        best, failed, table = together[n_jobs]
        assert failed == {} and best == alone[n_jobs][0]
        pd.testing.assert_frame_equal(table, alone[n_jobs][2])
