"""Coverage of the reconciled 95% intervals, per hierarchy level, for every reconciler.

Two data sets, each down the main job's road (examples/train.py: preparation, the
Prophet experiment with the example grid, validation 60 and test 30 days):
  - the example bookings ("televisita", four levels, 27 series);
  - a synthetic hierarchy of our own: daily bookings of eight health authorities under
    three regions, a multiplicative weekday pattern, a yearly wave, a national swing
    shared by every authority, a slow trend, one authority opening late.
Each reconciler is fitted on the validation part (the forecasts of models fitted
without it) and reconciles the test part's base forecasts. For each reconciler the
script prints the empirical coverage of the test values by the 95% interval, per
level and overall, with the mean width: the package's interval beside the base
forecast's and beside hierarchicalforecast's own intervals for the same call
(normality, bootstrap, permbu, conformal; "-" where the library refuses the call).
The boosting reconciler of the same road is reported too. Goal: the package's
intervals cover at least 88% overall and at the top node, and never fall more than
3 points below the base intervals' coverage.

    python bench/bench_intervals.py
"""
import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pandas as pd

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))

import train as train_script  # noqa: E402
from hierarchicalforecast.core import HierarchicalReconciliation  # noqa: E402
from hierarchicalforecast.methods import BottomUp, MinTrace, TopDown  # noqa: E402
from vesmira.algorithms.models import BoostingReconcileModel, HierarchicalReconcileModel  # noqa: E402
from vesmira.algorithms.reconcile import ReconcileClass  # noqa: E402

MODEL = "prophet"
RECONCILERS = [("BottomUp", None), ("TopDown", "forecast_proportions"), ("TopDown", "average_proportions"),
               ("TopDown", "proportion_averages"), ("MinTrace", "ols"), ("MinTrace", "wls_struct"),
               ("MinTrace", "wls_var"), ("MinTrace", "mint_shrink")]
LIBRARY_METHODS = ["normality", "bootstrap", "permbu", "conformal"]
GOAL_COVERAGE, GOAL_BELOW_BASE = 88.0, 3.0


def spec(type_name, method):
    return f'{type_name}(method="{method}")' if method else f"{type_name}()"


def library_reconciler(type_name, method):
    kind = {"BottomUp": BottomUp, "TopDown": TopDown, "MinTrace": MinTrace}[type_name]
    return kind(method=method) if method else kind()


# -- the data sets ---------------------------------------------------------------------------


def example_bookings(folder):
    subprocess.run([sys.executable, str(EXAMPLES / "generate_bookings.py"), "--out", str(folder)], check=True,
                   capture_output=True)
    return pd.read_parquet(folder / "input" / "televisita.parquet")


def synthetic_bookings(seed=3):
    rng = np.random.default_rng(seed)
    days = pd.date_range("2023-01-01", "2024-12-31", freq="D")
    units = [("Nord", "Torino", "ASL Torino", 9.0, None), ("Nord", "Genova", "ASL Genova", 5.0, None),
             ("Nord", "Bologna", "AUSL Bologna", 7.0, "2024-03-01"), ("Centro", "Firenze", "ASL Firenze", 6.0, None),
             ("Centro", "Perugia", "USL Umbria", 3.0, None), ("Sud", "Bari", "ASL Bari", 6.0, None),
             ("Sud", "Cagliari", "ASL Cagliari", 4.0, None), ("Sud", "Reggio", "ASP Reggio", 2.0, None)]
    weekday = np.array([1.3, 1.2, 1.15, 1.1, 1.0, 0.4, 0.1])[days.dayofweek]
    wave = 1 + 0.3 * np.sin(2 * np.pi * (days.dayofyear.to_numpy() - 80) / 365.25)
    swing = np.exp(rng.normal(0, 0.12, len(days)))
    trend = 1 + 0.3 * np.arange(len(days)) / len(days)
    parts = []
    for region, province, authority, base, opening in units:
        rate = base * weekday * wave * swing * trend
        if opening:
            rate = np.where(days >= pd.Timestamp(opening), rate, 0.0)
        counts = rng.poisson(rate)
        minutes = pd.to_timedelta(rng.integers(8 * 60, 18 * 60, counts.sum()), unit="min")
        parts.append(pd.DataFrame({"data_prenotazione": np.repeat(days.to_numpy(), counts) + minutes.to_numpy(),
                                   "paese": "Italia", "regione": region, "provincia": province, "asl": authority}))
    bookings = pd.concat(parts, ignore_index=True)
    bookings["id_prenotazione"] = [f"TV{i:08d}" for i in range(len(bookings))]
    return bookings


def main_road(config, bookings):
    """The main job's preparation and experiment, with the validation forecasts the
    reconciliation learns from; its printed report is kept out of the table."""
    with contextlib.redirect_stdout(io.StringIO()):
        prepared = train_script.prepare(config, bookings)
        results = train_script.run_experiment(config, EXAMPLES / "config", prepared)
        results["X_train_pred"] = results["experiment"].predict(results["X_train"])
        results["X_val_pred_insample"] = results["experiment"].predict(results["X_val"])
        results["X_val_pred"] = train_script.validation_forecasts(EXAMPLES / "config", results["experiment"], results)
    return results


# -- coverage ----------------------------------------------------------------------------------


def coverage(table, observed, tags):
    """Coverage (%) per level and overall, and the mean width, of a forecast table."""
    cells = table.merge(observed, left_on=["id_pred", "timestamp"], right_on=["unique_id", "ds"])
    inside = (cells["y"] >= cells["pi_lower_95"]) & (cells["y"] <= cells["pi_upper_95"])
    row = {level: 100 * inside[cells["id_pred"].isin(nodes)].mean() for level, nodes in tags.items()}
    row["all"] = 100 * inside.mean()
    row["width"] = (cells["pi_upper_95"] - cells["pi_lower_95"]).mean()
    return row


def ours(results, type_name, method, validation="X_val_pred"):
    model = HierarchicalReconcileModel(model_name=MODEL, S=results["summing_matrix"], tags=results["tags"],
                                       reconciler=spec(type_name, method))
    return model.fit_predict(X_true=results["X_val"], X_pred=results[validation], X_future_pred=results["X_pred"],
                             as_output=True)


def library(results, type_name, method, intervals):
    """hierarchicalforecast called directly on the same frames, with its own interval."""
    rename = {"id_pred": "unique_id", "timestamp": "ds", "pred_mean": MODEL, "pi_lower_95": f"{MODEL}-lo-95",
              "pi_upper_95": f"{MODEL}-hi-95"}
    future = results["X_pred"].rename(columns=rename)
    insample = results["X_val"].merge(results["X_val_pred"].rename(columns=rename)[["unique_id", "ds", MODEL]],
                                      on=["unique_id", "ds"])
    S = results["summing_matrix"].rename_axis("unique_id").reset_index()
    tags = {level: np.asarray(nodes, dtype=object) for level, nodes in results["tags"].items()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = HierarchicalReconciliation([library_reconciler(type_name, method)]).reconcile(
            Y_hat_df=future, Y_df=insample, S_df=S, tags=tags, level=[95], intervals_method=intervals)
    column = [c for c in out.columns if c.startswith(f"{MODEL}/") and "-lo-" not in c and "-hi-" not in c][0]
    return pd.DataFrame({"id_pred": out["unique_id"], "timestamp": out["ds"], "pred_mean": out[column],
                         "pi_lower_95": out[f"{column}-lo-95"], "pi_upper_95": out[f"{column}-hi-95"]})


def boosting(results):
    params = train_script.reconciliation_params("boosting", MODEL, {**results,
                                                                   "X_val_pred": results["X_val_pred_insample"]})
    with contextlib.redirect_stdout(io.StringIO()):
        return ReconcileClass("boosting", "experiment", params).reconcile_experiment()[0]


def report(name, results):
    tags, observed = results["tags"], results["X_test"]
    levels = list(tags)
    base = coverage(results["X_pred"], observed, tags)
    rows = [("base forecast (Prophet)", "", base)]
    verdicts = []
    for type_name, method in RECONCILERS:
        label = spec(type_name, method)
        mine = coverage(ours(results, type_name, method), observed, tags)
        rows.append((label, "package (calibrated)", mine))
        rows.append(("", "package, in-sample validation",
                     coverage(ours(results, type_name, method, "X_val_pred_insample"), observed, tags)))
        for intervals in LIBRARY_METHODS:
            try:
                got = coverage(library(results, type_name, method, intervals), observed, tags)
            except Exception as error:  # the library refuses some pairs
                got = {"refused": str(error).splitlines()[0][:60]}
            rows.append(("", f"hierarchicalforecast {intervals}", got))
        below = max(base[level] - mine[level] for level in levels + ["all"])
        met = mine["all"] >= GOAL_COVERAGE and mine[levels[0]] >= GOAL_COVERAGE and below <= GOAL_BELOW_BASE
        verdicts.append((label, mine["all"], mine[levels[0]], below, met))
    rows.append(("BoostingReconcileModel", "base half-width, kept at zero or above", coverage(boosting(results), observed,
                                                                                           tags)))

    print(f"\n## {name}: {len(results['summing_matrix'])} series, levels {', '.join(levels)}; "
          f"{results['X_test']['ds'].nunique()} test periods")
    print("| reconciler | interval | " + " | ".join(levels) + " | all | mean width |")
    print("|---|---|" + "---|" * (len(levels) + 2))
    for label, method, row in rows:
        if "refused" in row:
            cells = ["-"] * (len(levels) + 1) + [f"refused: {row['refused']}"]
        else:
            cells = [f"{row[level]:.1f}" for level in levels + ["all"]] + [f"{row['width']:.2f}"]
        print(f"| {label} | {method} | " + " | ".join(cells) + " |")
    print(f"\nGoal per reconciler (package): overall and {levels[0]} >= {GOAL_COVERAGE:.0f}%, at most "
          f"{GOAL_BELOW_BASE:.0f} points below the base at every level")
    for label, overall, top, below, met in verdicts:
        print(f"  {label}: overall {overall:.1f}, {levels[0]} {top:.1f}, largest shortfall against the base "
              f"{below:+.1f} points: {'met' if met else 'NOT met'}")
    return all(v[-1] for v in verdicts)


def main():
    config = train_script.validate_configuration(EXAMPLES / "config")
    with tempfile.TemporaryDirectory() as folder:
        demo = main_road(config, example_bookings(pathlib.Path(folder)))
    synthetic_config = {**config, "conversion": {}}
    synthetic = main_road(synthetic_config, synthetic_bookings())
    met = [report("Example bookings (televisita)", demo), report("Synthetic hierarchy", synthetic)]
    print(f"\nGoal met on both data sets: {all(met)}")


if __name__ == "__main__":
    main()
