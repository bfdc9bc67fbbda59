"""A training experiment over many series: ours against a plain sequential Prophet loop.

Both sides do the same Prophet work on the same series and grid: for every series,
one fit per hyperparameter combination on the training part with a forecast of the
validation part, the best combination refitted on training and validation, and a
forecast of the test part with its 95% interval. Ours is `ExperimentClass`
(`fit_predict` then `score`), whose per-series work runs on every core.

Overhead is everything of ours that is not Prophet's own work: the wall time
minus the Prophet time per worker (summed over the tasks, shared among the
workers, so idle workers count as overhead). Prophet time is measured inside
each task: model construction, fit and forecast.

    python bench/bench_prophet_experiment.py [--series 200] [--days 365]

The default training part is a year of daily values, the usual case of the
bookings series; --days 120 is a short history.
"""
import argparse
import logging
import os
import time

import numpy as np
import pandas as pd
from prophet import Prophet

from vesmira.algorithms.experiment import ExperimentClass

VALIDATION_DAYS = 14
TEST_DAYS = 7
GRID = {
    "changepoint_prior_scale": {"min": 0.01, "max": 0.5, "count": 2, "scale": "log"},
    "seasonality_mode": ["additive", "multiplicative"],
}
GRID_CHOICES = [
    {"changepoint_prior_scale": c, "seasonality_mode": s}
    for c in (0.01, 0.5)
    for s in ("additive", "multiplicative")
]


def quiet_backend():
    backend = logging.getLogger("cmdstanpy")
    backend.addHandler(logging.NullHandler())
    backend.propagate = False
    backend.setLevel(logging.CRITICAL)


def make_series(count, days, seed=7):
    """Daily series with trend, weekly pattern and noise, named like hierarchy nodes."""
    rng = np.random.default_rng(seed)
    dates = pd.date_range("2023-01-02", periods=days + VALIDATION_DAYS + TEST_DAYS, freq="D")
    weekday = dates.dayofweek.to_numpy()
    frames = []
    for k in range(count):
        node = "Italia" if k == 0 else f"Italia/R{k % 20:02d}/P{k:03d}"
        level = rng.uniform(20, 200)
        week = rng.uniform(0.05, 0.3) * level * np.sin(2 * np.pi * weekday / 7 + rng.uniform(0, 6))
        trend = rng.normal(0, 0.05) * level * np.arange(len(dates)) / len(dates)
        y = level + week + trend + rng.normal(0, 0.05 * level, len(dates))
        frames.append(pd.DataFrame({"unique_id": node, "ds": dates, "y": np.round(np.maximum(y, 0))}))
    frame = pd.concat(frames, ignore_index=True)
    test_start = dates[-TEST_DAYS]
    val_start = dates[-(TEST_DAYS + VALIDATION_DAYS)]
    return (frame[frame.ds < val_start], frame[(frame.ds >= val_start) & (frame.ds < test_start)],
            frame[frame.ds >= test_start])


def sequential_loop(train, val, test):
    """The anchor: the same Prophet work, one series after another, in plain Python."""
    forecasts = []
    val_by_node = dict(tuple(val.groupby("unique_id", sort=False)))
    test_by_node = dict(tuple(test.groupby("unique_id", sort=False)))
    for node, tr in train.groupby("unique_id", sort=False):
        va, te = val_by_node[node], test_by_node[node]
        best, best_error = None, np.inf
        for combo in GRID_CHOICES:
            model = Prophet(**combo, uncertainty_samples=0)
            model.fit(tr[["ds", "y"]])
            yhat = model.predict(va[["ds"]])["yhat"].to_numpy()
            error = np.sqrt(np.mean((va["y"].to_numpy() - yhat) ** 2))
            if error < best_error:
                best, best_error = combo, error
        final = Prophet(**best, interval_width=0.95)
        final.fit(pd.concat([tr, va])[["ds", "y"]])
        forecasts.append(final.predict(te[["ds"]]).assign(id_pred=node))
    return pd.concat(forecasts, ignore_index=True)


def ours(train, val, test):
    experiment = ExperimentClass("prophet", GRID, "bench")
    forecast = experiment.fit_predict(train, val, test)
    start = time.perf_counter()
    summary, table = experiment.score(test, forecast)
    return experiment.Model, forecast, summary, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--series", type=int, default=200)
    parser.add_argument("--days", type=int, default=365, help="length of the training part in days")
    args = parser.parse_args()
    quiet_backend()
    train, val, test = make_series(args.series, args.days)
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{args.series} series, {args.days}+{VALIDATION_DAYS}+{TEST_DAYS} days, "
          f"{len(GRID_CHOICES)} combinations, {cores} cores")

    start = time.perf_counter()
    model, forecast, summary, scoring_seconds = ours(train, val, test)
    ours_seconds = time.perf_counter() - start

    start = time.perf_counter()
    anchor = sequential_loop(train, val, test)
    anchor_seconds = time.perf_counter() - start

    fit, predict = model.fit_stats, model.predict_stats
    prophet_per_worker = fit["prophet_seconds"] / fit["workers"] + predict["prophet_seconds"] / predict["workers"]
    overhead = max(0.0, ours_seconds - prophet_per_worker)
    speedup = anchor_seconds / ours_seconds
    agree = np.allclose(
        anchor.sort_values(["id_pred", "ds"])["yhat"].to_numpy(),
        forecast.sort_values(["id_pred", "timestamp"])["pred_mean"].to_numpy(), rtol=1e-3, atol=1e-3)

    print()
    print(f"| {'run':<44} | {'wall s':>8} | {'speed-up':>8} |")
    print(f"|{'-' * 46}|{'-' * 10}|{'-' * 10}|")
    print(f"| {'sequential Prophet loop (anchor)':<44} | {anchor_seconds:8.2f} | {1.0:8.2f} |")
    print(f"| {'ExperimentClass fit_predict + score (ours)':<44} | {ours_seconds:8.2f} | {speedup:8.2f} |")
    print()
    print(f"workers: fit {fit['workers']}, predict {predict['workers']}; "
          f"speed-up per core {speedup / cores:.2f}")
    print(f"Prophet time: fit {fit['prophet_seconds']:.2f} s, predict {predict['prophet_seconds']:.2f} s "
          f"(summed over workers); per worker {prophet_per_worker:.2f} s")
    print(f"overhead (all but Prophet's own work): {overhead:.2f} s = {100 * overhead / ours_seconds:.1f}% "
          f"of our wall time (target < 5%)")
    print(f"of which scoring (score, all series): {scoring_seconds:.3f} s")
    print(f"point forecasts agree with the anchor's: {agree}")
    print(f"metrics summary:\n{summary.to_string()}")


if __name__ == "__main__":
    main()
