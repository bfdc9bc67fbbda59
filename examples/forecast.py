"""The main job, second half: forecasts the future periods with the best recorded run.

Finds the runs of the configured model in the tracking store, lets the forecast job
pick the best one (lowest "rmse*0.5 + mae*0.5"), forecasts the configured horizon,
reconciled when the configuration says so, and writes the forecasts.

    python examples/forecast.py [--config examples/config] [--out examples/forecasts] [--format csv]
"""
import argparse
import pathlib
import sys
import tempfile

import mlflow
import pandas as pd

from configuration import validate_configuration
from forecast_charts import write_forecast_charts
from tracking import EXAMPLES, experiment_name, use_tracking_store
from vesmira.algorithms.job import JobClass

FORMATS = ("csv", "parquet")


def find_runs(config):
    """The recorded runs of the configured model, as search_runs tables them."""
    name = experiment_name(config)
    model_name = config["model"]["model_name"]
    runs = mlflow.search_runs(experiment_names=[name], filter_string=f"tags.model_name = '{model_name}'")
    if runs.empty:
        raise SystemExit(f"No recorded run of {model_name} in experiment {name} at {mlflow.get_tracking_uri()}: "
                         "run examples/train.py first")
    print(f"{len(runs)} recorded runs of {model_name} in experiment {name}")
    return runs


def forecast(config, runs):
    """Runs the forecast job over the configured horizon; returns the job and its
    (forecast, reconciled forecast or None)."""
    horizon = config["forecasting"]
    job = JobClass(config["model"]["model_name"], config["preprocessing"]["time_granularity"], runs,
                   config["model"]["apply_reconciler"])
    result = job.predict(horizon["start_date"], horizon["num_forecast_periods"])
    print(f"Best run: {job.run_id}; {horizon['num_forecast_periods']} periods from {horizon['start_date']} "
          f"for {len(job.Model.models_dict)} series")
    return job, result


def write(table, folder, name, file_format):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"{name}.{file_format}"
    if file_format == "csv":
        table.to_csv(path, index=False)
    else:
        table.to_parquet(path, index=False)
    print(f"{name}: {path} ({len(table)} rows)")
    return path


def write_charts(config, job, forecast_table, out):
    """The forecast charts beside the forecasts: the top node with its regions, the busiest
    bottom series against the observed values of the test part, and its test residuals.
    They need the test frames, which a run reconciled hierarchically records."""
    recorded = {item.path for item in mlflow.artifacts.list_artifacts(run_id=job.run_id, artifact_path="dataframes")}
    if not {"dataframes/test_real.parquet", "dataframes/test_pred.parquet"} <= recorded:
        print("Forecast charts: the run recorded no test frames, none written")
        return []

    with tempfile.TemporaryDirectory() as folder:
        test_real, test_pred = (
            pd.read_parquet(mlflow.artifacts.download_artifacts(
                run_id=job.run_id, artifact_path=f"dataframes/{name}.parquet", dst_path=folder))
            for name in ("test_real", "test_pred"))
    charts = write_forecast_charts(forecast_table, test_real, out / "charts", config["usecase"]["usecase"],
                                   residual_forecast=test_pred)
    print(f"Forecast charts in {charts[0].parent}: " + ", ".join(path.name for path in charts))
    return charts


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", default=str(EXAMPLES / "config"), help="configuration folder")
    parser.add_argument("--out", default=str(EXAMPLES / "forecasts"), help="folder of the forecast files")
    parser.add_argument("--format", choices=FORMATS, default="csv")
    args = parser.parse_args(argv)

    config = validate_configuration(args.config)
    print(f"Tracking store: {use_tracking_store()}")
    job, (predicted, reconciled) = forecast(config, find_runs(config))
    out = pathlib.Path(args.out)
    write(predicted, out, "forecast", args.format)
    if reconciled is not None:
        write(reconciled, out, "forecast_reconciled", args.format)
    write_charts(config, job, predicted if reconciled is None else reconciled, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
