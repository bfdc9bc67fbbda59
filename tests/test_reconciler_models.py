import pickle

import numpy as np
import pandas as pd
import pytest

from vesmira.algorithms import models
from vesmira.algorithms.models import BoostingReconcileModel, HierarchicalReconcileModel
from vesmira.utility.exceptions import ColumnNotFound

FORECAST_COLUMNS = ["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"]
SPECS = [
    "BottomUp()",
    'TopDown(method="forecast_proportions")',
    'TopDown(method="average_proportions")',
    'TopDown(method="proportion_averages")',
    'MinTrace(method="ols")',
    'MinTrace(method="wls_struct")',
    'MinTrace(method="wls_var")',
    'MinTrace(method="mint_shrink")',
]


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(models, "logger", recording_logger)
    return recording_logger


def hierarchical(h, spec=None):
    return HierarchicalReconcileModel(model_name="prophet", S=h.S, tags=h.tags, reconciler=spec)


def coherence_error(table, S):
    """Largest |S @ bottom - node| over the forecast table, relative to the largest value."""
    wide = table.pivot(index="timestamp", columns="id_pred", values="pred_mean")
    implied = wide[S.columns].to_numpy() @ S.to_numpy().T
    return np.max(np.abs(implied - wide[S.index].to_numpy())) / np.max(np.abs(implied))


# -- the reconciler spec ------------------------------------------------------------


@pytest.mark.parametrize("spec, type_name, method", [
    ("BottomUp()", "BottomUp", None),
    ("  MinTrace ( method = 'mint_shrink' ) ", "MinTrace", "mint_shrink"),
    ('TopDown(method="average_proportions")', "TopDown", "average_proportions"),
])
def test_spec_names_the_reconciler(small_hierarchy, spec, type_name, method):
    held = hierarchical(small_hierarchy, spec).reconciler
    assert isinstance(held, list) and len(held) == 1
    assert type(held[0]).__name__ == type_name
    assert getattr(held[0], "method", None) == method


@pytest.mark.parametrize("spec", [
    "bottomup()",
    'MinTrace(method="OLS")',
    "MinTrace()",
    'BottomUp(method="ols")',
    "TopDown(method=forecast_proportions)",
    'MinTrace(method="ols", nonnegative=True)',
    'MinTrace(method="mint_cov")',
    "__import__('os').system('echo hacked')",
    "ERM(method='closed')",
    "BottomUp",
    "BottomUp()" * 40,
])
def test_spec_outside_the_known_reconcilers_is_refused(small_hierarchy, spec):
    with pytest.raises(ValueError, match="Unknown reconciler spec") as caught:
        hierarchical(small_hierarchy, spec)
    assert 'MinTrace(method="mint_shrink")' in str(caught.value)  # names what is known


def test_construction_errors(small_hierarchy):
    with pytest.raises(TypeError, match="reconciler spec must be text"):
        hierarchical(small_hierarchy, 3)
    for name in ["", "y", "unique_id", "prophet-hi"]:
        with pytest.raises(ValueError, match="model_name"):
            HierarchicalReconcileModel(model_name=name, S=small_hierarchy.S, tags=small_hierarchy.tags)
    with pytest.raises(TypeError, match="summing matrix must be a data frame"):
        HierarchicalReconcileModel(model_name="prophet", S=small_hierarchy.S.to_numpy(), tags=small_hierarchy.tags)


# -- the search ----------------------------------------------------------------------


def test_search_keeps_the_lowest_validation_error(small_hierarchy, log):
    h = small_hierarchy
    # Exact bottom forecasts, biased aggregates: adding up the bottom is exact.
    val_pred = h.val_pred.copy()
    val_pred["pred_mean"] = np.where(val_pred["id_pred"].str.count("/") == 2, h.val["y"], h.val["y"] * 1.3)
    search = hierarchical(h)
    assert not hasattr(search, "reconciler")
    assert search.best_reconciler(X_true=h.train, X_pred=h.train_pred, X_future_true=h.val,
                                  X_future_pred=val_pred) is None
    assert type(search.reconciler).__name__ == "BottomUp"
    assert not hasattr(search.reconciler, "method")
    assert list(search.reconciler_errors) == SPECS
    assert search.reconciler_errors["BottomUp()"] == pytest.approx(0, abs=1e-9)
    assert min(search.reconciler_errors.values()) == search.reconciler_errors["BottomUp()"]
    assert log.messages("info")[0] == "START Searching the best reconciler among 8 candidates"
    assert log.messages("info")[-1].startswith('DONE Searching the best reconciler: BottomUp() (RMSE ')


def test_search_leaves_out_the_reconcilers_that_cannot_run(small_hierarchy, log):
    h = small_hierarchy
    # Perfect in-sample forecasts: the variance-based reconcilers refuse them.
    perfect = h.train_pred.assign(pred_mean=h.train["y"].to_numpy())
    search = hierarchical(h)
    search.best_reconciler(X_true=h.train, X_pred=perfect, X_future_true=h.val, X_future_pred=h.val_pred)
    left_out = [m for m in log.messages("warning") if m.startswith("Reconciler left out of the search: ")]
    assert [m.split(": ")[1] for m in left_out] == ['MinTrace(method="wls_var")', 'MinTrace(method="mint_shrink")']
    assert "Insample residuals close to 0" in left_out[0]
    assert len(search.reconciler_errors) == 6
    assert type(search.reconciler).__name__ in {"BottomUp", "TopDown", "MinTrace"}


def test_search_without_common_dates_is_refused(small_hierarchy):
    h = small_hierarchy
    with pytest.raises(ValueError, match="share no series and date"):
        hierarchical(h).best_reconciler(X_true=h.train, X_pred=h.train_pred, X_future_true=h.test,
                                        X_future_pred=h.val_pred)


# -- reconciled forecasts ------------------------------------------------------------


@pytest.mark.parametrize("spec", SPECS)
def test_every_reconciler_gives_coherent_forecasts_and_intervals(small_hierarchy, spec):
    h = small_hierarchy
    model = hierarchical(h, spec)
    table = model.fit_predict(X_true=h.train, X_pred=h.train_pred, X_future_pred=h.val_pred, as_output=True)
    assert list(table.columns) == FORECAST_COLUMNS
    assert len(table) == len(h.val_pred)
    assert table[FORECAST_COLUMNS[2:]].notna().all().all()
    assert coherence_error(table, h.S) < 1e-9
    assert (table["pi_lower_95"] <= table["pred_mean"]).all() and (table["pred_mean"] <= table["pi_upper_95"]).all()
    metrics, scores = model.score(X_true=h.val, X_pred=table)
    assert metrics.name == "Metrics" and sorted(scores["id_pred"]) == sorted(h.S.index)


def level_coverage(table, observed, tags):
    """Percentage of each level's observed values inside the reconciled 95% interval."""
    cells = table.merge(observed, left_on=["id_pred", "timestamp"], right_on=["unique_id", "ds"])
    inside = (cells["y"] >= cells["pi_lower_95"]) & (cells["y"] <= cells["pi_upper_95"])
    return {level: 100 * inside[cells["id_pred"].isin(nodes)].mean() for level, nodes in tags.items()}


@pytest.mark.parametrize("spec", SPECS)
def test_every_reconciler_runs_the_road_it_is_chosen_for(small_hierarchy, spec):
    # Chosen on the validation part, fitted on it and asked for a test part as long as
    # it; then the training part as its own horizon.
    h = small_hierarchy
    assert h.val["ds"].nunique() == h.test["ds"].nunique() == 16
    model = hierarchical(h, spec)
    test = model.fit_predict(X_true=h.val, X_pred=h.val_pred, X_future_pred=h.test_pred, as_output=True)
    train = model.fit_predict(X_true=h.train, X_pred=h.train_pred, X_future_pred=h.train_pred, as_output=True)
    for table, part in [(test, h.test_pred), (train, h.train_pred)]:
        assert len(table) == len(part) and table[FORECAST_COLUMNS[2:]].notna().all().all()
        assert coherence_error(table, h.S) < 1e-9
        assert (table["pi_lower_95"] >= 0).all()
    # The interval is calibrated on the in-sample part: there, 95% of each level lies inside.
    assert min(level_coverage(train, h.train, h.tags).values()) >= 95


def test_intervals_hold_errors_that_the_series_share():
    # Four bottom series whose base forecasts all miss by one shared amount: their sum
    # misses by four times it, which no independent errors of the parts account for.
    rng = np.random.default_rng(5)
    bottoms = ["Italia/Nord/MI", "Italia/Nord/TO", "Italia/Sud/NA", "Italia/Sud/BA"]
    nodes = ["Italia", "Italia/Nord", "Italia/Sud"] + bottoms
    S = pd.DataFrame([[1, 1, 1, 1], [1, 1, 0, 0], [0, 0, 1, 1], *np.eye(4, dtype=int)], index=nodes,
                     columns=bottoms).rename_axis("unique_id")
    tags = {"paese": ["Italia"], "regione": nodes[1:3], "asl": bottoms}

    def part(days):
        dates = pd.date_range("2024-01-01", periods=400)[days]
        level = rng.uniform(20, 40, (4, 1)) * np.ones(len(dates))
        shock = rng.normal(0, 2, len(dates))
        actual = S.to_numpy() @ level
        forecast = S.to_numpy() @ (level + shock)  # every node's base forecast
        half = 1.96 * 2 * np.sqrt(S.to_numpy().sum(axis=1, keepdims=True)) * np.ones(len(dates))
        ids, when = np.repeat(nodes, len(dates)), np.tile(dates, len(nodes))
        observed = pd.DataFrame({"unique_id": ids, "ds": when, "y": actual.ravel()})
        mean = forecast.ravel()
        return observed, pd.DataFrame({"id_pred": ids, "timestamp": when, "pred_mean": mean,
                                       "pi_lower_95": mean - half.ravel(), "pi_upper_95": mean + half.ravel()})

    (insample, insample_pred), (future, future_pred) = part(slice(0, 200)), part(slice(200, 400))
    model = HierarchicalReconcileModel(model_name="prophet", S=S, tags=tags, reconciler="BottomUp()")
    table = model.fit_predict(X_true=insample, X_pred=insample_pred, X_future_pred=future_pred, as_output=True)
    coverage = level_coverage(table, future, tags)
    assert coverage["paese"] >= 90 and min(coverage.values()) >= 90, coverage


def test_counts_are_never_negative(small_hierarchy):
    h = small_hierarchy
    bottom = h.S.columns[0]
    below = h.test_pred.assign(pred_mean=np.where(h.test_pred["id_pred"] == bottom, -3.0, h.test_pred["pred_mean"]))
    for spec in ["BottomUp()", 'MinTrace(method="ols")']:
        table = hierarchical(h, spec).fit_predict(X_true=h.val, X_pred=h.val_pred, X_future_pred=below,
                                                  as_output=True)
        assert (table[FORECAST_COLUMNS[2:]] >= 0).all().all(), spec
        assert coherence_error(table, h.S) < 1e-9
        if spec == "BottomUp()":
            assert (table.loc[table["id_pred"] == bottom, "pred_mean"] == 0).all()
    # The boosting regressor of a series that learnt negative values predicts none.
    train = h.train.assign(y=np.where(h.train["unique_id"] == bottom, -50.0, h.train["y"]))
    boosted = BoostingReconcileModel().fit(X_true=train, X_pred=h.train_pred, S=h.S).predict(h.test_pred)
    assert (boosted.loc[boosted["id_pred"] == bottom, "pred_mean"] == 0).all()
    assert (boosted[FORECAST_COLUMNS[2:]] >= 0).all().all() and coherence_error(boosted, h.S) < 1e-12


def test_library_layout_and_reuse(small_hierarchy):
    h = small_hierarchy
    model = hierarchical(h, 'MinTrace(method="ols")')
    native = model.fit_predict(X_true=h.train, X_pred=h.train_pred, X_future_pred=h.val_pred)
    assert list(native.columns)[:5] == ["unique_id", "ds", "prophet", "prophet-lo-95", "prophet-hi-95"]
    assert native.columns[5] == "prophet/MinTrace_method-ols"
    # The held reconciler stays unfitted: each reconciliation fits its own.
    assert not model.reconciler[0].fitted
    again = model.predict(X_future_pred=h.val_pred, as_output=True)
    assert np.allclose(again["pred_mean"], native["prophet/MinTrace_method-ols"])


def test_frames_as_pandas_hands_them(small_hierarchy):
    h = small_hierarchy
    model = hierarchical(h, 'MinTrace(method="wls_var")')
    expected = model.fit_predict(X_true=h.train, X_pred=h.train_pred, X_future_pred=h.val_pred, as_output=True)
    train = h.train.iloc[::-1].astype({"unique_id": "category"}).set_index("unique_id")
    train["ds"] = train["ds"].dt.tz_localize("Europe/Rome")
    train_pred = h.train_pred.astype({"timestamp": "datetime64[s]"}).set_axis([0] * len(h.train_pred))
    future = pd.concat([h.val_pred.iloc[::2], h.val_pred.iloc[1::2]])
    got = model.fit_predict(X_true=train, X_pred=train_pred, X_future_pred=future, as_output=True)
    pd.testing.assert_frame_equal(got, expected)


def test_input_errors(small_hierarchy):
    h = small_hierarchy
    model = hierarchical(h, "BottomUp()")
    with pytest.raises(ValueError, match="call fit first"):
        model.predict(X_future_pred=h.val_pred)
    with pytest.raises(ValueError, match="no reconciler"):
        hierarchical(h).fit(X_true=h.train, X_pred=h.train_pred).predict(X_future_pred=h.val_pred)
    with pytest.raises(ColumnNotFound):
        model.fit(X_true=h.train, X_pred=h.train_pred.drop(columns="pi_lower_95"))
    twice = pd.concat([h.train, h.train.iloc[:1]])
    with pytest.raises(ValueError, match="The series Italia holds the date 2024-01-01 00:00:00 twice"):
        model.fit(X_true=twice, X_pred=h.train_pred)
    with pytest.raises(ValueError, match="rows without a series"):
        model.fit(X_true=h.train.assign(unique_id=None), X_pred=h.train_pred)


# -- the boosting reconciler --------------------------------------------------------


def test_boosting_reconciles_through_the_bottom_series(small_hierarchy, log):
    h = small_hierarchy
    model = BoostingReconcileModel()
    assert model.fit(X_true=h.train, X_pred=h.train_pred, S=h.S, X_val_pred=h.val_pred) is model
    assert sorted(model.models_dict) == sorted(h.S.columns) and model.failed_nodes == {}
    assert all(type(r).__name__ == "LGBMRegressor" for r in model.models_dict.values())
    table = model.predict(h.test_pred)
    assert list(table.columns) == FORECAST_COLUMNS
    assert len(table) == len(h.test_pred) and table[FORECAST_COLUMNS[2:]].notna().all().all()
    assert coherence_error(table, h.S) < 1e-12
    # Each series keeps its base interval width around its reconciled forecast.
    keys = pd.MultiIndex.from_frame(table[["id_pred", "timestamp"]])
    base = h.test_pred.set_index(["id_pred", "timestamp"]).loc[keys]
    assert np.allclose(table["pi_upper_95"] - table["pred_mean"], base["pi_upper_95"] - base["pred_mean"])
    metrics, scores = model.score(X_true=h.test, X_pred=table)
    assert metrics["RMSE"] < 15 and len(scores) == 7
    assert log.messages("info") == ["START Fitting boosting reconcilers on 4 series",
                                    "Fitting boosting reconcilers: 25% (1 of 4 series)",
                                    "Fitting boosting reconcilers: 50% (2 of 4 series)",
                                    "Fitting boosting reconcilers: 75% (3 of 4 series)",
                                    "Fitting boosting reconcilers: 100% (4 of 4 series)",
                                    "DONE Fitting boosting reconcilers: 4 fitted, 0 failed"]


def test_lightgbm_threads_of_this_process_are_restored_after_a_fit(small_hierarchy):
    import ctypes

    from lightgbm.basic import _LIB

    def most():
        value = ctypes.c_int(0)
        _LIB.LGBM_GetMaxThreads(ctypes.byref(value))
        return value.value

    h = small_hierarchy
    _LIB.LGBM_SetMaxThreads(ctypes.c_int(3))
    try:
        BoostingReconcileModel().fit(X_true=h.train, X_pred=h.train_pred, S=h.S)
        assert most() == 3
    finally:
        _LIB.LGBM_SetMaxThreads(ctypes.c_int(-1))


def test_boosting_failures_are_reported_per_series(small_hierarchy, log):
    h = small_hierarchy
    nodes = list(h.S.columns)
    train = h.train.copy()
    train.loc[train["unique_id"] == nodes[0], "y"] = np.nan  # nothing to learn from
    train = train[train["unique_id"] != nodes[1]]  # no actual values at all
    model = BoostingReconcileModel()
    model.fit(X_true=train, X_pred=h.train_pred, S=h.S)
    assert set(model.failed_nodes) == set(nodes[:2])
    assert model.failed_nodes[nodes[0]] == "no actual values to learn from"
    assert model.models_dict[nodes[0]] is None and nodes[1] not in model.models_dict
    warnings = log.messages("warning")
    assert f"Boosting fit failed for series {nodes[0]}: no actual values to learn from" in warnings
    assert f"No actual values or base forecasts for bottom series {nodes[1]}: its base forecasts stand in" \
           " for its reconciled ones" in warnings
    table = model.predict(X_pred=h.test_pred)
    stand_in = table[table["id_pred"] == nodes[0]]["pred_mean"].to_numpy()
    assert np.allclose(stand_in, h.test_pred[h.test_pred["id_pred"] == nodes[0]]["pred_mean"])
    assert coherence_error(table, h.S) < 1e-12

    # A refit learns what it can; a series whose refit fails keeps its regressor.
    before = model.models_dict[nodes[2]]
    model.params = dict(model.params, objective="no such objective")
    model.refit(X_true=h.train, X_pred=h.train_pred)
    assert model.models_dict[nodes[2]] is before
    assert model.failed_nodes[nodes[2]].startswith("LightGBMError: ")
    model.params.pop("objective")
    model.refit(X_true=h.train, X_pred=h.train_pred)
    assert model.failed_nodes == {} and model.models_dict[nodes[2]] is not before


@pytest.fixture(scope="module")
def boosted(small_hierarchy):
    """Regressors learnt from the training part with its summing matrix, shared by the
    tests that only read them."""
    h = small_hierarchy
    return BoostingReconcileModel().fit(X_true=h.train, X_pred=h.train_pred, S=h.S)


def test_boosting_under_copy_on_write_gives_the_same_forecasts(small_hierarchy, boosted):
    h = small_hierarchy
    plain = boosted.predict(h.test_pred)
    with pd.option_context("mode.copy_on_write", True):
        pd.testing.assert_frame_equal(boosted.predict(h.test_pred), plain)


def test_a_refit_that_fails_part_way_leaves_the_model_as_it_was(small_hierarchy):
    h = small_hierarchy
    model = BoostingReconcileModel().fit(X_true=h.train, X_pred=h.train_pred, S=h.S)
    records = model.models_dict, dict(model.models_dict), model.failed_nodes, dict(model.failed_nodes)
    model.params = None  # the refit fails once the series without data are on record
    without_one = h.train[h.train["unique_id"] != h.S.columns[0]]
    with pytest.raises(Exception):
        model.refit(X_true=without_one, X_pred=h.train_pred)
    assert model.models_dict is records[0] and model.models_dict == records[1]
    assert model.failed_nodes is records[2] and model.failed_nodes == records[3]


def test_node_fit_travels_by_reference(small_hierarchy):
    fit_node = pickle.loads(pickle.dumps(models.fit_boosting_node))
    assert fit_node is models.fit_boosting_node
    features = np.arange(40, dtype=float).reshape(20, 2)
    regressor = fit_node("Italia/Nord/MI", features, features[:, 0] * 2, {"num_threads": 1, "verbose": -1})
    assert pickle.loads(pickle.dumps(regressor)).predict(features).shape == (20,)


def test_boosting_summing_matrix_from_the_node_paths(small_hierarchy, boosted):
    h = small_hierarchy
    model = BoostingReconcileModel().fit(X_true=h.train, X_pred=h.train_pred)
    derived = model.S.loc[h.S.index, h.S.columns]
    assert sorted(model.S.columns) == sorted(h.S.columns) and (derived.to_numpy() == h.S.to_numpy()).all()
    pd.testing.assert_frame_equal(
        model.predict(h.test_pred).sort_values(["id_pred", "timestamp"], ignore_index=True),
        boosted.predict(h.test_pred).sort_values(["id_pred", "timestamp"], ignore_index=True))


def test_predict_before_fit(small_hierarchy):
    with pytest.raises(ValueError, match="call fit first"):
        BoostingReconcileModel().predict(small_hierarchy.test_pred)


# -- stored with a run ---------------------------------------------------------------


def test_models_round_trip_through_mlflow(small_hierarchy, boosted, tracking_store):
    import mlflow
    import mlflow.sklearn

    h = small_hierarchy
    spec_model = hierarchical(h, 'MinTrace(method="mint_shrink")').fit(X_true=h.train, X_pred=h.train_pred)
    stored = {"hierarchical": spec_model, "boosting": boosted, "reconciler": spec_model.reconciler}
    with mlflow.start_run() as run:
        for name, model in stored.items():
            mlflow.sklearn.log_model(sk_model=model, artifact_path=name, pip_requirements=["lightgbm==4.7.0"])
    loaded = {name: mlflow.sklearn.load_model(f"runs:/{run.info.run_id}/{name}") for name in stored}
    pd.testing.assert_frame_equal(loaded["hierarchical"].predict(X_future_pred=h.val_pred, as_output=True),
                                  spec_model.predict(X_future_pred=h.val_pred, as_output=True))
    pd.testing.assert_frame_equal(loaded["boosting"].predict(h.val_pred), boosted.predict(h.val_pred))
    assert type(loaded["reconciler"][0]).__name__ == "MinTrace" and loaded["reconciler"][0].method == "mint_shrink"
