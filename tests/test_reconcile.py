import collections
import datetime
import itertools
import types

import numpy as np
import pandas as pd
import pytest

from vesmira.algorithms import reconcile
from vesmira.algorithms.reconcile import ReconcileClass

TIME_KEYS = ["data_inizio_fit", "data_fine_fit", "data_inizio_pr", "data_fine_pr"]


class Chosen:
    """A reconciler object as the search leaves it: a type name and maybe a method."""

    def __init__(self, method=None):
        if method is not None:
            self.method = method


class MinTrace(Chosen):
    pass


class BottomUp(Chosen):
    pass


class StubModel:
    """Stands in for a reconciler model: records its calls and returns set results."""

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        self.score_result = ("metrics", "scores")
        type(self).instances.append(self)

    def _record(name, result=None):
        def call(self, *args, **kwargs):
            self.calls.append((name, args, kwargs))
            return result(self, args, kwargs) if result else (name, len(self.calls))

        return call

    fit = _record("fit", lambda self, args, kwargs: None)
    predict = _record("predict")
    fit_predict = _record("fit_predict")
    refit = _record("refit", lambda self, args, kwargs: None)
    score = _record("score", lambda self, args, kwargs: self.score_result)


class StubHierarchical(StubModel):
    instances = []
    chosen = MinTrace("mint_shrink")

    def best_reconciler(self, **kwargs):
        self.calls.append(("best_reconciler", (), kwargs))
        if self.chosen is not None:
            self.reconciler = self.chosen


class StubBoosting(StubModel):
    instances = []


@pytest.fixture
def stubs(monkeypatch):
    StubHierarchical.instances, StubBoosting.instances = [], []
    monkeypatch.setattr(StubHierarchical, "chosen", MinTrace("mint_shrink"))
    monkeypatch.setattr(reconcile, "HierarchicalReconcileModel", StubHierarchical)
    monkeypatch.setattr(reconcile, "BoostingReconcileModel", StubBoosting)
    ticks = itertools.count()
    clock = types.SimpleNamespace(now=lambda: datetime.datetime(2025, 1, 1) + datetime.timedelta(seconds=next(ticks)))
    monkeypatch.setattr(reconcile, "datetime", clock)
    return types.SimpleNamespace(hierarchical=StubHierarchical.instances, boosting=StubBoosting.instances)


def experiment_params():
    return {
        "model_specific_params": {"model_name": "prophet", "S": "S", "tags": "tags", "X_train_true": "train",
                                  "X_train_pred": "train_pred", "ignored": 1},
        "fit_params": {"X_true": "val", "X_pred": "val_pred", "X_val_pred": "val_pred", "X_train_pred": "train_pred"},
        "pred_params": {"X_future_pred": "test_pred"},
        "score_params": {"X_true": "test", "X_pred": "base test forecasts"},
        "refit_params": {"X_future_pred": "val_pred"},
        "refit_params_train": {"X_future_pred": "train_pred"},
    }


# -- construction ------------------------------------------------------------------


def test_sections_are_shared_with_the_caller(stubs):
    params = experiment_params()
    rc = ReconcileClass("hierarchical", "experiment", params)
    assert rc.params is params and rc.apply_reconciler == "hierarchical"
    for name in ["model_specific_params", "fit_params", "pred_params", "score_params", "refit_params",
                 "refit_params_train"]:
        assert getattr(rc, name) is params[name]
    params["pred_params"]["added"] = True
    assert rc.pred_params["added"]


@pytest.mark.parametrize("arguments, error", [
    ('"hierarchical", "Experiment", params',
     'Exception: Incorrect value for <mode>: Experiment. It can take values "experiment" or "job".'),
    ('"hierarchical", "job ", params', "Exception: Incorrect value for <mode>: job . It can take"),
    ('"hierarchical", "experiment", list(params.items())', "argument 'params' must be dict, not list"),
    ('None, "experiment", params', "argument 'apply_reconciler' must be str, not NoneType"),
    ('"hierarchical", "experiment", {k: v for k, v in params.items() if k != "refit_params"}',
     "KeyError: 'refit_params'"),
    ('"hierarchical", "job", {"model_specific_params": {"model_name": "m", "S": 0, "tags": 0, "reconciler": []},'
     ' "pred_params": {}}', "IndexError"),
])
def test_guarded_construction_ends_the_process(run_forked, guarded_exit, arguments, error):
    child = run_forked(f"""
        from vesmira.algorithms.reconcile import ReconcileClass
        params = {{name: {{}} for name in ["model_specific_params", "fit_params", "pred_params", "score_params",
                                           "refit_params"]}}
        ReconcileClass({arguments})
        print("still running")
    """)
    guarded_exit(child, "ReconcileClass", error)


# -- experiment mode ---------------------------------------------------------------


def test_hierarchical_experiment(stubs):
    params = experiment_params()
    rc = ReconcileClass("hierarchical", "experiment", params)
    search, model = stubs.hierarchical
    assert search.kwargs == {"model_name": "prophet", "S": "S", "tags": "tags"}
    assert search.calls == [("best_reconciler", (), {"X_true": "train", "X_pred": "train_pred",
                                                    "X_future_true": "val", "X_future_pred": "val_pred"})]
    assert rc.reconcile == 'MinTrace(method="mint_shrink")'
    assert rc.reconciler_filename == "MinTrace_method-mint_shrink"
    assert model.kwargs == {"model_name": "prophet", "S": "S", "tags": "tags",
                            "reconciler": 'MinTrace(method="mint_shrink")'}
    assert rc.model is model

    model.reconciler = ["stored reconciler"]
    result = rc.reconcile_experiment()
    assert len(result) == 7
    test_rec_pred, metrics, scores, valid_rec_pred, train_rec_pred, model_to_log, times = result
    assert [c[0] for c in model.calls] == ["fit", "predict", "score", "fit_predict", "fit_predict"]
    assert model.calls[0][2] == params["fit_params"] and model.calls[1][2] == params["pred_params"]
    assert test_rec_pred == ("predict", 2)
    assert params["score_params"]["X_pred"] is test_rec_pred  # the caller sees it
    assert model.calls[2][2] == {"X_true": "test", "X_pred": test_rec_pred}
    assert (metrics, scores) == ("metrics", "scores")
    assert model.calls[3][2] == params["refit_params"] and valid_rec_pred == ("fit_predict", 4)
    assert model.calls[4][2] == params["refit_params_train"] and train_rec_pred == ("fit_predict", 5)
    assert model_to_log == ["stored reconciler"]
    # The times are those of the test fit and prediction, taken in order.
    assert list(times) == TIME_KEYS
    assert list(times.values()) == [rc.date_start_fit, rc.date_end_fit, rc.date_start_predict, rc.date_end_predict]
    assert [t.second for t in times.values()] == [0, 1, 2, 3]


@pytest.mark.parametrize("chosen, spec, filename", [
    (MinTrace("ols"), 'MinTrace(method="ols")', "MinTrace_method-ols"),
    (MinTrace(2), 'MinTrace(method="2")', "MinTrace_method-2"),
    (BottomUp(), "BottomUp()", "BottomUp"),
])
def test_the_search_choice_names_the_reconciler(stubs, monkeypatch, chosen, spec, filename):
    monkeypatch.setattr(StubHierarchical, "chosen", chosen)
    rc = ReconcileClass("hierarchical", "experiment", experiment_params())
    assert (rc.reconcile, rc.reconciler_filename) == (spec, filename)
    assert stubs.hierarchical[1].kwargs["reconciler"] == spec


def test_boosting_experiment(stubs):
    params = experiment_params()
    del params["refit_params_train"]
    rc = ReconcileClass("boosting", "experiment", params)
    (model,) = stubs.boosting
    assert model.kwargs == {} and rc.model is model
    assert rc.reconciler_filename == "StubBoosting"
    assert not hasattr(rc, "reconcile") and not hasattr(rc, "refit_params_train")
    test_rec_pred, _, _, valid_rec_pred, train_rec_pred, model_to_log, _ = rc.reconcile_experiment()
    assert [(c[0], c[1]) for c in model.calls] == [("fit", ()), ("predict", ()), ("score", ()),
                                                   ("predict", ("val_pred",)), ("predict", ("train_pred",)),
                                                   ("refit", ())]
    assert model.calls[5][2] == params["refit_params"]
    assert (valid_rec_pred, train_rec_pred) == (("predict", 4), ("predict", 5))
    assert model_to_log is model


def test_experiment_without_a_served_method(stubs):
    rc = ReconcileClass("Hierarchical", "experiment", experiment_params())
    assert rc.apply_reconciler == "Hierarchical"
    assert not hasattr(rc, "model") and stubs.hierarchical == []
    with pytest.raises(AttributeError, match="model"):
        rc.reconcile_experiment()
    assert isinstance(rc.date_start_fit, datetime.datetime) and not hasattr(rc, "date_end_fit")


def test_a_later_search_without_a_choice_fails(stubs, monkeypatch):
    rc = ReconcileClass("hierarchical", "experiment", experiment_params())
    monkeypatch.setattr(StubHierarchical, "chosen", None)
    with pytest.raises(AttributeError, match="reconciler") as caught:
        rc.init_reconcile_experiment()  # repeats the search
    assert isinstance(caught.value.__context__, AttributeError)
    assert len(stubs.hierarchical) == 3


# -- the timed operations ----------------------------------------------------------


def test_timed_operations(stubs):
    rc = ReconcileClass("boosting", "experiment", experiment_params())
    model = rc.model
    assert rc.fit({"X_true": 1}, X_pred=2) is rc
    assert model.calls[-1] == ("fit", (), {"X_true": 1, "X_pred": 2})
    assert rc.fit_predict({"a": 1}, {"b": 2}, c=3) == ("predict", 3)
    assert [rc.date_start_fit.second, rc.date_end_fit.second, rc.date_start_predict.second,
            rc.date_end_predict.second] == [2, 3, 4, 5]
    rc.predict(pred_params={})
    assert [rc.date_start_fit.second, rc.date_start_predict.second] == [2, 6]

    with pytest.raises(TypeError, match="multiple values for keyword argument 'X_true'"):
        rc.fit({"X_true": 1}, X_true=2)
    assert rc.date_start_fit.second == 8 and len(model.calls) == 4  # renewed, the model not called
    for call in [lambda: rc.fit(collections.OrderedDict()), lambda: rc.fit_predict({}, None),
                 lambda: rc.score(types.MappingProxyType({}))]:
        with pytest.raises(TypeError, match="must be dict"):
            call()

    model.score_result = ["metrics", "scores"]
    assert rc.score({"X_true": 0}, X_pred=1) == ("metrics", "scores")
    model.score_result = ("metrics", "scores", "extra")
    with pytest.raises(ValueError, match="too many values to unpack"):
        rc.score({})


# -- job mode ----------------------------------------------------------------------


def job_params(reconciler, **pred_params):
    return {"model_specific_params": {"model_name": "prophet", "S": "S", "tags": "tags", "reconciler": reconciler},
            "pred_params": pred_params or {"X_pred": "future"}}


@pytest.mark.parametrize("stored, spec", [
    ([MinTrace("wls_var")], 'MinTrace(method="wls_var")'),
    ((BottomUp(),), "BottomUp()"),
    ([MinTrace(7)], 'MinTrace(method="7")'),
])
def test_hierarchical_job(stubs, stored, spec):
    params = job_params(stored, X_true="tv", X_pred="tvp", X_future_pred="future", as_output=True)
    rc = ReconcileClass(apply_reconciler="hierarchical", mode="job", params=params)
    (model,) = stubs.hierarchical
    assert rc.reconciler is stored
    assert model.kwargs == {"model_name": "prophet", "S": "S", "tags": "tags", "reconciler": spec}
    assert rc.reconcile_job() == ("fit_predict", 1)
    assert rc.reconcile_job() == ("fit_predict", 2)
    assert model.calls[0][2] == model.calls[1][2] == params["pred_params"]
    assert not hasattr(rc, "reconciler_filename") and not hasattr(rc, "date_start_fit")


def test_boosting_job(stubs):
    stored = StubBoosting()
    rc = ReconcileClass("boosting", "job", job_params(stored))
    assert rc.model is stored and len(stubs.boosting) == 1  # nothing built
    assert rc.reconcile_job() == ("predict", 1)
    assert stored.calls == [("predict", (), {"X_pred": "future"})]


@pytest.mark.parametrize("method, prepared", [("Boosting", True), ("HIERARCHICAL", True), ("", False),
                                              ("arima", False)])
def test_job_method_other_than_the_two(stubs, method, prepared):
    rc = ReconcileClass(method, "job", job_params([MinTrace("ols")]))
    assert hasattr(rc, "model") is prepared
    with pytest.raises(Exception, match="No reconciled forecast") as caught:
        rc.reconcile_job()
    assert type(caught.value) is Exception
    calls = [c for m in stubs.hierarchical for c in m.calls]
    assert calls == []
    if not prepared:
        with pytest.raises(AttributeError, match="model"):
            rc.predict({})


def test_job_without_pred_params(stubs):
    params = job_params(StubBoosting())
    params["pred_params"] = None
    rc = ReconcileClass("boosting", "job", params)
    with pytest.raises(TypeError, match="argument after \\*\\* must be a mapping, not NoneType"):
        rc.reconcile_job()
    assert rc.model.calls == []
    with pytest.raises(AttributeError, match="fit_params"):
        rc.reconcile_experiment()


# -- with the real reconciler models -------------------------------------------------


def test_training_run_then_forecast_job(small_hierarchy):
    h = small_hierarchy
    params = {
        "model_specific_params": {"model_name": "prophet", "S": h.S, "tags": h.tags, "X_train_true": h.train,
                                  "X_train_pred": h.train_pred},
        "fit_params": {"X_true": h.val, "X_pred": h.val_pred},
        "pred_params": {"X_future_pred": h.test_pred, "as_output": True},
        "score_params": {"X_true": h.test, "X_pred": None},
        "refit_params": {"X_true": h.train, "X_pred": h.train_pred, "X_future_pred": h.val_pred, "as_output": True},
        "refit_params_train": {"X_true": h.train, "X_pred": h.train_pred, "X_future_pred": h.train_pred,
                               "as_output": True},
    }
    rc = ReconcileClass("hierarchical", "experiment", params)
    test_rec_pred, metrics, scores, valid_rec_pred, train_rec_pred, stored, _ = rc.reconcile_experiment()
    assert rc.reconcile.startswith(type(stored[0]).__name__)
    assert metrics.name == "Metrics" and len(scores) == 7
    assert [len(test_rec_pred), len(valid_rec_pred), len(train_rec_pred)] == [len(h.test), len(h.val), len(h.train)]

    job = ReconcileClass(apply_reconciler="hierarchical", mode="job", params={
        "model_specific_params": {"model_name": "prophet", "S": h.S, "tags": h.tags, "reconciler": stored},
        "pred_params": {"X_true": pd.concat([h.val, h.test]), "X_pred": pd.concat([h.val_pred, h.test_pred]),
                        "X_future_pred": h.test_pred, "as_output": True},
    })
    future = job.reconcile_job()
    assert list(future.columns) == ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]
    assert np.isfinite(future["pred_mean"]).all()


def test_boosting_training_run_then_forecast_job(small_hierarchy):
    h = small_hierarchy
    params = {
        "model_specific_params": {},
        "fit_params": {"X_true": h.train, "X_pred": h.train_pred, "S": h.S, "X_val_pred": h.val_pred,
                       "X_train_pred": h.train_pred},
        "pred_params": {"X_pred": h.test_pred},
        "score_params": {"X_true": h.test},
        "refit_params": {"X_true": pd.concat([h.train, h.val]), "X_pred": pd.concat([h.train_pred, h.val_pred])},
    }
    rc = ReconcileClass("boosting", "experiment", params)
    test_rec_pred, metrics, _, valid_rec_pred, _, stored, _ = rc.reconcile_experiment()
    assert stored is rc.model and len(valid_rec_pred) == len(h.val) and metrics["RMSE"] > 0
    job = ReconcileClass("boosting", "job", {"model_specific_params": {"reconciler": stored},
                                             "pred_params": {"X_pred": h.test_pred}})
    assert len(job.reconcile_job()) == len(test_rec_pred)
