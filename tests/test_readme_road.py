"""The README's road ("Your own bookings") runs as it stands, on a small booking table and
a small grid, with its tracking store in a temporary folder."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
# Runs a whole training and forecast in a child: left out of `make test-quick`.
pytestmark = pytest.mark.slow
# Two regions with one province and one health authority each: seven series.
UNITS = [("030", "Milano", "ATS Milano"), ("120", "Roma", "ASL Roma 1")]
SMALL = {
    "validation_obs = 60": "validation_obs = 20",
    "test_obs = 30": "test_obs = 10",
    "num_forecast_periods = 30": "num_forecast_periods = 7",
    'changepoint_prior_scale = { min = 0.01, max = 0.5, count = 3, scale = "log" }': "",
    'seasonality_mode = ["additive", "multiplicative"]': 'seasonality_mode = ["additive"]',
}


def readme_road():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## Your own bookings\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def small_bookings(days=100):
    rng = np.random.default_rng(11)
    rows = []
    for day in pd.date_range("2024-09-01", periods=days):
        for region, province, unit in UNITS:
            for _ in range(rng.poisson(6 if day.dayofweek < 5 else 2)):
                rows.append((day + pd.Timedelta(hours=int(rng.integers(8, 18))), "Italia", region, province, unit))
    table = pd.DataFrame(rows, columns=["data_prenotazione", "paese", "regione", "provincia", "asl"])
    return table.assign(id_prenotazione=[f"TV{i:06d}" for i in range(len(table))])


def test_the_readme_road_runs_as_it_stands(tmp_path):
    shutil.copytree(ROOT / "examples" / "config", tmp_path / "config")
    config = tmp_path / "config" / "config.toml"
    text = config.read_text()
    for full, small in SMALL.items():
        assert full in text
        text = text.replace(full, small)
    config.write_text(text)
    small_bookings().to_parquet(tmp_path / "bookings.parquet")
    (tmp_path / "road.py").write_text(readme_road())

    run = subprocess.run([sys.executable, "road.py"], cwd=tmp_path, capture_output=True, text=True, timeout=600,
                         env={**os.environ, "MLFLOW_TRACKING_URI": (tmp_path / "mlruns").as_uri()})

    assert run.returncode == 0, run.stderr[-3000:]
    assert "reconciled" in run.stdout
    page = (tmp_path / "forecast_Italia.html").read_text(encoding="utf-8")
    for series in ("Italia", "Italia\\u002fLombardia", "Italia\\u002fLazio"):  # "/" as the page escapes it
        assert f'"name":"{series}"' in page
