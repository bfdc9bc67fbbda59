import collections

import pandas as pd
import pytest

from vesmira.datapreparation import learner_shaping
from vesmira.datapreparation.learner_shaping import PreprocessBoosting, ProphetPreprocess

SETTINGS = dict(hierarchy={"regione": "regione"}, time_granularity="D", date_col="data",
                missing_data_strategy=0)


@pytest.fixture
def calls(monkeypatch, recording_logger):
    """Replaces the three preparation functions with recorders."""
    record = []
    monkeypatch.setattr(learner_shaping, "logger", recording_logger)
    results = {"generate_time_series": ("frame", "S", "tags")}

    def recorder(name, result):
        def step(**kwargs):
            record.append((name, kwargs))
            if name == "generate_time_series" and isinstance(results[name], Exception):
                raise results[name]
            return results.get(name, result)
        return step

    for name in ["generate_time_series", "completing_calendar", "missing_data_imputation"]:
        monkeypatch.setattr(learner_shaping, name, recorder(name, name + " result"))
    return record, results, recording_logger


def test_prophet_argument_checks():
    cases = [
        (dict(SETTINGS, hierarchy=collections.OrderedDict()), "hierarchy"),
        (dict(SETTINGS, hierarchy=None), "hierarchy"),
        (dict(SETTINGS, time_granularity=1), "time_granularity"),
        (dict(SETTINGS, hierarchy=None, time_granularity=1), "hierarchy"),
        (dict(SETTINGS, date_col=None), "date_col"),
    ]
    for settings, named in cases:
        with pytest.raises(TypeError, match=named):
            ProphetPreprocess(**settings)
    for strategy in [0, "ffill", {"interpolation": "linear", "order": 1}, 3.5]:
        assert ProphetPreprocess(**dict(SETTINGS, missing_data_strategy=strategy)).missing_data_strategy is strategy
    with pytest.raises(TypeError):
        ProphetPreprocess({"a": "a"}, "D", "data")
    pre = ProphetPreprocess(*SETTINGS.values())
    assert pre.hierarchy is SETTINGS["hierarchy"]
    assert pre.fit() is pre
    for call in [lambda: pre.fit(pd.DataFrame()), lambda: pre.fit(X=pd.DataFrame())]:
        with pytest.raises(TypeError):
            call()


def test_prophet_transform_chains_the_three_steps(calls):
    record, results, log = calls
    pre = ProphetPreprocess(**SETTINGS)
    S, tags = object(), {"a": ["b"]}
    results["generate_time_series"] = ["frame", S, tags]  # a list unpacks like a tuple
    X = pd.DataFrame({"a": [1]})
    out = pre.transform(X)
    assert type(out) is tuple and out[0] == "missing_data_imputation result"
    assert out[1] is S and out[2] is tags
    assert [name for name, _ in record] == ["generate_time_series", "completing_calendar", "missing_data_imputation"]
    assert record[0][1] == {"df": X, "date_col": "data", "time_granularity": "D", "hierarchy": SETTINGS["hierarchy"]}
    assert record[1][1] == {"df": "frame", "time_granularity": "D"}
    assert record[2][1] == {"missing_data_strategy": 0, "df": "completing_calendar result"}
    assert log.messages("info") == ["Preparing Dataset for Prophet Modelling."]
    # A setting changed after construction is what the next call passes on, unchecked.
    pre.time_granularity = 7
    record.clear()
    pre.transform(X=X)
    assert record[0][1]["time_granularity"] == 7 and record[1][1]["time_granularity"] == 7


class BrokenIterable:
    def __iter__(self):
        raise ValueError("iteration refused")


@pytest.mark.parametrize(
    "result, error, message",
    [
        (("a", "b"), ValueError, "not enough values to unpack (expected 3, got 2)"),
        (("a", "b", "c", "d"), ValueError, "too many values to unpack (expected 3)"),
        (iter(["a", "b", "c", "d"]), ValueError, "too many values to unpack (expected 3)"),
        (5, TypeError, "cannot unpack non-iterable int object"),
        (RuntimeError("boom"), RuntimeError, "boom"),
        (BrokenIterable(), ValueError, "iteration refused"),
    ],
)
def test_prophet_bad_series_results(calls, result, error, message):
    record, results, log = calls
    results["generate_time_series"] = result
    with pytest.raises(error) as caught:
        ProphetPreprocess(**SETTINGS).transform(pd.DataFrame())
    assert str(caught.value) == message
    assert [name for name, _ in record] == ["generate_time_series"]
    assert log.messages("info") == ["Preparing Dataset for Prophet Modelling."]


def test_prophet_on_bookings_gives_complete_series():
    bookings = pd.DataFrame(
        {"regione": ["Lazio", "Lazio", "Sicilia"], "data": pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-02"])}
    )
    X, S, tags = ProphetPreprocess(**SETTINGS).transform(bookings)
    assert list(X.columns) == ["unique_id", "ds", "y"]
    assert X.groupby("unique_id")["ds"].count().tolist() == [3, 3, 3]
    assert X.set_index(["unique_id", "ds"])["y"].sum() == 6  # three nationally, three in the regions
    assert list(S.index) == ["Italia", "Italia/Lazio", "Italia/Sicilia"]
    assert tags == {"Italia": ["Italia"], "regione": ["Italia/Lazio", "Italia/Sicilia"]}


# ---- PreprocessBoosting ---------------------------------------------------------------------


@pytest.fixture
def frames():
    dates = pd.to_datetime(["2024-01-03", "2024-01-02", "2024-01-01"])  # descending on purpose
    nodes = {"Italia": 10.0, "Italia/A": 4.0, "Italia/B": 6.0}
    real = pd.DataFrame([(u, d, v) for u, v in nodes.items() for d in dates], columns=["unique_id", "ds", "y"])
    preds = pd.DataFrame(
        [(u, d, v + 1, v - 1, v + 2) for u, v in nodes.items() for d in dates],
        columns=["id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95"],
    )
    return real, preds


@pytest.fixture
def spies(monkeypatch):
    """Counts calls of the four preparation functions while running the real ones."""
    counts = collections.Counter()
    for name in ["get_hierarchy_column", "divide_by_father", "get_lagged_column", "datepart"]:
        real = getattr(learner_shaping, name)

        def spy(*args, _real=real, _name=name, **kwargs):
            counts[_name] += 1
            counts.setdefault("args", []).append((_name, args, kwargs))
            return _real(*args, **kwargs)

        monkeypatch.setattr(learner_shaping, name, spy)
    return counts


def test_boosting_defaults_build_four_families_and_date_parts(frames, spies):
    real, preds = frames
    nodes = PreprocessBoosting().transform(real, preds)
    assert spies["get_hierarchy_column"] == 4 and spies["datepart"] == 1
    assert spies["divide_by_father"] == spies["get_lagged_column"] == 0
    assert len(nodes) == 3
    columns = list(nodes[1].columns)
    assert columns[:4] == ["Target_Italia/A", "Prophet_Italia/A", "pi_lower_Italia/A", "pi_upper_Italia/A"]
    assert "dayofweek" in columns[4:]
    # Rows meet by date, and the date parts came in ascending order.
    assert nodes[1].loc[pd.Timestamp("2024-01-02"), "pi_upper_Italia/A"] == 6.0
    (dates,) = [args[0] for name, args, _ in spies["args"] if name == "datepart"]
    assert dates.is_monotonic_increasing and list(dates.index) == [2, 1, 0]
    X, y = PreprocessBoosting.get_X_y(nodes[1], 2)
    assert list(y.columns) == ["Target_Italia/A"] and "Target_Italia/A" not in X.columns
    assert PreprocessBoosting().get_X_y(df=nodes[0], n_hier=1)[1].columns.tolist() == ["Target_Italia"]
    assert PreprocessBoosting.get_X_y(nodes[1], 10**30)[1].columns.tolist() == []


def test_boosting_switch_combinations(frames, spies):
    real, preds = frames
    assert PreprocessBoosting(False, False, False, False).transform(real, preds) == []
    assert spies["get_hierarchy_column"] == spies["datepart"] == 0

    (only,) = PreprocessBoosting(target=False, preds=False, conf_inter=False).transform(real, preds)
    assert "year" in only.columns and len(only) == 3

    lower_only = PreprocessBoosting(datepart=False, target=False, preds=False).transform(real, preds)
    assert [list(f.columns) for f in lower_only][0] == ["pi_lower_Italia", "pi_upper_Italia"]

    PreprocessBoosting(lags=[], datepart=False).transform(real, preds)
    PreprocessBoosting(lags=[1], preds=False, datepart=False).transform(real, preds)
    PreprocessBoosting(divide_target=True, target=False, datepart=False).transform(real, preds)
    assert spies["get_lagged_column"] == spies["divide_by_father"] == 0

    lagged = PreprocessBoosting(lags=[1], datepart=False, conf_inter=False).transform(real, preds)
    assert spies["get_lagged_column"] == 3
    assert list(lagged[2].columns) == ["Target_Italia/B", "Prophet_Italia/B", "Prophet_Italia/B_lag_1"]

    shares = PreprocessBoosting(divide_target=True, father_target=True, preds=False, conf_inter=False,
                                datepart=False, n_hier=2).transform(real, preds)
    assert spies["divide_by_father"] == 2
    assert shares[0]["Target_Italia/A"].tolist() == [0.4, 0.4, 0.4]
    hierarchy_calls = [kw for name, _, kw in spies["args"] if name == "get_hierarchy_column"]
    assert hierarchy_calls[-1] == {"sons": False, "father": True, "type_": "Target"}


def test_boosting_argument_checks(frames):
    real, preds = frames
    for kwargs, named in [({"lags": (1,)}, "lags"), ({"n_hier": True}, "n_hier"), ({"n_hier": 2.0}, "n_hier"),
                          ({"lags": (1,), "n_hier": True}, "lags")]:
        with pytest.raises(TypeError, match=named):
            PreprocessBoosting(**kwargs)
    assert PreprocessBoosting(n_hier=None).n_hier is None
    with pytest.raises(TypeError):
        PreprocessBoosting(*([True] * 12))
    with pytest.raises(TypeError, match="date_real"):
        PreprocessBoosting().transform(real, preds, date_real=None)
    with pytest.raises(TypeError, match="values_preds"):
        PreprocessBoosting().transform(real, preds, "ds", "timestamp", "y", 5, None)
    with pytest.raises(KeyError):
        PreprocessBoosting(target=False, preds=False, conf_inter=False).transform(real, preds, date_real="when")
    with pytest.raises(TypeError, match="n_hier"):
        PreprocessBoosting.get_X_y(pd.DataFrame(), None)
    with pytest.raises(AttributeError):
        PreprocessBoosting.get_X_y(pd.DataFrame({1: [1]}), 1)


def test_boosting_short_family_fails_with_index_error(frames, monkeypatch):
    real, preds = frames
    real_columns = learner_shaping.get_hierarchy_column

    def fewer_forecasts(df, *args, **kwargs):
        frames_ = real_columns(df, *args, **kwargs)
        return frames_[:1] if kwargs["type_"] == "Prophet" else frames_

    monkeypatch.setattr(learner_shaping, "get_hierarchy_column", fewer_forecasts)
    with pytest.raises(IndexError):
        PreprocessBoosting(conf_inter=False).transform(real, preds)
