"""The forecast job: run selection over a large runs table, and the whole main job.

1. Run selection. A runs table of 10,000 rows with 12 metric columns in
   `search_runs`' layout: one run really recorded in a local MLflow store, the other
   rows made from its row with their own ids, histories and metrics (a few reconciled
   runs, a few with an unreadable history). Ours is `JobClass.find_best_run` with the
   model loader stubbed, which leaves its selection step alone; the anchors are the
   same selection written with pandas and Python's `ast` module, scoring run by run
   as the selection is defined, and scoring whole columns at once. Both must choose
   the same run, which is then restored from the store for real.
2. The main job on the example data: examples/train.py then examples/forecast.py,
   into a temporary tracking store, with the time of each stage and the share of the
   wall time spent in Prophet's own work (fits and forecasts, per worker), both run
   in this process; then as `make demo` runs them, each script a fresh process, whose
   wall time (interpreter start, imports, the workers' start and every stage) is set
   against the sum of the stages.

    python bench/bench_job.py [--runs 10000] [--repeat 5] [--method hierarchical|boosting|none]
"""
import argparse
import ast
import json
import math
import operator
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import mlflow
import numpy as np
import pandas as pd

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import forecast as forecast_script  # noqa: E402
import train as train_script  # noqa: E402
from vesmira.algorithms import job as job_module  # noqa: E402
from vesmira.algorithms.job import JobClass  # noqa: E402
from vesmira.algorithms.models import ProphetModel  # noqa: E402

HISTORY = "tags.mlflow.log-model.history"
BASE_METRICS = ["MAE", "MAPE", "RMSE", "MSE", "R2", "Percentage Coverage"]
DECISION = "rmse*0.5 + mae*0.5"
NO_RUNS = ("Trying to get a best run, but none available are found in the runs history. Check the if the model "
           "you are trying to use to predict has ever been executed before.")


class QuietLogger:
    """Takes the log lines of both sides while they are timed."""

    def info(self, *, message):
        pass

    warning = error = info


class Model:
    """The recorded run's model: a forecaster of one series."""

    models_dict = {"Italia": True}

    def predict(self, future):
        return future


# --- 1. run selection ------------------------------------------------------------------


def recorded_run(store):
    """One plain run recorded in `store`, as a row of search_runs."""
    mlflow.set_tracking_uri(store)
    mlflow.set_experiment("bench-job")
    with mlflow.start_run():
        mlflow.set_tag("model_name", "prophet")
        mlflow.log_metrics({**{m: 0.1 for m in BASE_METRICS}, **{f"{m} hierarchical": 0.1 for m in BASE_METRICS}})
        mlflow.sklearn.log_model(Model(), artifact_path="prophet.pkl", pip_requirements=["vesmira"])
    return mlflow.search_runs()


def runs_table(real, rows, seed=7):
    """`rows` runs in the layout of `real`, the real run among them at a third of the table."""
    rng = np.random.default_rng(seed)
    table = pd.concat([real] * rows, ignore_index=True)
    ids = [f"{k:032x}" for k in range(rows)]
    real_id, real_history = real.loc[0, "run_id"], real.loc[0, HISTORY]
    entry = json.loads(real_history)[0]
    reconciled_history = json.dumps([entry, dict(entry, artifact_path="best_reconciler/MinTrace_method-ols")])
    histories = [real_history.replace(real_id, run_id) for run_id in ids]
    for k in rng.choice(rows, rows // 50, replace=False):
        histories[k] = reconciled_history.replace(real_id, ids[k])
    for k in rng.choice(rows, 10, replace=False):
        histories[k] = ""
    table["run_id"] = ids
    table["artifact_uri"] = [real.loc[0, "artifact_uri"].replace(real_id, run_id) for run_id in ids]
    table[HISTORY] = histories
    for column in [c for c in table.columns if c.startswith("metrics.")]:
        table[column] = rng.uniform(1.0, 10.0, rows)
    place = rows // 3
    table.iloc[place] = real.iloc[0]
    return table, real_id


# The anchor: the selection in pandas, the expression read by Python's ast module.
OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.truediv}


def parse_decision(text, variables):
    tree = ast.parse(text, mode="eval")
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            if node.id not in variables:
                raise ValueError(f"unknown name {node.id!r}")
        elif isinstance(node, ast.Constant):
            if type(node.value) not in (int, float):
                raise ValueError("malformed expression")
        elif isinstance(node, ast.BinOp):
            if type(node.op) not in OPERATORS:
                raise ValueError("malformed expression")
        elif isinstance(node, ast.UnaryOp):
            if not isinstance(node.op, ast.USub):
                raise ValueError("malformed expression")
        elif not isinstance(node, (ast.Expression, ast.Load, ast.operator, ast.unaryop)):
            raise ValueError("malformed expression")
    return tree.body


def evaluate(node, values):
    """The expression's value over `values`: numbers per run, or whole columns."""
    if isinstance(node, ast.Constant):
        return float(node.value)
    if isinstance(node, ast.Name):
        return values[node.id]
    if isinstance(node, ast.UnaryOp):
        return -evaluate(node.operand, values)
    left, right = evaluate(node.left, values), evaluate(node.right, values)
    if isinstance(node.op, ast.Div) and np.any(np.asarray(right) == 0):
        raise ZeroDivisionError("division by zero")
    return OPERATORS[type(node.op)](left, right)


def anchor_select(runs, method, decision, whole_columns, logger):
    def logged_models(cell):
        try:
            return len(json.loads(cell))
        except (TypeError, ValueError):
            return None

    counts = runs[HISTORY].map(logged_models)
    for position in np.flatnonzero(counts.isna().to_numpy()):
        logger.warning(message=f"An Error has been encountered while reading run {runs['run_id'].iloc[position]} "
                               f"for experiment {runs['experiment_id'].iloc[position]}. Skipping the run.")
    kept = runs[counts.to_numpy() == (1 if method == "" else 2)]
    if kept.empty:
        raise Exception(NO_RUNS)
    variables = {}
    for column in kept.columns:
        if not (isinstance(column, str) and column.startswith("metrics.")):
            continue
        last = column.lower().rsplit(" ", 1)[-1]
        if (last == method) if method else last not in ("hierarchical", "boosting"):
            part = column.split(".")[1]
            name = ("_".join(part.split(" ")[:-1]) if method else part.replace(" ", "_")).lower()
            variables[name] = column
    body = parse_decision(decision, variables)
    columns = list(variables.values())
    if whole_columns:
        scores = np.asarray(evaluate(body, {n: kept[c].to_numpy(dtype=float) for n, c in variables.items()}),
                            dtype=float) * np.ones(len(kept))
        scores = np.where(np.isnan(scores), np.inf, scores)
        best = int(np.argmin(scores))
        return kept.iloc[best] if scores[best] < math.inf else None
    best, lowest = None, math.inf
    for position, row in enumerate(kept[columns].itertuples(index=False, name=None)):
        score = evaluate(body, dict(zip(variables, row)))
        if score < lowest:
            best, lowest = position, score
    return None if best is None else kept.iloc[best]


def timed(work, repeat):
    """The best of `repeat` runs of `work`, and its last result."""
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def bench_selection(rows, repeat):
    with tempfile.TemporaryDirectory(prefix="bench-job-") as folder:
        select_runs(pathlib.Path(folder) / "mlruns", rows, repeat)


def select_runs(store, rows, repeat):
    runs, real_id = runs_table(recorded_run(store.as_uri()), rows)
    metric_columns = sum(c.startswith("metrics.") for c in runs.columns)
    print(f"Run selection: {len(runs)} runs x {metric_columns} metric columns, decision {DECISION!r}")

    real_loader, real_logger, quiet = job_module.load_model, job_module.logger, QuietLogger()
    job_module.load_model = lambda address, dst_path=None: None  # the selection step alone
    job_module.logger = quiet
    try:
        job = JobClass("prophet", "D", runs, "")
        ours, _ = timed(lambda: job.find_best_run(DECISION), repeat)
        ours_choice = job.run_id
        per_run, per_run_best = timed(lambda: anchor_select(runs, "", DECISION, False, quiet), repeat)
        columns, columns_best = timed(lambda: anchor_select(runs, "", DECISION, True, quiet), repeat)
    finally:
        job_module.load_model, job_module.logger = real_loader, real_logger
    job.find_best_run(DECISION)  # restored for real
    restored = type(job.Model).__name__
    mlflow.set_tracking_uri(None)

    same = ours_choice == per_run_best["run_id"] == columns_best["run_id"] == real_id
    print()
    print(f"| {'selection':<52} | {'ms':>8} | {'ours faster':>11} |")
    print(f"|{'-' * 54}|{'-' * 10}|{'-' * 13}|")
    print(f"| {'pandas + ast, run by run (anchor)':<52} | {per_run * 1e3:8.1f} | {per_run / ours:10.1f}x |")
    print(f"| {'pandas + ast, whole columns (anchor)':<52} | {columns * 1e3:8.1f} | {columns / ours:10.1f}x |")
    print(f"| {'JobClass.find_best_run, selection step (ours)':<52} | {ours * 1e3:8.1f} | {'':>11} |")
    print()
    print(f"same choice: {same} (run {ours_choice}); restored from the store: {restored}; target: 5x faster")


# --- 2. the main job ---------------------------------------------------------------------


TRAIN_STAGES = ["validate_configuration", "load_bookings", "write_exploration_charts", "prepare", "run_experiment",
                "write_national_diagnostics", "reconcile", "record_run"]
FORECAST_STAGES = ["find_runs", "forecast", "write", "write_charts"]


def timing(module, names, stages):
    """Wraps the stage functions `names` of `module` so that their wall time adds up in `stages`."""
    for name in names:
        def timed_stage(*args, _work=getattr(module, name), _name=name, **kwargs):
            start = time.perf_counter()
            try:
                return _work(*args, **kwargs)
            finally:
                stages[_name] = stages.get(_name, 0.0) + time.perf_counter() - start

        setattr(module, name, timed_stage)


def config_with_method(method, folder):
    """The example configuration, its reconciliation method replaced when `method` is given."""
    target = folder / "config"
    shutil.copytree(EXAMPLES / "config", target)
    if method is not None:
        path = target / "config.toml"
        wanted = "" if method == "none" else method
        lines = [f'apply_reconciler = "{wanted}"' if line.startswith("apply_reconciler") else line
                 for line in path.read_text().splitlines()]
        path.write_text("\n".join(lines) + "\n")
    return target


def bench_main_job(method):
    data_dir = EXAMPLES / "data"
    with tempfile.TemporaryDirectory(prefix="bench-main-job-") as name:
        folder = pathlib.Path(name)
        config_dir = config_with_method(method, folder)
        config = train_script.validate_configuration(config_dir)
        train_script.load_bookings(config, data_dir)  # generated before timing, when missing

        fits, forecasts = [], []  # Prophet's share of every fit and forecast
        original_fit, original_predict = ProphetModel.fit, ProphetModel.predict

        def counted_fit(self, *args, **kwargs):
            result = original_fit(self, *args, **kwargs)
            fits.append(self.fit_stats)
            return result

        def counted_predict(self, *args, **kwargs):
            result = original_predict(self, *args, **kwargs)
            forecasts.append(self.predict_stats)
            return result

        stages = {}
        timing(train_script, TRAIN_STAGES, stages)
        timing(forecast_script, FORECAST_STAGES, stages)
        ProphetModel.fit, ProphetModel.predict = counted_fit, counted_predict
        saved_uri = os.environ.get("MLFLOW_TRACKING_URI")
        os.environ["MLFLOW_TRACKING_URI"] = (folder / "mlruns").as_uri()
        start = time.perf_counter()
        try:
            train_script.main(["--config", str(config_dir), "--data", str(data_dir)])
            forecast_script.main(["--config", str(config_dir), "--out", str(folder / "forecasts")])
        finally:
            ProphetModel.fit, ProphetModel.predict = original_fit, original_predict
            if saved_uri is None:
                os.environ.pop("MLFLOW_TRACKING_URI")
            else:
                os.environ["MLFLOW_TRACKING_URI"] = saved_uri
            mlflow.set_tracking_uri(None)
        wall = time.perf_counter() - start
        demo = as_make_demo(config_dir, data_dir, folder)

    def per_worker(stats):
        return sum(s["prophet_seconds"] / max(s["workers"], 1) for s in stats)

    prophet_fit, prophet_forecast = per_worker(fits), per_worker(forecasts)
    fit = fits[0]
    print()
    print(f"Main job on the example data (reconciliation: {config['model']['apply_reconciler'] or 'none'}, "
          f"{fit['series']} series, {fit['workers']} workers)")
    print()
    print(f"| {'stage':<28} | {'wall s':>8} |")
    print(f"|{'-' * 30}|{'-' * 10}|")
    for name in TRAIN_STAGES + FORECAST_STAGES:
        print(f"| {name:<28} | {stages.get(name, 0.0):8.2f} |")
    print(f"| {'whole main job':<28} | {wall:8.2f} |")
    print()
    print(f"Prophet's own work per worker: fits {prophet_fit:.2f} s, forecasts {prophet_forecast:.2f} s "
          f"= {100 * (prophet_fit + prophet_forecast) / wall:.1f}% of the main job's wall time "
          f"(summed over workers: fits {sum(s['prophet_seconds'] for s in fits):.2f} s)")
    stage_sum = sum(stages.values())
    print()
    print(f"| {'make demo: each script a fresh process':<40} | {'wall s':>8} |")
    print(f"|{'-' * 42}|{'-' * 10}|")
    for name, seconds in demo.items():
        print(f"| {name:<40} | {seconds:8.2f} |")
    total = sum(demo.values())
    print(f"| {'make demo (both)':<40} | {total:8.2f} |")
    print()
    print(f"make demo / sum of the stages above ({stage_sum:.2f} s): {total / stage_sum:.2f} (target <= 1.5)")


def as_make_demo(config_dir, data_dir, folder):
    """The wall time of each script run as `make demo` runs it, into a store of its own."""
    env = dict(os.environ, MLFLOW_TRACKING_URI=(folder / "demo-mlruns").as_uri())
    commands = {
        "examples/train.py": ["train.py", "--config", str(config_dir), "--data", str(data_dir)],
        "examples/forecast.py": ["forecast.py", "--config", str(config_dir), "--out", str(folder / "demo-forecasts")],
    }
    seconds = {}
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run([sys.executable, *command], cwd=EXAMPLES, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        seconds[name] = time.perf_counter() - start
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--method", choices=["hierarchical", "boosting", "none"], default=None,
                        help="reconciliation of the main job (default: the configured one)")
    args = parser.parse_args()
    bench_selection(args.runs, args.repeat)
    bench_main_job(args.method)


if __name__ == "__main__":
    main()
