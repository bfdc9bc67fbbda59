"""Every reader of outside text over hostile input: deep nesting, long input, odd
characters. Each text is read or refused with a clear error; none may end the
interpreter, so the texts are read in a child process that reports what each gave."""
import json
import random

import pytest

# One child reads every text: the module's tests run on one worker of a parallel run.
pytestmark = pytest.mark.xdist_group("hostile_text")

# Decision expressions (the forecast job) and comparison expressions (the choropleth).
EXPRESSIONS = {
    "deep parentheses": "(" * 50_000 + "rmse" + ")" * 50_000,
    "unary minus signs": "-" * 200_000 + "rmse",
    "multiplication sign": "rmse × 2",
    "unicode minus": "rmse − mae",
    "zero-width space": "rmse\u200b+ mae",
    "400 digits": "1" * 400,
    "lone surrogate": "rmse + \ud800",
    "nul": "rmse \0 mae",
    "long and flat": " + ".join(["rmse"] * 50_000),
}

# What each expression gives: None when accepted, else the expected piece of the message.
EXPECTED = {
    "deep parentheses": "position 257: nested deeper than 256 levels",
    "unary minus signs": "position 257: nested deeper than 256 levels",
    "multiplication sign": "position 6: unexpected '×' (U+00D7)",
    "unicode minus": "position 6: unexpected '−' (U+2212)",
    "zero-width space": "position 5: unexpected '\u200b' (U+200B)",
    "400 digits": "position 1: the number 11111111111111111111... (400 characters) is out of the range of a double",
    "lone surrogate": "position 8: expected an operand, found U+D800",
    "nul": "position 6: unexpected U+0000",
    "long and flat": None,
}

HISTORIES = {
    "deep array": "[" * 100_000 + "]" * 100_000,
    "unclosed array": "[" * 100_000,
    "deep object": '{"a":' * 100_000 + "1" + "}" * 100_000,
    "long array": "[" + "1," * 1_000_000 + "1]",
}

RECONCILER_SPECS = {
    "deep parentheses": "(" * 100_000,
    "long argument": "BottomUp(" + "x" * 1_000_000 + ")",
    "accented, cut after 200": "é" * 199 + "ü" * 10,
    "lone surrogate": "MinTrace(method='\ud800')",
}

TOML = {
    "deep arrays": "a = " + "[" * 100_000 + "]" * 100_000,
    "deep inline tables": "a = " + "{b = " * 50_000 + "1" + "}" * 50_000,
    "long dotted key": ".".join(["k"] * 100_000) + " = 1",
    "long dotted header": "[" + ".".join(["k"] * 100_000) + "]\nx = 1",
    "long inline key": "a = {" + ".".join(["k"] * 100_000) + " = 1}",
}

CHILD = """
import json, os, sys, tempfile
import numpy as np, pandas as pd, geopandas as gpd
from shapely.geometry import box
from vesmira.algorithms.job import JobClass
from vesmira.algorithms.models import HierarchicalReconcileModel
from vesmira.datavisualization.visualization import DataVisualization
from vesmira.utility import resources, settings_rules

cases = json.loads(sys.stdin.read())
report = {}

def outcome(call):
    try:
        call()
        return [None, ""]
    except Exception as error:
        return [type(error).__name__, str(error).encode("utf-8", "backslashreplace").decode("utf-8")]

def runs(history='[{"a": 1}]'):
    return pd.DataFrame({"run_id": ["r0"], "experiment_id": ["1"], "artifact_uri": ["/nowhere"],
                         "tags.mlflow.log-model.history": [history], "metrics.RMSE": [np.inf], "metrics.MAE": [1.0]})

for name, text in cases["expressions"].items():
    report["decision " + name] = outcome(lambda: JobClass("prophet", "D", runs(), "").find_best_run(text))
geo = gpd.GeoDataFrame({"nome": ["A", "B"], "n": [1.0, 2.0], "p": [10.0, 0.0]}, geometry=[box(0, 0, 1, 1), box(1, 0, 2, 1)])
viz = DataVisualization("televisita", pd.DataFrame({"regione": ["A"]}))
for name, text in cases["expressions"].items():
    express = text.replace("rmse", "target").replace("mae", "confronto")
    report["choropleth " + name] = outcome(lambda: viz.plot_geo(geo, "n", "nome", confronto="p", express=express))
for name, text in cases["histories"].items():
    report["history " + name] = outcome(lambda: JobClass("prophet", "D", runs(text), "").find_best_run("rmse"))
for name, text in cases["specs"].items():
    report["spec " + name] = outcome(
        lambda: HierarchicalReconcileModel(model_name="m", S=pd.DataFrame(), tags={}, reconciler=text))
folder = tempfile.mkdtemp()
for name, text in cases["toml"].items():
    with open(os.path.join(folder, name), "w", encoding="utf-8") as handle:
        handle.write(text)
    report["toml " + name] = outcome(lambda: settings_rules.get_configuration(folder, name))
    report["toml section " + name] = outcome(lambda: resources.get_configuration("a", folder, name))
print(json.dumps(report))
"""


def fuzzed_expressions(count, seed=21):
    """Random texts over the grammar's tokens and a few others."""
    pieces = ["rmse", "mae", "0.5", "7", "(", ")", "-", "+", "*", "/", " ", ".", "**", "abs(", "×", "−", "\u200b",
              "é", "\ud800", "1" * 30, "__class__", "'", ";"]
    rng = random.Random(seed)
    return {f"fuzz {i}": "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 30))) for i in range(count)}


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    import subprocess
    import sys

    cases = {"expressions": {**EXPRESSIONS, **fuzzed_expressions(200)}, "histories": HISTORIES, "specs": RECONCILER_SPECS,
             "toml": TOML}
    # In a folder of its own: a run chosen by an accepted expression is looked up in
    # the tracking store of the working folder.
    child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(cases), capture_output=True, text=True,
                           timeout=300, cwd=tmp_path_factory.mktemp("hostile"))
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout.splitlines()[-1])


@pytest.mark.parametrize("reader", ["decision", "choropleth"])
@pytest.mark.parametrize("name", list(EXPECTED))
def test_hostile_expressions_are_refused_with_the_evaluators_error(report, reader, name):
    error, message = report[f"{reader} {name}"]
    expected = EXPECTED[name]
    if expected is None:
        # Accepted: the decision ranks the one run (its infinite score finds no best run).
        assert error in (None, "InputTypeError"), message
        return
    if reader == "choropleth":  # other names, other positions
        expected = expected.split(": ", 1)[1]
    assert error == "ValueError" and expected in message, (error, message[-300:])


def test_fuzzed_expressions_are_parsed_or_refused(report):
    outcomes = {error for key, (error, _) in report.items() if key.startswith(("decision fuzz", "choropleth fuzz"))}
    # Accepted: no best run (InputTypeError) or a best run whose model the empty
    # tracking store does not hold (MlflowException).
    assert outcomes <= {None, "ValueError", "InputTypeError", "MlflowException"}, outcomes


@pytest.mark.parametrize("name", list(HISTORIES))
def test_hostile_run_histories_are_read_without_recursion(report, name):
    error, message = report[f"history {name}"]
    # Read to its end: the run is kept or skipped; either way no best run or no run.
    assert error in ("Exception", "InputTypeError"), (error, message[:300])


@pytest.mark.parametrize("name", list(RECONCILER_SPECS))
def test_hostile_reconciler_texts_are_refused(report, name):
    error, message = report[f"spec {name}"]
    assert error == "ValueError" and message.startswith("Unknown reconciler spec "), (error, message[:300])
    assert len(message) < 1000


@pytest.mark.parametrize("name", list(TOML))
def test_hostile_toml_documents_are_refused_by_their_shape(report, name):
    for key in (f"toml {name}", f"toml section {name}"):
        error, message = report[key]
        assert error == "TOMLDecodeError", (error, message[:300])
        assert name in message and ("nested deeper than 100 levels" in message or "more than 100 parts" in message)
