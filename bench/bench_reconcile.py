"""Reconciliation across a hierarchy of about 2,000 series: ours against hierarchicalforecast.

The hierarchy: Italia, 21 regions, 105 provinces and 1,890 bottom units (2,017 series),
daily, aggregated from bookings by the package's own preparation; a year of history,
of which the last 90 days are the horizon. Base forecasts come from a cheap model: the
mean of the same weekday over the last four weeks before the horizon (in-sample: the
value a week earlier), with a 95% interval from each series' in-sample residuals.

Each row runs ours and hierarchicalforecast called directly on the same data, in this
process; the anchor gets its frames already in the library's layout. Our overhead is
everything of ours beyond the library's own work (reading and checking the tables, the
adaptation, the choice of the search, the forecast table): our wall time minus the time
spent inside the library's `reconcile` during our call, measured in the same call, so
that it holds on a busy machine too (the direct call shows the library's time alone):

- the search: `HierarchicalReconcileModel.best_reconciler` against one `reconcile`
  call with the eight candidates (point forecasts);
- each method: `fit_predict(..., as_output=True)` (the point forecasts of the horizon and
  of the in-sample part, and the 95% interval calibrated on the latter) against
  `reconcile` with that reconciler and the library's own 95% interval (normality; for
  the forecast-proportions top-down, which offers no other, bootstrap).

The coherence error is the largest |sum of the children - parent| over every parent and
date, relative to that parent's largest absolute value over the horizon.

Then the boosting reconciler: `BoostingReconcileModel.fit` over 1,000 bottom units x 730
days on the task engine (every core), against a sequential loop of LightGBM fits on the
same per-series arrays and against a bare loky executor over those fits; the speed-up is
the loop's time over ours, whose time includes building the feature frames (printed
alone too) and loading the regressors that come back.

    PYTHONPATH=build/<dir>/python python bench/bench_reconcile.py [--skip-bootstrap]

--skip-bootstrap leaves out the direct call of the forecast-proportions top-down row,
whose interval the library draws by bootstrap (a few minutes at this size).
"""
import argparse
import os
import sys
import time

import numpy as np
import pandas as pd

from vesmira.algorithms import models
from vesmira.algorithms.models import BoostingReconcileModel, HierarchicalReconcileModel
from vesmira.datapreparation.learner_shaping import PreprocessBoosting
from vesmira.datapreparation.utils import completing_calendar, generate_time_series, missing_data_imputation

HORIZON = 90
MODEL = "cheap"
METHODS = [
    ("BottomUp", None, "normality"),
    ("TopDown", "forecast_proportions", "bootstrap"),
    ("TopDown", "average_proportions", "normality"),
    ("TopDown", "proportion_averages", "normality"),
    ("MinTrace", "ols", "normality"),
    ("MinTrace", "wls_struct", "normality"),
    ("MinTrace", "wls_var", "normality"),
    ("MinTrace", "mint_shrink", "normality"),
]


class Quiet:
    def info(self, *, message):
        pass

    warning = info


def prepared_series(regions, provinces_per_region, units_per_province, days, seed=7):
    """Daily counts from bookings (about 3 a day per unit), through the package's preparation."""
    rng = np.random.default_rng(seed)
    units = regions * provinces_per_region * units_per_province
    rate = rng.uniform(1, 5, units)[:, None] * (1 + 0.3 * np.sin(2 * np.pi * np.arange(days) / 7))[None, :]
    counts = rng.poisson(rate)
    unit, day = np.nonzero(counts)
    repeat = counts[unit, day]
    unit, day = np.repeat(unit, repeat), np.repeat(day, repeat)
    province = unit // units_per_province
    bookings = pd.DataFrame({
        "paese": "Italia",
        "regione": np.array([f"R{i:02d}" for i in range(regions)], dtype=object)[province // provinces_per_region],
        "provincia": np.array([f"P{i:03d}" for i in range(regions * provinces_per_region)], dtype=object)[province],
        "asl": np.array([f"U{i:04d}" for i in range(units)], dtype=object)[unit],
        "data": pd.Timestamp("2023-01-02") + pd.to_timedelta(day, unit="D"),
    })
    hierarchy = {level: level for level in ["paese", "regione", "provincia", "asl"]}
    series, S, tags = generate_time_series(df=bookings, date_col="data", time_granularity="D", hierarchy=hierarchy)
    series = completing_calendar(df=series, time_granularity="D")
    series = missing_data_imputation(missing_data_strategy=0, df=series)
    return series.sort_values(["unique_id", "ds"], ignore_index=True), S, tags


def cheap_forecasts(series, horizon):
    """In-sample: the value a week earlier; horizon: the same weekday's mean over the last four weeks."""
    cut = np.sort(series["ds"].unique())[-horizon]
    train, future = series[series["ds"] < cut].copy(), series[series["ds"] >= cut].copy()
    by_node = train.groupby("unique_id", sort=False)["y"]
    train["fitted"] = by_node.shift(7).fillna(by_node.transform("mean"))
    last = train[train["ds"] >= cut - pd.Timedelta(days=28)]
    weekday_mean = last.groupby(["unique_id", last["ds"].dt.dayofweek])["y"].mean()
    future["fitted"] = weekday_mean.reindex(pd.MultiIndex.from_arrays(
        [future["unique_id"], future["ds"].dt.dayofweek])).to_numpy()
    spread = 1.96 * (train["y"] - train["fitted"]).groupby(train["unique_id"]).std()

    def table(part):
        width = part["unique_id"].map(spread).to_numpy()
        return pd.DataFrame({"id_pred": part["unique_id"].to_numpy(), "timestamp": part["ds"].to_numpy(),
                             "pred_mean": part["fitted"].to_numpy(), "pi_lower_95": part["fitted"].to_numpy() - width,
                             "pi_upper_95": part["fitted"].to_numpy() + width})

    return train[["unique_id", "ds", "y"]], table(train), future[["unique_id", "ds", "y"]], table(future)


def library_frames(train, train_pred, future_pred, S, tags):
    """The same data in hierarchicalforecast's layout."""
    insample = train.merge(train_pred.rename(columns={"id_pred": "unique_id", "timestamp": "ds", "pred_mean": MODEL})
                           [["unique_id", "ds", MODEL]], on=["unique_id", "ds"])
    future = future_pred.rename(columns={"id_pred": "unique_id", "timestamp": "ds", "pred_mean": MODEL,
                                         "pi_lower_95": f"{MODEL}-lo-95", "pi_upper_95": f"{MODEL}-hi-95"})
    return insample, future, S.reset_index(), {level: np.array(nodes, dtype=object) for level, nodes in tags.items()}


def coherence_error(table, S):
    wide = table.pivot(index="timestamp", columns="id_pred", values="pred_mean")
    parents = [node for node in S.index if node not in set(S.columns)]
    implied = wide[S.columns].to_numpy() @ S.loc[parents].to_numpy().T
    actual = wide[parents].to_numpy()
    scale = np.maximum(np.abs(actual).max(axis=0), 1.0)
    return float(np.max(np.abs(implied - actual) / scale))


def timed(work):
    start = time.perf_counter()
    result = work()
    return result, time.perf_counter() - start


class Stopwatch:
    """Sums the seconds spent in `owner.name` (a function or a method), timed in place."""

    def __init__(self, owner, name):
        self.seconds = 0.0
        original = getattr(owner, name)
        watch = self

        def timed_call(*args, **kwargs):
            start = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                watch.seconds += time.perf_counter() - start

        setattr(owner, name, timed_call)

    def take(self):
        seconds, self.seconds = self.seconds, 0.0
        return seconds


def header(direct):
    print(f"| {'run':<40} | {direct:>10} | {'ours s':>9} | {'inside s':>9} | {'overhead':>9} |")
    print(f"|{'-' * 42}|{'-' * 12}|{'-' * 11}|{'-' * 11}|{'-' * 11}|")


def row(name, direct, ours, inside):
    overhead = 100 * (ours - inside) / inside
    anchor = "-" if np.isnan(direct) else f"{direct:.2f}"
    print(f"| {name:<40} | {anchor:>10} | {ours:9.2f} | {inside:9.2f} | {overhead:8.1f}% |", flush=True)


def reconciliation(args):
    from hierarchicalforecast import methods
    from hierarchicalforecast.core import HierarchicalReconciliation

    series, S, tags = prepared_series(21, 5, 18, 365)
    train, train_pred, future, future_pred = cheap_forecasts(series, HORIZON)
    insample, lib_future, lib_S, lib_tags = library_frames(train, train_pred, future_pred, S, tags)
    print(f"{len(S)} series ({', '.join(f'{k} {len(v)}' for k, v in tags.items())}), "
          f"{train['ds'].nunique()} in-sample days, horizon {HORIZON}")
    print()
    header("direct s")
    library = Stopwatch(HierarchicalReconciliation, "reconcile")

    def make(type_name, method):
        return getattr(methods, type_name)() if method is None else getattr(methods, type_name)(method=method)

    def direct(reconcilers, insample_frame, future_frame, **options):
        HierarchicalReconciliation(reconcilers=reconcilers).reconcile(
            Y_hat_df=future_frame, tags=lib_tags, S_df=lib_S, Y_df=insample_frame, **options)
        return library.take()

    # The search: the last days of the history stand as its validation part.
    cut = np.sort(train["ds"].unique())[-HORIZON]
    fit_part, val_part = train[train["ds"] < cut], train[train["ds"] >= cut]
    fit_pred, val_pred = train_pred[train_pred["timestamp"] < cut], train_pred[train_pred["timestamp"] >= cut]
    search_insample, search_future, _, _ = library_frames(fit_part, fit_pred, val_pred, S, tags)
    direct_s = direct([make(t, m) for t, m, _ in METHODS], search_insample, search_future[["unique_id", "ds", MODEL]])
    search = HierarchicalReconcileModel(model_name=MODEL, S=S, tags=tags)
    _, ours_s = timed(lambda: search.best_reconciler(X_true=fit_part, X_pred=fit_pred, X_future_true=val_part,
                                                     X_future_pred=val_pred))
    totals = np.array([direct_s, ours_s, library.take()])
    row("search over the 8 candidates", *totals)

    worst = 0.0
    for type_name, method, intervals in METHODS:
        spec = f'{type_name}(method="{method}")' if method else f"{type_name}()"
        direct_s = (np.nan if args.skip_bootstrap and intervals == "bootstrap" else
                    direct([make(type_name, method)], insample, lib_future, level=[95], intervals_method=intervals))
        model = HierarchicalReconcileModel(model_name=MODEL, S=S, tags=tags, reconciler=spec)
        table, ours_s = timed(lambda: model.fit_predict(X_true=train, X_pred=train_pred, X_future_pred=future_pred,
                                                         as_output=True))
        times = np.array([direct_s, ours_s, library.take()])
        row(spec, *times)
        totals += np.nan_to_num(times)
        worst = max(worst, coherence_error(table, S))
    row("all of the above", *totals)
    print()
    print(f"chosen by the search: {type(search.reconciler).__name__}"
          f"({getattr(search.reconciler, 'method', '')}); overhead: our time beyond the library's inside our call "
          f"(target < 10%)")
    print(f"coherence error of our reconciled forecasts (largest over the methods): {worst:.2e} "
          f"relative (target < 1e-9)")


def boosting(args):
    from joblib.externals.loky import ProcessPoolExecutor

    series, S, _ = prepared_series(20, 5, 10, args.boosting_days)
    _, train_pred, _, _ = cheap_forecasts(series, 1)
    train = series[series["ds"] < series["ds"].max()]
    bottom = len(S.columns)
    cores = os.cpu_count()
    print()
    print(f"boosting: {bottom} bottom series x {train['ds'].nunique()} days, one LightGBM thread per fit, "
          f"{cores} cores")

    # The per-series arrays that the model trains on, its feature frames built first.
    model = BoostingReconcileModel()
    frames, features_s = timed(lambda: PreprocessBoosting(n_hier=4, father_preds=True).transform(train, train_pred))
    tasks = []
    for k, frame in enumerate(frames):
        X, y = PreprocessBoosting.get_X_y(frame, 4)
        tasks.append((f"n{k}", X.to_numpy(dtype=float), y.to_numpy(dtype=float).ravel(), model.params))
    # Anchors: LightGBM alone, one fit after another; and a bare executor of fresh
    # interpreters, one per core, over the same fits, the regressors sent back (warm).
    _, direct_s = timed(lambda: [models.LGBMRegressor(**params).fit(X, y) for _, X, y, params in tasks])
    with ProcessPoolExecutor(max_workers=cores) as bare:
        list(bare.map(abs, range(2 * cores)))
        _, bare_s = timed(lambda: list(bare.map(models.fit_boosting_node, *zip(*tasks))))
    # Ours: the whole fit (its feature frames included) on the task engine, cold and warm.
    _, cold_s = timed(lambda: model.fit(X_true=train, X_pred=train_pred, S=S))
    _, ours_s = timed(lambda: BoostingReconcileModel().fit(X_true=train, X_pred=train_pred, S=S))
    print(f"| {'run':<52} | {'seconds':>9} | {'speed-up':>9} |")
    print(f"|{'-' * 54}|{'-' * 11}|{'-' * 11}|")
    print(f"| {'feature frames (PreprocessBoosting)':<52} | {features_s:9.2f} | {'':>9} |")
    for name, seconds in [("LightGBM fits, sequential loop (anchor)", direct_s),
                          (f"the same fits on a bare loky executor of {cores}, warm", bare_s),
                          ("BoostingReconcileModel.fit, engine, cold", cold_s),
                          ("BoostingReconcileModel.fit, engine, warm", ours_s)]:
        print(f"| {name:<52} | {seconds:9.2f} | {direct_s / seconds:8.2f}x |")
    print(f"speed-up (warm) {direct_s / ours_s:.2f}x = {direct_s / ours_s / cores:.2f} x cores; "
          f"the bare executor {direct_s / bare_s / cores:.2f} x cores; "
          f"{len(model.models_dict)} regressors, {len(model.failed_nodes)} failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--skip-bootstrap", action="store_true")
    parser.add_argument("--boosting-days", type=int, default=731)
    args = parser.parse_args()
    models.logger = Quiet()
    print(f"python {sys.version.split()[0]}")
    reconciliation(args)
    boosting(args)


if __name__ == "__main__":
    main()
