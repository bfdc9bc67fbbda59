import collections
import math
import types

import numpy as np
import pandas as pd
import pytest

from vesmira.algorithms import experiment
from vesmira.algorithms.experiment import ExperimentClass
from vesmira.utility.exceptions import InputTypeError

METRICS = ["MAE", "MAPE", "RMSE", "MSE", "R2", "Percentage Coverage"]


class StubModel:
    """Stands in for the forecasting model: records its calls, returns set results."""

    instances = []

    def __init__(self, *, params, config_path):
        self.params, self.config_path = params, config_path
        self.calls = []
        self.forecast = pd.DataFrame({"id_pred": ["A"], "pred_mean": [1.0], "pi_upper_95": [2.0], "pi_lower_95": [0.0]})
        self.table = None
        self.models_dict = {}
        StubModel.instances.append(self)

    def fit(self, *, X_train, X_val):
        self.calls.append("fit")
        return self

    def refit(self, *, X):
        self.calls.append("refit")
        return self

    def predict(self, *, X):
        self.calls.append("predict")
        return self.forecast

    def score(self, *, X_true, X_pred):
        self.calls.append("score")
        if self.table is None:
            raise RuntimeError("scoring failed")
        return self.table


@pytest.fixture
def stub(monkeypatch):
    monkeypatch.setattr(experiment, "ProphetModel", StubModel)
    params = {"changepoint_prior_scale": [0.1]}
    exp = ExperimentClass("prophet", params, "cfg")
    assert exp.Model.params is params  # handed on, not copied
    return exp


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(experiment, "logger", recording_logger)
    return recording_logger


def observed(n=3):
    return pd.DataFrame({"unique_id": ["A"] * n, "ds": pd.date_range("2024-01-01", periods=n), "y": np.arange(n, dtype=float)})


def test_construction_builds_the_prophet_model():
    exp = ExperimentClass("PrOpHeT", {}, "examples/config")
    assert exp.model_name == "prophet"
    assert exp.config_path == "examples/config"
    assert type(exp.Model).__name__ == "ProphetModel"
    assert exp.Model.config_path == "examples/config"


@pytest.mark.parametrize(
    "arguments, named",
    [
        ('" prophet", {}, "cfg"', None),
        ('"arima", {}, "cfg"', None),
        ('"prophet", collections.OrderedDict(), "cfg"', "params"),
        ('"prophet", types.MappingProxyType({}), "cfg"', "params"),
        ('"prophet", {}, None', "config_path"),
        ('"prophet", {}', None),
        ('"prophet", {"no_such_argument": [1]}, "cfg"', "no_such_argument"),
    ],
)
def test_guarded_construction_ends_the_process(run_forked, guarded_exit, arguments, named):
    child = run_forked(f"""
        import collections, types
        from vesmira.algorithms.experiment import ExperimentClass
        ExperimentClass({arguments})
        print("still running")
    """)
    guarded_exit(child, "ExperimentClass", *([named] if named else []))


def test_backend_logger_settings_accumulate(run_child):
    child = run_child("""
        import logging
        from vesmira.algorithms.experiment import ExperimentClass
        ExperimentClass("prophet", {}, "a"); ExperimentClass("Prophet", {}, "b")
        backend = logging.getLogger("cmdstanpy")
        nulls = [h for h in backend.handlers if type(h) is logging.NullHandler]
        print(len(nulls), backend.propagate, backend.level == logging.CRITICAL)
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["2", "False", "True"]


def test_check_consistency(stub):
    by_index = observed().set_index("unique_id")
    stub.check_consistency(by_index)
    stub.check_consistency(X=observed())
    cases = [
        (observed().set_index("ds"), "Invalid value for ds"),
        (observed().drop(columns="unique_id"), "Invalid value for unique_id"),
        (observed().drop(columns="y"), "Invalid value for y"),
        ([1, 2], "must be"),
        ({"unique_id": [], "ds": [], "y": []}, "must be"),
    ]
    for frame, message in cases:
        with pytest.raises(InputTypeError, match=message) as caught:
            stub.check_consistency(frame)
        assert caught.value.func == "vesmira.algorithms.experiment.check_consistency"
    both = observed().set_index("unique_id", drop=False)
    with pytest.raises(ValueError):
        stub.check_consistency(both)


def test_fit_family_checks_every_frame_before_the_model(stub):
    frame = observed()
    assert stub.fit(frame, frame) is None
    assert stub.fit_predict(frame, frame, frame) is stub.Model.forecast
    assert stub.predict(frame, y="ignored") is stub.Model.forecast
    assert stub.refit(frame) is None
    assert stub.Model.calls == ["fit", "fit", "predict", "predict", "refit"]

    stub.Model.calls.clear()
    with pytest.raises(InputTypeError, match="Invalid value for y"):
        stub.fit_predict(frame, frame, frame.drop(columns="y"))
    with pytest.raises(InputTypeError):
        stub.fit(frame, "not a frame")
    assert stub.Model.calls == []


def test_fit_predict_predicts_with_the_object_fit_returns(stub, monkeypatch):
    other = types.SimpleNamespace(predict=lambda *, X: "from the fitted object")
    monkeypatch.setattr(stub.Model, "fit", lambda *, X_train, X_val: other)
    assert stub.fit_predict(observed(), observed(), observed()) == "from the fitted object"


def scores(rows):
    return pd.DataFrame(rows, columns=["id_pred"] + METRICS)


def test_score_summary_and_table(stub, log):
    stub.Model.table = scores([
        ["A", 1.0, 0.1, 1.0, 1.0, 0.5, 100.0],
        ["B", 3.0, np.nan, 2.0, 4.0, 0.7, 50.0],
        ["C", 2.0, 0.3, 3.0, 9.0, 0.9, 0.0],
        ["D"] + [np.nan] * 6,  # no common date: counts in no mean
    ])
    summary, table = stub.score(observed(), stub.Model.forecast)
    assert table is stub.Model.table
    assert summary.name == "Metrics"
    # The means, then how many series were scored out of how many.
    assert list(summary.index) == METRICS + ["Scored series", "Series"]
    assert summary.tolist() == pytest.approx([2.0, 0.2, 2.0, 14 / 3, 0.7, 50.0, 3, 4])
    assert list(table.columns) == ["id_pred"] + METRICS  # left unchanged
    assert log.messages() == ["START Evaluating Model.", "DONE Evaluating Model."]


def test_score_of_one_row_is_that_row(stub):
    stub.Model.table = scores([["A", 1.5, 0.25, 2.0, 4.0, 0.5, 80.0]])
    summary, _ = stub.score(observed(), stub.Model.forecast)
    assert summary.tolist() == [1.5, 0.25, 2.0, 4.0, 0.5, 80.0, 1, 1]


@pytest.mark.parametrize("flag, kept", [(False, False), (0, False), (None, False), (1, True), ("yes", True)])
def test_full_scoring_flag(stub, flag, kept):
    stub.Model.table = scores([["A", 1.0, 0.1, 1.0, 1.0, 0.5, 100.0]])
    summary, table = stub.score(observed(), stub.Model.forecast, full_scoring=flag)
    assert (table is stub.Model.table) if kept else (table is None)


def test_score_of_no_series_gives_a_summary_of_missing_means():
    exp = ExperimentClass("prophet", {}, "cfg")
    forecast = pd.DataFrame({c: [] for c in ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]})
    summary, table = exp.score(observed().iloc[:0], forecast)
    assert len(table) == 0 and list(table.columns) == ["id_pred"] + METRICS
    assert list(summary.index) == METRICS + ["Scored series", "Series"]
    assert summary[METRICS].isna().all() and summary[["Scored series", "Series"]].tolist() == [0, 0]


def test_score_checks_come_first(stub, log):
    no_interval = stub.Model.forecast.drop(columns=["pi_upper_95", "pi_lower_95"])
    with pytest.raises(InputTypeError, match="Invalid value for pi_upper_95") as caught:
        stub.score(observed(), no_interval)
    assert caught.value.func == "vesmira.algorithms.experiment.score"
    with pytest.raises(InputTypeError, match="Invalid value for y"):
        stub.score(observed().drop(columns="y"), no_interval)
    with pytest.raises(AttributeError):
        stub.score(observed(), [1, 2])
    assert stub.Model.calls == [] and log.records == []


def test_score_failures_after_the_start_line(stub, log):
    with pytest.raises(RuntimeError, match="scoring failed"):
        stub.score(observed(), stub.Model.forecast)
    stub.Model.table = scores([["A", 1.0, 0.1, 1.0, 1.0, 0.5, 100.0]]).drop(columns="id_pred")
    with pytest.raises(KeyError):
        stub.score(observed(), stub.Model.forecast)
    assert log.messages() == ["START Evaluating Model.", "START Evaluating Model."]


def fitted(**attributes):
    return types.SimpleNamespace(**attributes)


def test_hyperparameters_table(stub):
    stub.Model.models_dict = {
        "Italia": fitted(changepoint_prior_scale=0.1, seasonality_mode="additive"),
        "Italia/A": None,
        "A/B": fitted(changepoint_prior_scale=0.2, seasonality_mode="multiplicative"),
        "Italia/A/B": fitted(changepoint_prior_scale=0.3, seasonality_mode="additive"),
        "A_B": fitted(changepoint_prior_scale=0.4, seasonality_mode="additive"),
    }
    section = {"seasonality_mode": ["additive"], "changepoint_prior_scale": {"min": 0.1, "max": 0.4, "count": 4}}
    table = stub.create_hyperparameters_table(section)
    assert list(table) == ["Italia", "Italia_A", "A_B", "Italia_A_B"]
    assert table["Italia"] == {"seasonality_mode": "additive", "changepoint_prior_scale": 0.1}
    assert list(table["Italia"]) == ["seasonality_mode", "changepoint_prior_scale"]
    assert table["Italia_A"] is None
    assert table["A_B"]["changepoint_prior_scale"] == 0.4  # the later one, at the first position

    assert stub.create_hyperparameters_table(hyperparameters={}) == {
        "Italia": {}, "Italia_A": None, "A_B": {}, "Italia_A_B": {}}
    stub.Model.models_dict = {}
    assert stub.create_hyperparameters_table(section) == {}


def test_hyperparameters_table_errors(stub):
    stub.Model.models_dict = {"Italia": fitted(changepoint_prior_scale=0.1), "Italia/A": None}
    for wrong in (collections.OrderedDict(a=[1]), None, ["changepoint_prior_scale"]):
        with pytest.raises(TypeError, match="hyperparameters"):
            stub.create_hyperparameters_table(wrong)
    with pytest.raises(AttributeError, match="growth"):
        stub.create_hyperparameters_table({"changepoint_prior_scale": [], "growth": []})
