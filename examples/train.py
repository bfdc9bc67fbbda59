"""The main job, first half: a training run over the example bookings, recorded in MLflow.

Validates the configuration, loads (or generates) the example bookings, prepares
them, runs the Prophet experiment and the configured reconciliation, and records in
the tracking store what the forecast job reads back (examples/forecast.py).

    python examples/train.py [--config examples/config] [--data examples/data]

Each stage is one function; `main` chains them in order.
"""
import argparse
import datetime
import importlib.metadata
import json
import pathlib
import subprocess
import sys
import tempfile

import mlflow
import numpy as np
import pandas as pd

from configuration import CONFIG_FILE, validate_configuration
from diagnostics import write_diagnostics
from exploration import write_exploration_charts
from tracking import EXAMPLES, experiment_name, use_tracking_store
from vesmira.algorithms.experiment import ExperimentClass
from vesmira.algorithms.models import ProphetModel
from vesmira.datapreparation.preprocessing import PreprocessingClass
from vesmira.storehouse.storehouse import Storehouse
from vesmira.utility.resources import get_configuration, logger


def show_runtime(config_dir):
    """The runtime support: the shared logger and the TOML section reader."""
    general = get_configuration("general", str(config_dir), CONFIG_FILE)
    logger.info(message=f"Run configuration of {general.get('project', 'vesmira')} read from {config_dir}")
    return general


def load_bookings(config, data_dir):
    """Loads the example bookings of the configured use case through the data store."""
    usecase = config["usecase"]["usecase"].lower()
    folder = config["data"]["input_folder"]
    filename = f"{usecase}.{config['data']['file_format']}"
    if not (data_dir / folder / filename).exists():
        logger.info(message=f"Example bookings missing: generating them in {data_dir}")
        subprocess.run([sys.executable, str(EXAMPLES / "generate_bookings.py"), "--out", str(data_dir)], check=True)
    bookings = Storehouse(str(data_dir)).read(filename, folder)
    logger.info(message=f"Bookings of {usecase}: {bookings.shape[0]} rows, {bookings.shape[1]} columns")
    print(f"{usecase} bookings: {bookings.shape}")
    return bookings


def prepare(config, bookings):
    """Prepares the bookings into the hierarchical series, summing matrix and tags."""
    preprocessing = PreprocessingClass(
        config["usecase"]["usecase"],
        config["model"]["model_name"],
        hierarchy=config["hierarchy"],
        conversion=config["conversion"],
        **config["preprocessing"],
    )
    series, summing_matrix, tags = preprocessing.fit_transform(bookings)
    print(f"Prepared series: {series.shape[0]} rows x {series.shape[1]} columns "
          f"({series['unique_id'].nunique()} series, {series['ds'].nunique()} periods)")
    print(f"Summing matrix: {summing_matrix.shape[0]} nodes x {summing_matrix.shape[1]} bottom nodes")
    print("Hierarchy tags: " + ", ".join(f"{level} ({len(nodes)})" for level, nodes in tags.items()))
    return series, summing_matrix, tags


def run_experiment(config, config_dir, prepared):
    """Splits validation and test parts, runs the forecasting experiment, prints the metrics summary."""
    series, summing_matrix, tags = prepared
    validation_obs = config["validation_test_split"]["validation_obs"]
    test_obs = config["validation_test_split"]["test_obs"]
    # The last periods of every series: validation, then test; training before them.
    periods = series["ds"].drop_duplicates().sort_values()
    if len(periods) <= validation_obs + test_obs:
        raise SystemExit(f"{len(periods)} periods cannot hold {validation_obs} validation "
                         f"and {test_obs} test periods with training data before them")
    validation_start = periods.iloc[-(validation_obs + test_obs)]
    test_start = periods.iloc[-test_obs]
    X_train = series[series["ds"] < validation_start]
    X_val = series[(series["ds"] >= validation_start) & (series["ds"] < test_start)]
    X_test = series[series["ds"] >= test_start]
    print(f"Split: training until {validation_start:%Y-%m-%d}, validation {validation_obs} periods, "
          f"test {test_obs} periods from {test_start:%Y-%m-%d}")

    hyperparameters = config["hyperparameters"]
    experiment = ExperimentClass(config["model"]["model_name"], hyperparameters, str(config_dir))
    X_pred = experiment.fit_predict(X_train, X_val, X_test)
    metrics, scores = experiment.score(X_test, X_pred)
    hyperparameters_table = experiment.create_hyperparameters_table(hyperparameters)
    failed = experiment.Model.failed_nodes
    if failed:
        print(f"{len(failed)} series without a model: " + ", ".join(failed))
    print("Metrics summary (test part, mean over series):")
    print(metrics.to_string())
    return {
        "experiment": experiment,
        "X_train": X_train,
        "X_val": X_val,
        "X_test": X_test,
        "X_pred": X_pred,
        "metrics": metrics,
        "scores": scores,
        "hyperparameters_table": hyperparameters_table,
        "summing_matrix": summing_matrix,
        "tags": tags,
    }


def write_national_diagnostics(config, prepared, data_dir):
    """The diagnostics of the national series, as an HTML page under the data folder."""
    series, granularity = prepared[0], config["preprocessing"]["time_granularity"]
    written = write_diagnostics(series[series["unique_id"] == "Italia"], data_dir / "diagnostics",
                                config["usecase"]["usecase"], aggregation_level=granularity)
    print("Diagnostics of Italia: " + ", ".join(str(path) for path in written))
    return written


def validation_forecasts(config_dir, experiment, results):
    """The validation part as models fitted on the training part alone forecast it, each
    series with the hyperparameters its search chose. The hierarchical reconciliation
    calibrates its 95% interval on these forecasts' errors: the final models learnt
    from the validation part, so their forecasts of it would understate the error."""
    holdout = ProphetModel(params=experiment.Model.params, config_path=str(config_dir))
    holdout.n_jobs = experiment.Model.n_jobs
    holdout.best_params = dict(experiment.Model.best_params)
    holdout.refit(X=results["X_train"])
    return holdout.predict(X=results["X_val"])


def reconciliation_params(method, model_name, results):
    """The sections of an experiment-mode reconciliation. The hierarchical reconciler
    learns from the periods before the ones it reconciles (training for validation,
    validation for test); the boosting regressors learn from every period before the one
    they reconcile (training and validation for test; the stored model, refitted, from
    the test part too)."""
    X_train, X_val, X_test = results["X_train"], results["X_val"], results["X_test"]
    train_pred, val_pred, test_pred = results["X_train_pred"], results["X_val_pred"], results["X_pred"]
    score_params = {"X_true": X_test, "X_pred": None}
    if method == "hierarchical":
        return {
            "model_specific_params": {"model_name": model_name, "S": results["summing_matrix"],
                                      "tags": results["tags"], "X_train_true": X_train, "X_train_pred": train_pred},
            "fit_params": {"X_true": X_val, "X_pred": val_pred},
            "pred_params": {"X_future_pred": test_pred, "as_output": True},
            "score_params": score_params,
            "refit_params": {"X_true": X_train, "X_pred": train_pred, "X_future_pred": val_pred, "as_output": True},
            "refit_params_train": {"X_true": X_train, "X_pred": train_pred, "X_future_pred": train_pred,
                                   "as_output": True},
        }
    seen, seen_pred = pd.concat([X_train, X_val]), pd.concat([train_pred, val_pred])
    return {
        "model_specific_params": {},
        "fit_params": {"X_true": seen, "X_pred": seen_pred, "X_val_pred": val_pred, "X_train_pred": train_pred},
        "pred_params": {"X_pred": test_pred},
        "score_params": score_params,
        "refit_params": {"X_true": pd.concat([seen, X_test]), "X_pred": pd.concat([seen_pred, test_pred])},
    }


def reconcile(config, config_dir, results):
    """Runs the configured reconciliation in experiment mode; returns its result, or None."""
    method = config["model"]["apply_reconciler"]
    if not method:
        return None
    # Loaded only for a reconciled run: the reconcilers bring hierarchicalforecast and LightGBM.
    from vesmira.algorithms.reconcile import ReconcileClass

    experiment = results["experiment"]
    results["X_train_pred"] = experiment.predict(results["X_train"])
    results["X_val_pred"] = (validation_forecasts(config_dir, experiment, results) if method == "hierarchical"
                             else experiment.predict(results["X_val"]))
    params = reconciliation_params(method, config["model"]["model_name"], results)
    reconciliation = ReconcileClass(method, "experiment", params)
    outcome = reconciliation.reconcile_experiment()
    print(f"Reconciliation ({method}): {getattr(reconciliation, 'reconcile', reconciliation.reconciler_filename)}")
    print("Metrics summary (test part, mean over series), base and reconciled:")
    print(pd.DataFrame({"base": results["metrics"], "reconciled": outcome[1]}).to_string())
    S = results["summing_matrix"]
    print(f"Coherence error (relative): base {coherence_error(results['X_pred'], S):.2e}, "
          f"reconciled {coherence_error(outcome[0], S):.2e}")
    return {"method": method, "reconciler": reconciliation, "outcome": outcome}


def coherence_error(forecasts, summing_matrix):
    """Largest |sum of the children - parent| over every parent and date, relative to the
    parent's largest absolute forecast."""
    wide = forecasts.pivot(index="timestamp", columns="id_pred", values="pred_mean")
    parents = [node for node in summing_matrix.index if node not in set(summing_matrix.columns)]
    implied = wide[summing_matrix.columns].to_numpy() @ summing_matrix.loc[parents].to_numpy().T
    actual = wide[parents].to_numpy()
    return float(np.nanmax(np.abs(implied - actual) / np.maximum(np.abs(actual).max(axis=0), 1.0)))


# What the stored models need to load: the package and the libraries of the objects
# pickled with it (the Prophet models, the hierarchicalforecast or LightGBM reconciler).
MODEL_PACKAGES = ["vesmira", "prophet", "pandas", "numpy", "scikit-learn", "hierarchicalforecast", "lightgbm"]


def model_requirements():
    """MODEL_PACKAGES at their installed versions (a package not installed by name, such as
    the package run from a build tree, without one). Naming them spares MLflow inferring
    the requirements in a subprocess."""
    requirements = []
    for package in MODEL_PACKAGES:
        try:
            requirements.append(f"{package}=={importlib.metadata.version(package)}")
        except importlib.metadata.PackageNotFoundError:
            requirements.append(package)
    return requirements


def json_value(value):
    """A hyperparameter value that JSON does not hold itself: numpy numbers as numbers, the rest as text."""
    return value.item() if hasattr(value, "item") else str(value)


def run_name(config, started):
    """The run's name in the tracking store: use case, model and start time."""
    return f"{config['usecase']['usecase'].lower()}-{config['model']['model_name']}-{started:%Y-%m-%d-%H%M%S}"


def start_run(config):
    """Opens the run that the training is recorded in, with the settings it runs with as
    params: the grid, the split sizes, the granularity, the missing-data strategy."""
    mlflow.set_experiment(experiment_name(config))
    run = mlflow.start_run(run_name=run_name(config, datetime.datetime.now()))
    preprocessing, split = config["preprocessing"], config["validation_test_split"]
    params = {"usecase": config["usecase"]["usecase"],
              "model_name": config["model"]["model_name"],
              "apply_reconciler": config["model"]["apply_reconciler"],
              "time_granularity": preprocessing["time_granularity"],
              "missing_data_strategy": json.dumps(preprocessing["missing_data_strategy"]),
              "validation_obs": split["validation_obs"],
              "test_obs": split["test_obs"],
              "hierarchy": "/".join(config["hierarchy"])}
    params.update({f"grid.{name}": json.dumps(values, default=json_value)
                   for name, values in config["hyperparameters"].items()})
    mlflow.log_params(params)
    return run


def tag_data(prepared):
    """Tags the run with the span and the series count of the prepared data."""
    series = prepared[0]
    mlflow.set_tags({"data_start": f"{series['ds'].min():%Y-%m-%d %H:%M}",
                     "data_end": f"{series['ds'].max():%Y-%m-%d %H:%M}",
                     "series": int(series["unique_id"].nunique()),
                     "bottom_series": int(prepared[1].shape[1])})


def record_run(config, results, reconciled):
    """Records the results in the active run, as the forecast job reads them back:
    the metrics (reconciled ones named with the method), the model "<model>.pkl", the
    reconciler under "best_reconciler", the "dataframes" files and the model_name tag,
    with the reconciler spec as a param."""
    model_name = config["model"]["model_name"]
    requirements = model_requirements()
    run = mlflow.active_run()
    mlflow.set_tag("model_name", model_name)
    mlflow.log_metrics({name: float(value) for name, value in results["metrics"].items()})
    table = json.dumps(results["hyperparameters_table"], default=json_value, indent=1)
    mlflow.log_text(table, "hyperparameters.json")
    mlflow.sklearn.log_model(results["experiment"].Model, artifact_path=f"{model_name}.pkl",
                             pip_requirements=requirements)
    if reconciled is not None:
        method = reconciled["method"]
        metrics, model_to_log = reconciled["outcome"][1], reconciled["outcome"][5]
        mlflow.log_metrics({f"{name} {method}": float(value) for name, value in metrics.items()})
        entry = reconciled["reconciler"].reconciler_filename
        mlflow.log_param("reconciler", getattr(reconciled["reconciler"], "reconcile", entry))
        mlflow.sklearn.log_model(model_to_log, artifact_path=f"best_reconciler/{entry}",
                                 pip_requirements=requirements)
        log_frames(results)
    print(f"Recorded run {run.info.run_id} ({run.info.run_name}) in experiment {experiment_name(config)} "
          f"at {mlflow.get_tracking_uri()}")
    return run.info.run_id


def log_frames(results):
    """The validation and test frames, summing matrix and hierarchy tags, under "dataframes"."""
    frames = {
        "valid_real": results["X_val"],
        "valid_pred": results["X_val_pred"],
        "test_real": results["X_test"],
        "test_pred": results["X_pred"],
        "summing_matrix": results["summing_matrix"],
    }
    tags = {level: [str(node) for node in nodes] for level, nodes in results["tags"].items()}
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for name, frame in frames.items():
            frame.to_parquet(folder / f"{name}.parquet")
        (folder / "tags.json").write_text(json.dumps(tags), encoding="utf-8")
        mlflow.log_artifacts(str(folder), "dataframes")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", default=str(EXAMPLES / "config"), help="configuration folder")
    parser.add_argument("--data", default=str(EXAMPLES / "data"), help="data folder of the bookings")
    args = parser.parse_args(argv)
    config_dir, data_dir = pathlib.Path(args.config), pathlib.Path(args.data)

    show_runtime(config_dir)
    config = validate_configuration(config_dir)
    print(f"Tracking store: {use_tracking_store()}")
    bookings = load_bookings(config, data_dir)
    for path in write_exploration_charts(bookings, data_dir / "exploration", config, data_dir):
        print(f"Exploratory chart: {path}")
    with start_run(config):
        prepared = prepare(config, bookings)
        tag_data(prepared)
        results = run_experiment(config, config_dir, prepared)
        write_national_diagnostics(config, prepared, data_dir)
        reconciled = reconcile(config, config_dir, results)
        record_run(config, results, reconciled)
    return 0


if __name__ == "__main__":
    sys.exit(main())
