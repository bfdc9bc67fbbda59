"""The public functions over the frames pandas hands over.

Each function runs on a variant of its input frames (a view, read-only memory, another
datetime unit, zone-aware or text dates, categorical or Arrow columns, a repeated
label) and must give the result of the plain contiguous frame, or a clear error.
"""
import math
from typing import Callable, List, NamedTuple, Optional, Tuple

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from vesmira.algorithms.models import ProphetModel
from vesmira.analytics.scoreSheet import EvaluateModel
from vesmira.datapreparation import learner_shaping, utils

HIERARCHY = {"paese": "paese", "regione": "regione", "asl": "asl"}
ZONE = "Europe/Rome"


def bookings():
    # Days 5 to 20 of January, so that day-first texts can only be read day first.
    when = pd.Timestamp("2024-01-05 08:00") + pd.to_timedelta(np.arange(16) * 23, unit="h")
    return (
        pd.DataFrame(
            {
                "paese": ["Italia"] * 16,
                "regione": ["Lazio", "Sicilia", "Lazio", "Umbria"] * 4,
                "asl": ["Roma 1", "Palermo", "Roma 2", "Terni"] * 4,
                "data": when,
                "n": np.arange(16.0),
            }
        ),
    )


def observed():
    days = pd.to_datetime(["2024-01-13", "2024-01-05", "2024-01-07", "2024-01-05", "2024-01-09", "2024-01-08"])
    return (
        pd.DataFrame(
            {
                "unique_id": ["Italia", "Italia", "Italia", "Italia/A", "Italia/A", "Italia/B"],
                "ds": days,
                "y": [3.0, 1.0, np.nan, 4.0, 2.0, 5.0],
            }
        ),
    )


def scored():
    days = pd.date_range("2024-01-05", periods=6, freq="D")
    actual = pd.DataFrame({"ds": days[[4, 0, 1, 2, 3, 5]], "y": [50.0, 10.0, 20.0, 30.0, np.nan, 60.0]})
    forecast = pd.DataFrame(
        {
            "ds": days[[2, 1, 0, 3, 4]],
            "pred_mean": [33.0, 18.0, 12.0, 41.0, 52.0],
            "pi_lower_95": [31.0, 19.0, 9.0, 35.0, 45.0],
            "pi_upper_95": [35.0, 21.0, 15.0, 45.0, 55.0],
        }
    )
    return actual, forecast


def intervals():
    return (
        pd.DataFrame({"y": [10.0, 20.0, 30.0, 40.0, 50.0]}),
        pd.DataFrame({"pi_lower_95": [9.0, 21.0, 29.0, np.nan, 45.0], "pi_upper_95": [11.0, 25.0, 31.0, 50.0, 55.0]}),
    )


def series_and_future():
    # Days 5 to 20 of January, rows out of date order; a future of three days. The values
    # are noisy: on exactly periodic ones Prophet's optimizer takes seconds to give up.
    days = pd.date_range("2024-01-05", periods=16, freq="D")
    rng = np.random.default_rng(0)
    order = rng.permutation(32)
    noise = rng.normal(0, 0.5, 32).round(1)
    train = pd.DataFrame(
        {
            "unique_id": np.repeat(["Italia", "Italia/A"], 16),
            "ds": np.tile(days, 2),
            "y": np.concatenate([10 + np.arange(16.0) % 7, 4 + np.arange(16.0) % 3]) + noise,
        }
    ).iloc[order].reset_index(drop=True)
    future = pd.DataFrame({"unique_id": np.repeat(["Italia/A", "Italia"], 3),
                           "ds": np.tile(pd.date_range("2024-01-18", periods=3, freq="D"), 2)})
    return train, future


def actual_and_forecast():
    train, future = series_and_future()
    forecast = future.rename(columns={"unique_id": "id_pred", "ds": "timestamp"})
    forecast = forecast.assign(pred_mean=[5.0, 6.0, 4.0, 12.0, 11.0, 13.0])
    forecast = forecast.assign(pi_lower_95=forecast["pred_mean"] - 2, pi_upper_95=forecast["pred_mean"] + 2)
    return train[train["ds"] >= "2024-01-18"], forecast


def prophet_forecast(train, future):
    model = ProphetModel(params={}, config_path="config")
    model.n_jobs = 1
    model.fit(X_train=train, X_val=train.iloc[:0])
    return model.predict(future)


EVALUATOR = EvaluateModel("ds", "ds", "y", "pred_mean", "pi_upper_95", "pi_lower_95")


class Function(NamedTuple):
    name: str
    frames: Callable[[], Tuple[pd.DataFrame, ...]]
    call: Callable
    dates: List[str]  # the date columns it reads
    labels: List[str]  # the label columns it reads natively
    needed: Optional[str]  # a column it needs once


FUNCTIONS = [
    Function(
        "generate_time_series", bookings,
        lambda f: utils.generate_time_series(df=f, date_col="data", time_granularity="D", hierarchy=HIERARCHY),
        ["data"], ["paese", "regione", "asl"], "asl",
    ),
    Function(
        "ProphetPreprocess.transform", bookings,
        lambda f: learner_shaping.ProphetPreprocess(HIERARCHY, "D", "data", "ffill").transform(f),
        ["data"], ["paese", "regione", "asl"], "data",
    ),
    Function("column_to_date", bookings, lambda f: utils.column_to_date(df=f, date_col="data"), ["data"], [], "data"),
    Function("completing_calendar", observed, lambda f: utils.completing_calendar(df=f, time_granularity="D"),
             ["ds"], [], "y"),
    Function(
        "get_hierarchy_column", observed,
        lambda f: utils.get_hierarchy_column(f, "ds", "y", "unique_id", None, sons=True, father=True),
        ["ds"], [], "y",
    ),
    Function("datepart", observed, lambda f: utils.datepart(f["ds"]), ["ds"], [], None),
    Function("make_evaluation", scored, lambda real, pred: EVALUATOR.make_evaluation(real, pred, "Italia/A"),
             ["ds"], [], "pi_lower_95"),
    Function("forecast_coverage", intervals, lambda real, pred: EVALUATOR.forecast_coverage(real, pred),
             [], [], "y"),
    Function("ProphetModel.fit and predict", series_and_future, prophet_forecast, ["ds"], ["unique_id"], "ds"),
    Function("ProphetModel.score", actual_and_forecast,
             lambda actual, forecast: ProphetModel(params={}, config_path="config").score(actual, forecast),
             ["ds", "timestamp"], ["unique_id", "id_pred"], "y"),
]


def on_columns(frame, columns, change):
    frame = frame.copy()
    for column in columns:
        if column in frame.columns:
            frame[column] = change(frame[column])
    return frame


def repeated(frame, column):
    return pd.concat([frame, frame[[column]]], axis=1) if column in frame.columns else frame


def far_date(column):
    seconds = column.to_numpy().astype("datetime64[s]")
    seconds[1] = np.datetime64("3024-01-02T00:00:00")
    return seconds


class Variant(NamedTuple):
    name: str
    touches: str  # what it changes: "rows", "dates", "labels" or the "needed" column
    change: Callable  # (function, frame) -> the variant frame
    same_rows: bool = False  # the plain frame is a contiguous copy of the variant's rows
    error: Optional[Tuple[type, str]] = None
    copy_on_write: bool = False

    def applies(self, fn):
        return {"rows": True, "dates": bool(fn.dates), "labels": bool(fn.labels), "needed": bool(fn.needed)}[
            self.touches]

    def frames(self, fn, frame):
        """(the variant frame, the plain frame whose result it must give)"""
        changed = self.change(fn, frame)
        return changed, changed.copy() if self.same_rows else frame


def on_dates(change):
    return lambda fn, frame: on_columns(frame, fn.dates, change)


def on_labels(change):
    return lambda fn, frame: on_columns(frame, fn.labels, change)


VARIANTS = [
    Variant("reversed", "rows", lambda fn, f: f.iloc[::-1], same_rows=True),
    Variant("strided", "rows", lambda fn, f: f.iloc[::2], same_rows=True),
    Variant("read-only", "rows", lambda fn, f: f, copy_on_write=True),
    *[Variant(f"datetime64[{unit}]", "dates", on_dates(lambda c, unit=unit: c.astype(f"datetime64[{unit}]")))
      for unit in ("s", "ms", "us")],
    Variant("zone-aware", "dates", on_dates(lambda c: c.dt.tz_localize(ZONE))),
    Variant("Arrow zone-aware timestamps", "dates",
            on_dates(lambda c: c.dt.tz_localize(ZONE).astype(pd.ArrowDtype(pa.timestamp("ms", tz=ZONE))))),
    Variant("ISO texts", "dates", on_dates(lambda c: c.dt.strftime("%Y-%m-%dT%H:%M:%S"))),
    Variant("day-first texts", "dates", on_dates(lambda c: c.dt.strftime("%d/%m/%Y %H:%M"))),
    Variant("categorical with unused categories", "labels",
            on_labels(lambda c: c.astype(pd.CategoricalDtype(["Unused"] + sorted(set(c)) + ["Zzz"])))),
    Variant("Arrow strings", "labels", on_labels(lambda c: c.astype("string[pyarrow]"))),
    Variant("repeated label", "needed", lambda fn, f: repeated(f, fn.needed), error=(ValueError, "names 2 columns")),
    Variant("date beyond 2262", "dates", on_dates(far_date),
            error=(ValueError, r"'(data|ds|timestamp)' holds the date 3024-01-02")),
]

CASES = [pytest.param(fn, variant, id=f"{fn.name}-{variant.name}")
         for fn in FUNCTIONS for variant in VARIANTS if variant.applies(fn)]


def assert_same(got, want):
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    elif isinstance(want, pd.Series):
        pd.testing.assert_series_equal(got, want)
    elif isinstance(want, (tuple, list)):
        assert type(got) is type(want) and len(got) == len(want)
        for g, w in zip(got, want):
            assert_same(g, w)
    elif isinstance(want, dict):
        assert list(got) == list(want)
        for key in want:
            assert_same(got[key], want[key])
    elif isinstance(want, float) and math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == want


@pytest.mark.parametrize("fn, variant", CASES)
def test_variant_gives_the_plain_result_or_a_clear_error(fn, variant):
    pairs = [variant.frames(fn, frame) for frame in fn.frames()]
    inputs = [p[0] for p in pairs]
    with pd.option_context("mode.copy_on_write", variant.copy_on_write):
        if variant.error:
            kind, words = variant.error
            with pytest.raises(kind, match=words):
                fn.call(*inputs)
            return
        got = fn.call(*inputs)
    assert_same(got, fn.call(*[p[1] for p in pairs]))


def test_the_variants_reach_the_memory_they_describe():
    frame = bookings()[0]
    assert frame.iloc[::-1]["data"].to_numpy().strides[0] < 0
    assert not frame.iloc[::2]["data"].to_numpy().flags.c_contiguous
    with pd.option_context("mode.copy_on_write", True):
        assert not frame["n"].to_numpy().flags.writeable
