"""Every chart page the demo writes, rendered to PNG by headless Chromium with no network:
no script error, and something drawn. The choropleth shows its regions coloured by value."""
import concurrent.futures
import importlib
import pathlib

import numpy as np
import pandas as pd
import pytest
import tomli
from PIL import Image

from browser import chromium, render
from test_forecast_charts_example import tables

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
# Runs Chromium: left out of `make test-quick`.
pytestmark = pytest.mark.slow


@pytest.fixture(scope="module")
def demo_pages(tmp_path_factory):
    chromium()
    out = tmp_path_factory.mktemp("demo_charts")
    with pytest.MonkeyPatch.context() as patch:
        patch.syspath_prepend(str(EXAMPLES))
        generator, exploration, diagnostics, forecast_charts = (
            importlib.import_module(name) for name in ("generate_bookings", "exploration", "diagnostics",
                                                       "forecast_charts"))
        config = tomli.loads((EXAMPLES / "config" / "config.toml").read_text())
        pages = [p for p in exploration.write_exploration_charts(
            generator.bookings("televisita"), out / "exploration", config, out) if p.suffix == ".html"]
        # Noisy values: on exactly periodic ones Prophet's optimizer takes seconds to give up.
        dates = pd.date_range("2024-01-01", periods=40)
        noise = np.random.default_rng(5).normal(0, 2, 40)
        series = pd.DataFrame({"unique_id": "Italia", "ds": dates,
                               "y": (30 + 6 * np.sin(2 * np.pi * dates.dayofweek / 7) + noise).round()})
        pages.append(diagnostics.write_diagnostics(series, out / "diagnostics", "televisita")[0])
        forecast, observed = tables()
        forecast["pred_mean"] += np.random.default_rng(2).normal(0, 1, len(forecast))  # residuals that vary
        pages += forecast_charts.write_forecast_charts(forecast, observed, out / "forecasts", "televisita")
    return pages


def rendered(page):
    tall = page.name == "diagnostics.html"
    png = page.with_suffix(".png")
    return png, render(page, png, *((1300, 5200) if tall else (1000, 800)))


def test_every_demo_chart_renders_offline_without_script_errors(demo_pages):
    assert [p.name for p in demo_pages] == [
        "sunburst_regione_provincia.html", "choropleth_regioni.html", "dtw_distance_matrix_regioni.html",
        "diagnostics.html", "hierarchy_Italia.html", "hierarchy_sum_Italia.html", "forecast_Italia_Nord_Milano.html",
        "residuals_Italia_Nord_Milano.html", "residuals_qq_Italia_Nord_Milano.html"]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = dict(zip(demo_pages, pool.map(rendered, demo_pages)))

    for page, (png, errors) in results.items():
        assert errors == [], page.name
        pixels = np.asarray(Image.open(png).convert("RGB")).reshape(-1, 3)
        drawn = (pixels < 235).any(axis=1).mean()
        assert drawn > 0.003, f"{page.name}: nothing drawn"

    # The map: regions without bookings grey, the busiest red, others blue to purple.
    png, _ = results[demo_pages[1]]
    pixels = np.asarray(Image.open(png).convert("RGB")).reshape(-1, 3).astype(int)
    r, g, b = pixels.T
    counts = {"grey": ((r == 128) & (g == 128) & (b == 128)).sum(),
              "red": ((r > 200) & (g < 60) & (b < 60)).sum(),
              "blue": ((b > 150) & (r < 150) & (g < 60)).sum()}
    assert all(n > 200 for n in counts.values()), counts
