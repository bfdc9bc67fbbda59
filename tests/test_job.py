import json
import math
import os
import pathlib
import tempfile
import types
import urllib.parse

import mlflow
import numpy as np
import pandas as pd
import pytest

from job_records import Forecaster, Reconciler, hierarchy_frames, record_run
from vesmira.algorithms import job
from vesmira.algorithms.job import JobClass
from vesmira.utility.exceptions import InputTypeError

HISTORY = "tags.mlflow.log-model.history"
NO_RUNS = (
    "Trying to get a best run, but none available are found in the runs history. Check the if the model you are "
    "trying to use to predict has ever been executed before."
)
SELECTION_LINES = ["Parsing and Selecting MLFlow runs.", "Evaluating Best MLFlow run.", "Retrieving best Model."]


def history(count):
    return json.dumps([{"artifact_path": f"model{i}", "flavors": {"sklearn": {"code": None}}} for i in range(count)])


def runs_table(histories, index=None, **metrics):
    """A runs table in search_runs' layout: one row per history cell."""
    n = len(histories)
    table = pd.DataFrame(
        {
            "run_id": [f"r{i}" for i in range(n)],
            "experiment_id": ["7"] * n,
            "artifact_uri": [f"/nowhere/r{i}/artifacts" for i in range(n)],
            HISTORY: histories,
        },
        index=index,
    )
    for name, values in metrics.items():
        table["metrics." + name.replace("_", " ")] = values
    return table


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(job, "logger", recording_logger)
    return recording_logger


@pytest.fixture
def loads(monkeypatch, tmp_path):
    """Stands in for the tracking store: records the model addresses loaded (each a
    forecaster), lists one reconciler entry and serves the frames of a hierarchy."""
    addresses = []

    def load_model(address, dst_path):
        addresses.append(address)
        return Forecaster(["Italia", "Italia/A"])

    frames, tags = hierarchy_frames()
    for name, frame in frames.items():
        frame.to_parquet(tmp_path / f"{name}.parquet")
    (tmp_path / "tags.json").write_text(json.dumps(tags))
    monkeypatch.setattr(job, "load_model", load_model)
    monkeypatch.setattr(job, "list_artifacts", lambda artifact_uri: [types.SimpleNamespace(path="best_reconciler/R")])
    monkeypatch.setattr(job, "download_artifacts",
                        lambda artifact_uri, dst_path: str(tmp_path / artifact_uri.rsplit("/", 1)[1]))
    return addresses


def best_of(runs, decision="rmse", method=""):
    j = JobClass("prophet", "D", runs, method)
    j.find_best_run(decision)
    return j.run_id


# --- the class ---------------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, named",
    [
        ('5, "D", runs, ""', "model_name"),
        ('"prophet", None, runs, ""', "time_granularity"),
        ('"prophet", "D", runs, 1', "apply_reconciler"),
        ('"prophet", "D", runs', "apply_reconciler"),
        ('"prophet", "D", runs, "", "surplus"', None),
    ],
)
def test_guarded_construction_ends_the_process(run_forked, guarded_exit, arguments, named):
    child = run_forked(f"""
        from vesmira.algorithms.job import JobClass
        runs = None
        JobClass({arguments})
        print("still running")
    """)
    guarded_exit(child, "JobClass", *([named] if named else []))


def test_loading_binds_the_reconciliation_class():
    from vesmira.algorithms import reconcile

    assert job.ReconcileClass is reconcile.ReconcileClass


def test_construction_stores_its_arguments_and_does_nothing_else(log, loads):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError(f"read {name}")

    runs = Untouchable()
    j = JobClass(model_name="prophet", time_granularity="W", mlflow_runs=runs, apply_reconciler="Hierarchical")
    assert (j.model_name, j.time_granularity, j.apply_reconciler) == ("prophet", "W", "Hierarchical")
    assert j.runs is runs
    assert log.records == [] and loads == []
    assert list(vars(j)) == ["model_name", "runs", "apply_reconciler", "time_granularity"]


# --- run selection -----------------------------------------------------------


@pytest.mark.parametrize(
    "method, expected",
    [("hierarchical", "r0"), ("boosting", "r0"), ("", "r1")],
)
def test_runs_are_kept_by_their_logged_model_count(loads, method, expected):
    suffix = f" {method}" if method else ""
    runs = runs_table([history(2), history(1), history(2)], **{"RMSE" + suffix: [2.0, 1.0, 3.0]})
    assert best_of(runs, "rmse", method) == expected


def test_a_method_of_another_spelling_keeps_no_run(log, loads):
    runs = runs_table([history(2), "", history(1)], **{"RMSE hierarchical": [1.0, 1.0, 1.0]})
    j = JobClass("prophet", "D", runs, "Hierarchical")
    with pytest.raises(Exception, match="^" + NO_RUNS + "$"):
        j.find_best_run("rmse")
    assert log.messages() == [
        "Parsing and Selecting MLFlow runs.",
        "An Error has been encountered while reading run r1 for experiment 7. Skipping the run.",
    ]
    assert not hasattr(j, "run_id") and loads == []


@pytest.mark.parametrize(
    "cell",
    ["", "not json", "[1, 2", None, float("nan"), 5, b"[1]", "null", "3", "true", "NaN"],
    ids=repr,
)
def test_an_unreadable_history_is_reported_and_skipped(log, loads, cell):
    runs = runs_table([history(1), cell, history(1)], RMSE=[3.0, 1.0, 2.0])
    runs["experiment_id"] = ["7", 8, "7"]
    assert best_of(runs) == "r2"
    assert log.messages("warning") == [
        "An Error has been encountered while reading run r1 for experiment 8. Skipping the run."
    ]


def test_histories_are_measured_as_json_values(loads):
    # a two-character text and an object of two distinct keys count 2, as any array does
    runs = runs_table(['"ab"', '{"a": 1, "b": 2, "a": 3}', '{"a": 1, "a": 2}', "[NaN]"],
                      **{"RMSE boosting": [4.0, 3.0, 2.0, 1.0]})
    assert best_of(runs, "rmse", "boosting") == "r1"
    assert best_of(runs.assign(**{"metrics.RMSE": [4.0, 3.0, 2.0, 1.0]}), "rmse", "") == "r3"


def test_without_a_history_column_every_run_is_reported(log, loads):
    runs = runs_table([history(1)] * 2, RMSE=[1.0, 2.0]).drop(columns=HISTORY)
    with pytest.raises(Exception, match="^" + NO_RUNS + "$"):
        best_of(runs)
    assert len(log.messages("warning")) == 2


def test_a_report_needs_the_run_and_experiment_columns(loads):
    runs = runs_table(["", history(1)], RMSE=[1.0, 2.0]).drop(columns="experiment_id")
    with pytest.raises(KeyError, match="experiment_id"):
        best_of(runs)


@pytest.mark.parametrize(
    "index", [[2, 1, 0], [5, 5, 5], ["c", "a", "b"]], ids=["reversed", "repeated", "texts"]
)
def test_rows_are_taken_by_position_whatever_their_labels(loads, index):
    runs = runs_table([history(2), history(1), history(1)], index=index, RMSE=[0.5, 3.0, 2.0])
    j = JobClass("prophet", "D", runs, "")
    j.find_best_run("rmse")
    assert j.run_id == "r2"


@pytest.mark.parametrize(
    "method, decision, expected, excluded",
    [
        ("hierarchical", "rmse + mae", "r1", None),  # metrics.RMSE hierarchical + metrics.MAE HIERARCHICAL
        ("", "rmse", "r0", "mae"),                   # only metrics.RMSE
        ("boosting", "rmse", "r1", "mae"),           # metrics.RMSE boosting
    ],
)
def test_metric_columns_follow_the_method(loads, method, decision, expected, excluded):
    count = 1 if method == "" else 2
    runs = runs_table([history(count)] * 2, RMSE=[1.0, 9.0], RMSE_hierarchical=[5.0, 1.0],
                      MAE_HIERARCHICAL=[5.0, 1.0], RMSE_boosting=[5.0, 1.0])
    assert best_of(runs, decision, method) == expected
    if excluded:
        with pytest.raises(ValueError, match=f"unknown name '{excluded}'"):
            best_of(runs, excluded, method)


def test_variables_of_several_words_and_repeated_names(loads):
    runs = runs_table([history(1)] * 3, Percentage_Coverage=[90.0, 80.0, 95.0])
    runs["metrics.RMSE"] = [1.0, 1.0, 1.0]
    runs["metrics.rmse"] = [3.0, 1.0, 2.0]  # the later column of one name gives the value
    runs[7] = [0.0, 0.0, 0.0]               # a label that is no text names nothing
    assert best_of(runs, "-percentage_coverage") == "r2"
    assert best_of(runs, "rmse") == "r1"


@pytest.mark.parametrize(
    "scores, decision, expected",
    [
        ([3.0, 2.5, 2.5], "rmse", "r1"),
        ([math.inf, 2.0, -math.inf, -math.inf], "rmse", "r2"),
        ([np.nan, 2.0, 1.5], "rmse", "r2"),
        ([0.5, 0.9, 0.7], "-rmse", "r1"),
        ([1.0, 2.0, 3.0], "(2 - 1) * 3", "r0"),
        ([2.0, 4.0, 3.0], "rmse*0.5 + mae*0.5", "r0"),
    ],
)
def test_the_lowest_score_wins(loads, scores, decision, expected):
    runs = runs_table([history(1)] * len(scores), RMSE=scores, MAE=[1.0] * len(scores))
    assert best_of(runs, decision) == expected


@pytest.mark.parametrize("method", ["", "hierarchical"])
def test_a_run_that_scored_fewer_series_never_wins(log, loads, method):
    suffix = f" {method}" if method else ""
    runs = runs_table([history(2 if method else 1)] * 4, **{
        "RMSE" + suffix: [2.09, 0.0, 2.5, 0.5], "Scored_series" + suffix: [10.0, 1.0, 10.0, np.nan],
        "Series" + suffix: [10.0] * 4})
    assert best_of(runs, "rmse", method) == "r0"
    assert log.messages("warning") == [
        "The run r1 (score 0.0, 1 series scored) has the lowest score but scored fewer series than the run r0 "
        "(score 2.09, 10 series scored), which is chosen: a run that scored fewer series never wins over one that "
        "scored more"]
    # Runs that record no count are ranked by their score alone.
    assert best_of(runs_table([history(1)] * 2, RMSE=[2.09, 0.0]), "rmse") == "r1"


def test_metric_columns_that_give_one_variable_are_named(log, loads):
    runs = runs_table([history(1)] * 2, RMSE=[1.0, 2.0], MAE=[1.0, 1.0])
    runs["metrics.rmse.train"] = [0.5, 0.1]  # overfit: the later column provides rmse
    assert best_of(runs, "rmse") == "r1"
    assert log.messages("warning") == [
        "Metric columns 'metrics.RMSE', 'metrics.rmse.train' give one variable, rmse: the last, 'metrics.rmse.train', "
        "provides its value"]


@pytest.mark.parametrize("scores", [[np.nan, np.nan], [math.inf, math.inf]])
def test_no_run_scoring_below_infinity_is_no_best_run(loads, scores):
    j = JobClass("prophet", "D", runs_table([history(1)] * 2, RMSE=scores), "")
    with pytest.raises(InputTypeError) as raised:
        j.find_best_run("rmse")
    assert raised.value.func == "vesmira.algorithms.job.find_best_run"
    assert "Something went wrong. The retrieved best run inside mlflow is not a pandas Series" in str(raised.value)
    assert not hasattr(j, "run_id") and loads == []


@pytest.mark.parametrize(
    "decision, message",
    [
        ("rmse*0.5 + mape*0.5", "unknown name 'mape' at position 12"),
        ("RMSE", "unknown name 'RMSE'"),
        ("rmse ** 2", "malformed expression"),
        ("abs(rmse)", "malformed expression"),
        ("rmse.__class__", "malformed expression"),
        ("__import__('os').system('true')", "malformed expression"),
        ("rmse +", "malformed expression"),
        ("(rmse", "malformed expression"),
        ("rmse mae", "malformed expression"),
        ("", "malformed expression"),
        ("rmse / (mae - 1)", "division by zero for run r1"),
    ],
)
def test_a_bad_decision_expression_ends_the_call_before_anything_is_set(log, loads, decision, message):
    runs = runs_table([history(1)] * 3, RMSE=[1.0, 2.0, 3.0], MAE=[2.0, 1.0, 1.0])
    j = JobClass("prophet", "D", runs, "")
    with pytest.raises(ValueError, match=message) as raised:
        j.find_best_run(decision)
    assert decision in str(raised.value)
    assert not hasattr(j, "run_id") and loads == []
    assert log.messages() == SELECTION_LINES[:2]


def test_the_decision_expression_must_be_text(loads):
    j = JobClass("prophet", "D", runs_table([history(1)], RMSE=[1.0]), "")
    with pytest.raises(TypeError, match="decision_function"):
        j.find_best_run(5)


# --- restoring the chosen run ------------------------------------------------


def searched_runs():
    return mlflow.search_runs(order_by=["attributes.start_time ASC"])


def test_a_plain_run_restores_its_model_only(tracking_store, log, monkeypatch):
    record_run(Forecaster(["Italia"], level=5.0), {"RMSE": 2.0, "MAE": 2.0, "RMSE hierarchical": 0.1})
    chosen = record_run(Forecaster(["Italia", "Italia/A"], level=3.0), {"RMSE": 1.0, "MAE": 1.0})
    monkeypatch.setattr(job, "list_artifacts", None)  # never listed
    j = JobClass("prophet", "D", searched_runs(), "")
    j.find_best_run("rmse*0.5 + mae*0.5")
    assert j.run_id == chosen
    assert isinstance(j.Model, Forecaster) and list(j.Model.models_dict) == ["Italia", "Italia/A"]
    assert not any(hasattr(j, name) for name in ["best_reconciler", "X_true", "X_pred", "S", "tags"])
    assert log.messages() == SELECTION_LINES


def test_a_boosting_run_restores_its_reconciler_and_reads_no_frames(tracking_store, monkeypatch):
    run = record_run(Forecaster(["Italia"]), {"RMSE boosting": 1.0}, reconciler=Reconciler("boost"),
                     reconciler_entry="BoostingReconcileModel")
    monkeypatch.setattr(job, "download_artifacts", None)  # never fetched
    j = JobClass("prophet", "D", searched_runs(), "boosting")
    j.find_best_run("rmse")
    assert j.run_id == run and j.best_reconciler.method == "boost"
    assert not hasattr(j, "X_true")


@pytest.fixture
def fetch_folder(tmp_path, monkeypatch):
    """Where the job fetches artifacts: a folder the test can look into afterwards."""
    root = tmp_path / "fetched"
    root.mkdir()
    monkeypatch.setattr(job, "tempfile", types.SimpleNamespace(mkdtemp=lambda: tempfile.mkdtemp(dir=root)))
    return root


def store_snapshot(uri):
    folder = pathlib.Path(urllib.parse.urlparse(uri).path)
    return sorted((str(p.relative_to(folder)), p.stat().st_mtime_ns) for p in folder.rglob("*"))


def test_a_hierarchical_run_restores_frames_matrix_and_tags(tracking_store, fetch_folder):
    frames, tags = hierarchy_frames()
    run = record_run(Forecaster(["Italia"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler("wls_struct")],
                     frames=frames, tags=tags)
    before = store_snapshot(tracking_store)
    runs = searched_runs()
    assert runs.loc[0, "artifact_uri"].startswith("file://")
    j = JobClass("prophet", "D", runs, "hierarchical")
    j.find_best_run("rmse")

    assert j.run_id == run and j.best_reconciler[0].method == "wls_struct"
    expected_true = pd.concat([frames["valid_real"], frames["test_real"]])
    pd.testing.assert_frame_equal(j.X_true, expected_true)
    assert list(j.X_true.index) == [0, 1, 2, 3, 4, 5] * 2  # overlapping labels kept
    pd.testing.assert_frame_equal(j.X_pred, pd.concat([frames["valid_pred"], frames["test_pred"]]))
    pd.testing.assert_frame_equal(j.S, frames["summing_matrix"])
    assert list(j.tags) == ["paese", "paese/regione"]
    for level, nodes in tags.items():
        assert j.tags[level].dtype == object and list(j.tags[level]) == nodes
    assert store_snapshot(tracking_store) == before  # nothing written in the store
    assert list(fetch_folder.iterdir()) == []         # nor left behind


def top_row_zero(frames):
    frames["summing_matrix"].iloc[0] = 0.0


def misnamed_column(frames):
    frames["summing_matrix"].columns = ["Italia/A", "Italia/C"]


@pytest.mark.parametrize(
    "tags_text, tamper, file, message",
    [
        ("[]", None, "tags.json", "holds a JSON list, not an object of level name to a list of node paths"),
        ('{"paese": "Italia"}', None, "tags.json", "gives the level paese a str, not a list of node paths"),
        ('{"paese": [1]}', None, "tags.json", "gives the level paese a list holding a int, not a list of node paths"),
        ('{"paese": ["Italia"]}', None, "tags.json",
         "names no level of the summing matrix's nodes Italia/A, Italia/B"),  # a level dropped
        ('{"paese": ["Italia"], "paese/regione": ["Italia/A", "Italia/X"]}', None, "summing_matrix.parquet",
         "has no row for the nodes that the tags name: Italia/X"),
        (None, top_row_zero, "summing_matrix.parquet",
         "does not sum the bottom nodes along the node paths: the row of Italia holds 0.0 in the column of "
         "Italia/A, expected 1"),
        (None, misnamed_column, "summing_matrix.parquet",
         "does not sum the bottom nodes along the node paths: the row of Italia/B holds 1.0 in the column of "
         "Italia/C, expected 0"),
    ],
)
def test_a_tampered_hierarchy_is_refused_naming_the_run_and_file(tracking_store, tags_text, tamper, file, message):
    frames, tags = hierarchy_frames()
    if tamper:
        tamper(frames)
    run = record_run(Forecaster(["Italia"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler()], frames=frames,
                     tags=None if tags_text else tags, tags_text=tags_text)
    j = JobClass("prophet", "D", searched_runs(), "hierarchical")
    with pytest.raises(ValueError) as refused:
        j.find_best_run("rmse")
    assert str(refused.value) == f"Run {run}: dataframes/{file} {message}"
    assert not hasattr(j, "tags")


def test_a_plain_folder_as_artifact_location_works(tracking_store):
    frames, tags = hierarchy_frames()
    record_run(Forecaster(["Italia"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler()], frames=frames, tags=tags)
    runs = searched_runs()
    runs["artifact_uri"] = [urllib.parse.urlparse(uri).path for uri in runs["artifact_uri"]]
    assert os.path.isdir(runs.loc[0, "artifact_uri"])
    j = JobClass("prophet", "D", runs, "hierarchical")
    j.find_best_run("rmse")
    assert len(j.X_true) == 12 and list(j.tags) == list(tags)


def test_the_first_reconciler_entry_in_the_store_order_is_loaded(tracking_store, tmp_path):
    run = record_run(Forecaster(["Italia"]), {"RMSE boosting": 1.0}, reconciler=Reconciler("second"),
                     reconciler_entry="b_reconciler")
    copy = tmp_path / "copy"
    mlflow.sklearn.save_model(Reconciler("first"), copy, pip_requirements=["vesmira"])
    with mlflow.start_run(run_id=run):
        mlflow.log_artifacts(str(copy), "best_reconciler/a_reconciler")
    j = JobClass("prophet", "D", searched_runs(), "boosting")
    j.find_best_run("rmse")
    assert j.best_reconciler.method == "first"


def test_a_number_as_run_id_gives_its_text_to_the_addresses(loads):
    runs = runs_table([history(1)], RMSE=[1.0])
    runs["run_id"] = [12]
    j = JobClass("prophet", "D", runs, "")
    j.find_best_run("rmse")
    assert j.run_id == 12 and loads == ["runs:/12/prophet.pkl"]


@pytest.mark.parametrize(
    "model_name, run_id", [("../prophet", "r0"), ("a/b", "r0"), ("prophet", "r0/../r1"), ("prophet", "..")]
)
def test_names_that_climb_out_of_the_run_are_refused(loads, model_name, run_id):
    runs = runs_table([history(1)], RMSE=[1.0])
    runs["run_id"] = [run_id]
    j = JobClass(model_name, "D", runs, "")
    with pytest.raises(ValueError, match='must not hold "/" or ".."'):
        j.find_best_run("rmse")
    assert loads == []


@pytest.mark.parametrize(
    "listed", ["best_reconciler/..", "best_reconciler/a/b", "best_reconciler/x..y", "elsewhere/model"]
)
def test_listed_entries_that_climb_out_are_refused(loads, monkeypatch, listed):
    monkeypatch.setattr(job, "list_artifacts", lambda artifact_uri: [types.SimpleNamespace(path=listed)])
    j = JobClass("prophet", "D", runs_table([history(2)], **{"RMSE boosting": [1.0]}), "boosting")
    with pytest.raises(ValueError, match=r"must not hold|outside best_reconciler"):
        j.find_best_run("rmse")
    assert loads == ["runs:/r0/prophet.pkl"]  # the model, not the entry


def test_missing_artifacts_fail_after_what_was_restored(tracking_store):
    # two models logged, none of them under best_reconciler
    with mlflow.start_run():
        mlflow.log_metric("RMSE boosting", 1.0)
        for name in ["prophet.pkl", "other.pkl"]:
            mlflow.sklearn.log_model(Forecaster(["Italia"]), artifact_path=name, pip_requirements=["vesmira"])
    j = JobClass("prophet", "D", searched_runs(), "boosting")
    with pytest.raises(Exception, match="No stored reconciler found under .*best_reconciler"):
        j.find_best_run("rmse")
    assert isinstance(j.Model, Forecaster) and not hasattr(j, "best_reconciler")


@pytest.mark.parametrize(
    "leave_out, set_before, tags_text",
    [
        (("test_pred",), [], None),
        (("tags",), ["X_true", "X_pred"], None),
        ((), ["X_true", "X_pred", "S"], "[1, 2]"),
    ],
)
def test_a_missing_or_bad_frame_file_fails_where_it_is_read(tracking_store, leave_out, set_before, tags_text):
    frames, tags = hierarchy_frames()
    record_run(Forecaster(["Italia"]), {"RMSE hierarchical": 1.0}, reconciler=[Reconciler()], frames=frames,
               tags=tags, tags_text=tags_text, leave_out=leave_out)
    j = JobClass("prophet", "D", searched_runs(), "hierarchical")
    with pytest.raises(Exception):
        j.find_best_run("rmse")
    restored = [name for name in ["X_true", "X_pred", "S", "tags"] if hasattr(j, name)]
    assert restored == set_before and hasattr(j, "best_reconciler")


# --- the future date grid ----------------------------------------------------


def job_with_model(nodes, granularity="D"):
    j = JobClass("prophet", granularity, None, "")
    j.Model = Forecaster(nodes)
    return j


@pytest.mark.parametrize(
    "granularity, expected",
    [
        ("D", ["2025-01-01", "2025-01-02"]),
        ("W", ["2025-01-05", "2025-01-12"]),
        ("M", ["2025-01-31", "2025-02-28"]),
        ("H", ["2025-01-01 00:00", "2025-01-01 01:00"]),
    ],
)
def test_the_grid_follows_the_granularity(granularity, expected):
    j = job_with_model(["Italia"], granularity)  # 2025-01-01 is a Wednesday
    assert j.make_future_dataset("2025-01-01", 2) is None
    assert list(j.future_df["ds"]) == list(pd.to_datetime(expected))


def test_one_block_of_the_grid_per_series_in_the_models_order(log):
    j = job_with_model(["Italia", "Italia/B", "Italia/A"])
    j.make_future_dataset(start_date="2024-03-01", num_forecast_periods=4)
    future = j.future_df
    assert future.index.name == "unique_id" and list(future.columns) == ["ds"]
    assert list(future.index) == ["Italia"] * 4 + ["Italia/B"] * 4 + ["Italia/A"] * 4
    assert list(future["ds"]) == list(pd.date_range("2024-03-01", periods=4)) * 3
    assert log.messages() == ["Generating Future data."]


@pytest.mark.parametrize("nodes, periods", [(["Italia", "Italia/A"], 0), ([], 3)])
def test_an_empty_grid(nodes, periods):
    j = job_with_model(nodes)
    j.make_future_dataset("2024-03-01", periods)
    assert j.future_df.shape == (0, 1) and j.future_df.index.name == "unique_id"


@pytest.mark.parametrize(
    "arguments, named",
    [(("2024-03-01", True), "num_forecast_periods"), (("2024-03-01", 2.0), "num_forecast_periods"),
     ((pd.Timestamp("2024-03-01"), 2), "start_date")],
)
def test_grid_arguments_must_be_exactly_typed(log, arguments, named):
    with pytest.raises(TypeError, match=named):
        job_with_model(["Italia"]).make_future_dataset(*arguments)
    assert log.records == []


def test_a_failing_grid_keeps_the_earlier_frame():
    j = job_with_model(["Italia"])
    j.make_future_dataset("2024-03-01", 2)
    earlier = j.future_df
    j.time_granularity = "fortnightly"
    with pytest.raises(ValueError):
        j.make_future_dataset("2024-03-01", 2)
    with pytest.raises(Exception):
        j.make_future_dataset("not a date", 2)
    assert j.future_df is earlier
    with pytest.raises(AttributeError, match="Model"):
        JobClass("prophet", "D", None, "").make_future_dataset("2024-03-01", 2)


# --- the whole job -----------------------------------------------------------


def test_predict_without_reconciliation(log, loads):
    # the default expression weighs rmse and mae alike: r1 wins, rmse alone would pick r0
    runs = runs_table([history(1)] * 2, RMSE=[1.0, 2.0], MAE=[4.0, 2.0])
    j = JobClass("prophet", "W", runs, "")
    forecast, reconciled = j.predict("2025-01-01", 3)
    assert reconciled is None and j.run_id == "r1"
    (args, kwargs), = j.Model.calls
    assert args == (j.future_df,) and kwargs == {}
    assert list(forecast["timestamp"].unique()) == list(pd.to_datetime(["2025-01-05", "2025-01-12", "2025-01-19"]))
    assert log.messages() == ["START Predicting Future data.", *SELECTION_LINES, "Generating Future data."]


@pytest.mark.parametrize(
    "arguments, named",
    [((5, 3), "start_date"), (("2025-01-01", True), "num_forecast_periods"),
     (("2025-01-01", 3, None), "decision_function")],
)
def test_predict_arguments_must_be_exactly_typed(log, loads, arguments, named):
    j = JobClass("prophet", "D", runs_table([history(1)], RMSE=[1.0], MAE=[1.0]), "")
    with pytest.raises(TypeError, match=named):
        j.predict(*arguments)
    assert log.records == [] and loads == []


class ReconcileStandIn:
    """Stands in for the reconciliation class: keeps what the job hands over."""

    made = []

    def __init__(self, *, apply_reconciler, mode, params):
        self.apply_reconciler, self.mode, self.params = apply_reconciler, mode, params
        ReconcileStandIn.made.append(self)

    def reconcile_job(self):
        return ("reconciled", self.params["pred_params"])


@pytest.fixture
def reconcile_stand_in(monkeypatch):
    ReconcileStandIn.made = []
    monkeypatch.setattr(job, "ReconcileClass", ReconcileStandIn)
    return ReconcileStandIn.made


def test_predict_hands_a_hierarchical_reconciliation_its_run(tracking_store, log, reconcile_stand_in):
    frames, tags = hierarchy_frames()
    record_run(Forecaster(["Italia", "Italia/A", "Italia/B"]), {"RMSE hierarchical": 1.0, "MAE hierarchical": 1.0},
               reconciler=[Reconciler()], frames=frames, tags=tags)
    j = JobClass("prophet", "D", searched_runs(), "hierarchical")
    forecast, reconciled = j.predict("2024-01-05", 2, "rmse")

    (made,) = reconcile_stand_in
    assert (made.apply_reconciler, made.mode) == ("hierarchical", "job")
    assert list(made.params) == ["model_specific_params", "pred_params"]
    specific, prediction = made.params["model_specific_params"], made.params["pred_params"]
    assert list(specific) == ["model_name", "S", "tags", "reconciler"]
    assert specific["model_name"] == "prophet"
    assert specific["S"] is j.S and specific["tags"] is j.tags and specific["reconciler"] is j.best_reconciler
    assert list(prediction) == ["X_true", "X_pred", "X_future_pred", "as_output"]
    assert prediction["X_true"] is j.X_true and prediction["X_pred"] is j.X_pred
    assert prediction["X_future_pred"] is forecast and prediction["as_output"] is True
    assert reconciled == ("reconciled", prediction)
    assert log.messages()[-1] == "Applying Hierarchical Reconciliation Model"
    assert len(forecast) == 6


def test_predict_hands_a_boosting_reconciliation_the_forecast(tracking_store, log, reconcile_stand_in):
    record_run(Forecaster(["Italia"]), {"RMSE boosting": 1.0, "MAE boosting": 1.0}, reconciler=Reconciler("b"))
    j = JobClass("prophet", "D", searched_runs(), "boosting")
    forecast, reconciled = j.predict("2024-01-05", 2)
    (made,) = reconcile_stand_in
    assert made.params == {"model_specific_params": {"reconciler": j.best_reconciler},
                           "pred_params": {"X_pred": forecast}}
    assert made.params["pred_params"]["X_pred"] is forecast
    assert reconciled[0] == "reconciled"
    assert log.messages()[-1] == "Applying Boosting Reconciliation Model"


@pytest.mark.parametrize(
    "convert",
    [
        lambda t: t.astype({HISTORY: "string[pyarrow]", "metrics.RMSE": "double[pyarrow]"}),
        lambda t: t.astype({HISTORY: "category", "metrics.RMSE": "Float64"}),
        lambda t: t.astype({"metrics.RMSE": "float32"}).iloc[::-1].iloc[::-1],
        lambda t: pd.DataFrame(t.to_numpy(), columns=t.columns).astype({"metrics.RMSE": float}),
    ],
    ids=["arrow", "categorical-nullable", "float32-views", "one-object-block"],
)
def test_every_kind_of_column_pandas_hands_in(loads, convert):
    runs = convert(runs_table([history(1), history(2), "", history(1)], RMSE=[3.0, 0.5, 0.1, 2.0]))
    assert best_of(runs) == "r3"
