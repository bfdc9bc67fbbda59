"""Per-node fits on the package's task engine against the standard tools, from one run.

Table 1, Prophet: for every series, one fit per hyperparameter combination on the
training part with a forecast of the validation part, the best combination refitted
on training and validation, and a forecast of the test part with its 95% interval.
  - sequential: that work in a plain loop, one series after another (the anchor);
  - the package: `ExperimentClass.fit_predict` then `score`, its work on the engine's
    local workers: the first run of the process (cold: its workers start) and the
    next ones (warm);
  - a bare `concurrent.futures.ProcessPoolExecutor` mapping the same per-series work
    over the series (warm);
  - a Dask `LocalCluster` (processes, one thread each): the package with the client
    active, so that the engine submits to the cluster (warm).
The package and the bare executor run interleaved, --rounds times; their medians are
shown. The engine's own time is what the caller's process spends on scheduling,
pickling and log replay (its time outside waiting for the workers).

Table 3, by workers: the package on the local engine with n workers (`n_jobs`) and on
a `LocalCluster` of n single-threaded worker processes, for every n of --workers (each
cluster warmed up first), for the Prophet work and the LightGBM work; the speed-up per
thread is the sequential loop's time over the run's, over n. The caller's CPU is this
process's CPU time during the run (with a LocalCluster, its scheduler runs here too).

Table 2, LightGBM: one small LightGBM regression per node on lag features (the
shape of the boosting reconciler's per-node fits): sequential with one thread, on
the engine (`models._map_nodes`), on a bare `ProcessPoolExecutor` and on the
`LocalCluster`, each with workers x threads = cores.

The per-node work lives in per_node_work.py, so that every engine pickles it by
reference, as the package's own tasks are.

    PYTHONPATH=build/<dir>/python python bench/bench_prophet_experiment.py \\
        [--series 200] [--days 744] [--rounds 3] [--nodes 1000] [--workers 2,4,8,15]

Smaller sizes give a quick check (--series 30 --days 200 --rounds 1 --nodes 100 --workers 2).
"""
import argparse
import concurrent.futures
import logging
import os
import resource
import shutil
import statistics
import tempfile
import time

import numpy as np
import pandas as pd

from per_node_work import GRID_CHOICES, LAGS, LGBM_PARAMS, lightgbm_node, prophet_node
from vesmira.algorithms import models
from vesmira.algorithms.experiment import ExperimentClass

VALIDATION_DAYS = 14
TEST_DAYS = 7
# The package's hyperparameters section of the combinations GRID_CHOICES lists.
GRID = {
    "changepoint_prior_scale": {"min": 0.01, "max": 0.5, "count": 2, "scale": "log"},
    "seasonality_mode": ["additive", "multiplicative"],
}


def quiet_backend():
    backend = logging.getLogger("cmdstanpy")
    backend.addHandler(logging.NullHandler())
    backend.propagate = False
    backend.setLevel(logging.CRITICAL)


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def make_series(count, days, seed=7):
    """Daily series of `days` days with trend, weekly pattern and noise, named like hierarchy nodes."""
    rng = np.random.default_rng(seed)
    dates = pd.date_range("2023-01-02", periods=days, freq="D")
    weekday = dates.dayofweek.to_numpy()
    frames = []
    for k in range(count):
        node = "Italia" if k == 0 else f"Italia/R{k % 20:02d}/P{k:04d}"
        level = rng.uniform(20, 200)
        week = rng.uniform(0.05, 0.3) * level * np.sin(2 * np.pi * weekday / 7 + rng.uniform(0, 6))
        trend = rng.normal(0, 0.05) * level * np.arange(days) / days
        y = level + week + trend + rng.normal(0, 0.05 * level, days)
        frames.append(pd.DataFrame({"unique_id": node, "ds": dates, "y": np.round(np.maximum(y, 0))}))
    frame = pd.concat(frames, ignore_index=True)
    test_start = dates[-TEST_DAYS]
    val_start = dates[-(TEST_DAYS + VALIDATION_DAYS)]
    return (frame[frame.ds < val_start], frame[(frame.ds >= val_start) & (frame.ds < test_start)],
            frame[frame.ds >= test_start])


# -- Prophet -------------------------------------------------------------------------


def per_node_parts(train, val, test):
    val_by, test_by = dict(tuple(val.groupby("unique_id"))), dict(tuple(test.groupby("unique_id")))
    return [(node, tr[["ds", "y"]], val_by[node][["ds", "y"]], test_by[node][["ds"]])
            for node, tr in train.groupby("unique_id", sort=False)]


def sequential(parts):
    return pd.concat([prophet_node(*p) for p in parts], ignore_index=True)


def bare_executor(executor, parts):
    return pd.concat(executor.map(prophet_node, *zip(*parts)), ignore_index=True)


def package(train, val, test, n_jobs=None):
    experiment = ExperimentClass("prophet", GRID, "bench")
    experiment.Model.n_jobs = n_jobs
    forecast = experiment.fit_predict(train, val, test)
    experiment.score(test, forecast)
    return experiment.Model, forecast


def engine_seconds(model):
    return model.fit_stats["engine_seconds"] + model.predict_stats["engine_seconds"]


def files_under(folder):
    """The files under `folder`, but for the lock file that a live process holds in its
    worker folder (removed with the folder when the process ends)."""
    return {os.path.join(root, name) for root, _, names in os.walk(folder) for name in names if name != ".owner"}


def timed(work, *args):
    start = time.perf_counter()
    result = work(*args)
    return time.perf_counter() - start, result


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


class ByWorkers:
    """Table 3's rows of one work: the local engine and a LocalCluster of n workers, for each n."""

    def __init__(self):
        self.rows = {}  # n -> {"local": seconds, "dask": seconds, "dask_cpu": caller's CPU seconds}

    def measure(self, n, where, run, *args):
        cpu = cpu_seconds()
        seconds, result = timed(run, *args)
        self.rows.setdefault(n, {})[where] = seconds
        self.rows[n][where + "_cpu"] = cpu_seconds() - cpu
        return result

    def report(self, title, anchor):
        print(f"\n| {title} | local s | per thread | Dask s | per thread | Dask / local | caller CPU s (Dask) |")
        print(f"|{'-' * (len(title) + 2)}|---------|------------|--------|------------|--------------|---------------------|")
        for n, row in sorted(self.rows.items()):
            local, dask = row["local"], row["dask"]
            print(f"| {n:>{len(title)}} | {local:7.2f} | {anchor / local / n:10.2f} | {dask:6.2f} | {anchor / dask / n:10.2f} "
                  f"| {dask / local:12.2f} | {row['dask_cpu']:19.2f} |")


def table(title, rows, anchor, n_cores):
    print(f"\n{title}")
    print(f"| {'engine':<46} | {'wall s':>8} | {'speed-up':>8} | {'per core':>8} |")
    print(f"|{'-' * 48}|{'-' * 10}|{'-' * 10}|{'-' * 10}|")
    for name, seconds in rows:
        speedup = anchor / seconds
        print(f"| {name:<46} | {seconds:8.2f} | {speedup:8.2f} | {speedup / n_cores:8.2f} |")


class ProphetRun:
    """The Prophet table's runs on one set of series."""

    def __init__(self, args):
        self.args = args
        self.data = make_series(args.series, args.days)
        self.parts = per_node_parts(*self.data)

    def local(self, bare, run_temp):
        before = files_under(run_temp)
        self.cold_seconds = timed(package, *self.data)[0]  # the first run of the process: its workers start
        self.left = files_under(run_temp) - before
        self.anchor_seconds, self.anchor = timed(sequential, self.parts)
        ours, plain, own = [], [], []
        for _ in range(self.args.rounds):
            seconds, (self.model, self.forecast) = timed(package, *self.data)
            ours.append(seconds)
            own.append(self.model.fit_stats["engine_seconds"] + self.model.predict_stats["engine_seconds"])
            plain.append(timed(bare_executor, bare, self.parts)[0])
        self.ours_seconds, self.bare_seconds = statistics.median(ours), statistics.median(plain)
        self.own_seconds = statistics.median(own)

    def on_cluster(self, client):
        with client.as_current():
            package(*self.data)  # warm-up of the cluster's workers
            self.dask_seconds, (self.dask_model, self.dask_forecast) = timed(package, *self.data)

    def by_workers(self, table, n, client):
        table.measure(n, "local", package, *self.data, n)
        with client.as_current():
            package(*self.warm_up_data(n))  # the cluster's workers load what the tasks need
            model, forecast = table.measure(n, "dask", package, *self.data)
        self.dask_equal = getattr(self, "dask_equal", True) and forecast.equals(self.forecast)
        self.dask_own = getattr(self, "dask_own", {})
        self.dask_own[n] = engine_seconds(model)

    def warm_up_data(self, n):
        nodes = self.data[0]["unique_id"].drop_duplicates().iloc[:n]
        return [part[part["unique_id"].isin(nodes)] for part in self.data]

    def report(self, n_cores):
        args = self.args
        print(f"Prophet: {args.series} series of {args.days} days ({VALIDATION_DAYS} validation, {TEST_DAYS} test), "
              f"{len(GRID_CHOICES)} combinations, {n_cores} cores")
        table("| Prophet |", [
            ("sequential loop (anchor)", self.anchor_seconds),
            ("the package, local engine, cold (first run)", self.cold_seconds),
            (f"the package, local engine, warm (median of {args.rounds})", self.ours_seconds),
            (f"bare ProcessPoolExecutor (median of {args.rounds})", self.bare_seconds),
            (f"the package on a Dask LocalCluster ({self.dask_model.fit_stats['engine']})", self.dask_seconds),
        ], self.anchor_seconds, n_cores)
        speedup = self.anchor_seconds / self.ours_seconds
        agree = np.allclose(
            # booking counts: the package keeps forecasts at zero or above
            self.anchor.sort_values(["id_pred", "ds"])["yhat"].clip(lower=0).to_numpy(),
            self.forecast.sort_values(["id_pred", "timestamp"])["pred_mean"].to_numpy(), rtol=1e-3, atol=1e-3)
        print(f"speed-up {speedup:.2f} = {speedup / n_cores:.2f} x cores (target >= 0.8 x cores); cold / warm "
              f"{self.cold_seconds / self.ours_seconds:.2f} (target <= 1.5)")
        print(f"the package / bare executor: {self.ours_seconds / self.bare_seconds:.3f} (target <= 1.10)")
        print(f"engine's own time: {self.own_seconds:.3f} s = {100 * self.own_seconds / self.ours_seconds:.1f}% "
              f"of the run (target < 5%); workers {self.model.fit_stats['workers']}")
        print(f"temporary files left by the package's fit: {len(self.left)}; point forecasts agree with the "
              f"anchor's: {agree}; Dask's forecasts equal the local engine's: {self.forecast.equals(self.dask_forecast)}")


# -- LightGBM ------------------------------------------------------------------------


class LightGBMRun:
    """The LightGBM table's runs on one set of series."""

    def __init__(self, args):
        self.args = args
        rng = np.random.default_rng(3)
        days = np.arange(args.days)
        self.series = [rng.uniform(20, 200) * (1 + 0.2 * np.sin(2 * np.pi * days / 7 + rng.uniform(0, 6)))
                       + rng.normal(0, 5, args.days) for _ in range(args.nodes)]
        self.nodes = [f"Italia/N{k:04d}" for k in range(args.nodes)]

    def on_engine(self, threads, n_jobs=None):
        outcomes, summary = models._map_nodes(lightgbm_node, [(y, TEST_DAYS, threads) for y in self.series],
                                              nodes=self.nodes, sizes=[len(y) for y in self.series], n_jobs=n_jobs)
        return [result for result, _ in outcomes], summary

    def local(self, bare):
        self.anchor_seconds, self.anchor = timed(lambda: [lightgbm_node(y, TEST_DAYS, 1) for y in self.series])
        # The warm-up tells the thread budget of each task: workers x threads = cores.
        threads = self.on_engine(1)[1]["threads_per_task"]
        self.engine_seconds, (self.ours, self.summary) = timed(self.on_engine, threads)
        n = len(self.series)
        self.bare_seconds, _ = timed(lambda: list(bare.map(lightgbm_node, self.series, [TEST_DAYS] * n, [1] * n)))

    def on_cluster(self, client):
        with client.as_current():
            self.on_engine(1)  # warm-up
            self.dask_seconds, (self.on_dask, self.dask_summary) = timed(self.on_engine, 1)

    def by_workers(self, table, n, client):
        table.measure(n, "local", self.on_engine, 1, n)
        with client.as_current():
            self.on_engine(1)  # warm-up
            results, _ = table.measure(n, "dask", self.on_engine, 1)
        self.dask_equal = getattr(self, "dask_equal", True) and np.allclose(results, self.anchor)

    def report(self, n_cores):
        summary = self.summary
        print(f"\nLightGBM: {self.args.nodes} per-node regressions on {len(LAGS)} lags and the weekday, "
              f"{self.args.days} days each, {LGBM_PARAMS['n_estimators']} trees")
        table("| LightGBM |", [
            ("sequential loop, one thread (anchor)", self.anchor_seconds),
            (f"the engine ({summary['engine']}, {summary['workers']} x {summary['threads_per_task']} threads)",
             self.engine_seconds),
            ("bare ProcessPoolExecutor", self.bare_seconds),
            (f"the engine on a Dask LocalCluster ({self.dask_summary['engine']})", self.dask_seconds),
        ], self.anchor_seconds, n_cores)
        print(f"engine's own time: {summary['engine_seconds']:.3f} s = "
              f"{100 * summary['engine_seconds'] / self.engine_seconds:.1f}% of the run; results equal the "
              f"sequential loop's: {np.allclose(self.ours, self.anchor)} (Dask: {np.allclose(self.on_dask, self.anchor)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--series", type=int, default=200, help="Prophet series")
    parser.add_argument("--days", type=int, default=744, help="days per series, validation and test included")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds of the package and the bare executor")
    parser.add_argument("--nodes", type=int, default=1000, help="LightGBM per-node fits")
    parser.add_argument("--workers", default=None,
                        help="worker counts of table 3, comma-separated (default 2,4,8 and every core)")
    args = parser.parse_args()
    # Everything this run writes to temporary files goes under a folder of its own, so
    # that what the package leaves is seen.
    run_temp = tempfile.mkdtemp(prefix="bench-prophet-")
    os.environ["TMPDIR"] = tempfile.tempdir = run_temp
    quiet_backend()
    logging.getLogger("orbelan").setLevel(logging.WARNING)  # the package's progress lines
    n_cores = cores()
    workers = [int(n) for n in args.workers.split(",")] if args.workers else sorted({2, 4, 8, n_cores})
    from distributed import Client, LocalCluster

    prophet, boosting = ProphetRun(args), LightGBMRun(args)
    try:
        # The bare executor's workers are forked first, from a process without threads.
        with concurrent.futures.ProcessPoolExecutor(max_workers=n_cores) as bare:
            list(bare.map(abs, range(n_cores)))
            prophet.local(bare, run_temp)
            boosting.local(bare)
        # A LocalCluster's scheduler runs in this process and takes its share of the
        # interpreter: the cluster starts after the local runs.
        with LocalCluster(processes=True, n_workers=n_cores, threads_per_worker=1,
                          dashboard_address=None) as cluster, Client(cluster, set_as_default=False) as client:
            prophet.on_cluster(client)
            boosting.on_cluster(client)
        prophet_by, boosting_by = ByWorkers(), ByWorkers()
        for n in workers:
            with LocalCluster(processes=True, n_workers=n, threads_per_worker=1,
                              dashboard_address=None) as cluster, Client(cluster, set_as_default=False) as client:
                prophet.by_workers(prophet_by, n, client)
                boosting.by_workers(boosting_by, n, client)
    finally:
        shutil.rmtree(run_temp, ignore_errors=True)
    prophet.report(n_cores)
    boosting.report(n_cores)
    prophet_by.report("Prophet, workers", prophet.anchor_seconds)
    print("target: Dask >= 0.7 per thread, growing with the workers; the engine's own time on Dask: "
          + ", ".join(f"{n} workers {s:.2f} s" for n, s in sorted(prophet.dask_own.items()))
          + f"; Dask's forecasts equal the local engine's: {prophet.dask_equal}")
    boosting_by.report("LightGBM, workers", boosting.anchor_seconds)
    print(f"target: Dask >= 0.5 per thread, growing with the workers; results equal the sequential loop's: "
          f"{boosting.dask_equal}")


if __name__ == "__main__":
    main()
