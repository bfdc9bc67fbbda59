"""The diagnostics of one series that test and decompose it: the stationarity report, the
autocorrelation chart, the additive decomposition and the analysis run of them all."""
import importlib

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import pytest
from statsmodels.tsa.stattools import acf

from atlas_series import assert_chart_template, atlas, daily
from vesmira.datavisualization.trendAtlas import trendAtlas

ta = importlib.import_module("vesmira.datavisualization.trendAtlas")


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


# ---- stationarity report ------------------------------------------------------------------------


@pytest.fixture
def tests_giving(monkeypatch):
    """Sets the p-values the two tests return; records the series and options they get."""
    calls = []

    def give(df_p, kpss_p):
        def adfuller(series, **options):
            calls.append(("adfuller", series, options))
            return (-3.2, df_p, 4, 100, {}, 1.0)

        def kpss(series, **options):
            calls.append(("kpss", series, options))
            return (0.1, kpss_p, 7, {})

        monkeypatch.setattr(ta, "adfuller", adfuller)
        monkeypatch.setattr(ta, "kpss", kpss)
        return calls

    return give


@pytest.mark.parametrize(
    "df_p, kpss_p, df_line, kpss_line, verdict",
    [
        (0.01, 0.1, "p-value=0.01, Stazionario: True", "p-value=0.1, Stazionario: True", "True"),
        (0.3, 0.01, "p-value=0.3, Stazionario: False", "p-value=0.01, Stazionario: False", "False"),
        (0.3, 0.1, "p-value=0.3, Stazionario: False", "p-value=0.1, Stazionario: True", "trend stazionario"),
        (0.01, 0.01, "p-value=0.01, Stazionario: True", "p-value=0.01, Stazionario: False",
         "differenza stazionaria"),
        (0.05, 0.05, "p-value=0.05, Stazionario: False", "p-value=0.05, Stazionario: True", "trend stazionario"),
        (0.00001, 1.0, "p-value=1e-05, Stazionario: True", "p-value=1.0, Stazionario: True", "True"),
        (np.float64(2.5e-05), 0.0001, "p-value=2.5e-05, Stazionario: True", "p-value=0.0001, Stazionario: False",
         "differenza stazionaria"),
    ],
)
def test_stationarity_report(tests_giving, df_p, kpss_p, df_line, kpss_line, verdict):
    tests_giving(df_p, kpss_p)
    report = atlas(daily(30)).stationarity()
    assert report == (
        "Dickey-Fuller Test:\nSe p-value > 0.05: NON-stazionario\nSe p-value < 0.05: stazionario\n"
        f"{df_line}\n\n"
        "KPSS Test:\nSe p-value > 0.05: stazionario\nSe p-value < 0.05: NON-stazionario\n"
        f"{kpss_line}\n\n"
        f"Risultato dei test: {verdict}"
    )


def test_stationarity_tests_the_complete_rows_with_the_set_options(tests_giving):
    calls = tests_giving(0.01, 0.1)
    frame = daily(8).assign(note=["x"] * 8)
    frame.loc[1, "note"] = None  # a gap outside the date and target columns
    frame.loc[5, "y"] = np.nan
    kept = frame.copy()
    atlas(frame).stationarity()
    (_, df_series, df_options), (_, kpss_series, kpss_options) = calls
    assert df_options == {"autolag": "AIC"}
    assert kpss_options == {"regression": "ct", "nlags": "auto"}
    for series in (df_series, kpss_series):
        assert series.index.tolist() == [0, 2, 3, 4, 6, 7]
    pd.testing.assert_frame_equal(frame, kept)


def test_stationarity_of_a_real_series_has_eleven_lines():
    report = atlas(daily(120)).stationarity()
    lines = report.split("\n")
    assert len(lines) == 11 and lines[4] == lines[9] == ""
    assert lines[-1] in {"Risultato dei test: " + v
                         for v in ("True", "False", "trend stazionario", "differenza stazionaria")}


def test_stationarity_errors_reach_the_caller():
    with pytest.raises(KeyError):
        atlas(daily(30), target="missing").stationarity()


# ---- autocorrelation chart -----------------------------------------------------------------------


def with_trend(made, trend):
    """The decomposition stands in with a set trend; the calls are counted."""
    calls = []

    def decomposition():
        calls.append(1)
        return trend, None, None

    made.additive_decomposition = decomposition
    return calls


def test_autocorrelation_of_the_series_less_its_trend_by_date():
    dates = pd.date_range("2024-01-01", periods=12)
    trend = pd.Series(np.linspace(10, 21, 12), index=pd.Index(dates, name="ds"), name="trend")
    y = 10 + np.arange(12) + np.tile([3.0, -1.0, -2.0], 4)
    order = [5, 0, 11, 3, 8, 1, 10, 2, 7, 4, 9, 6]  # rows out of date order, plain row numbers
    frame = pd.DataFrame({"ds": dates[order], "y": y[order]})
    frame.loc[3, "y"] = np.nan  # rows 3 and 4 have no value: left out
    frame.loc[4, "ds"] = pd.NaT
    made = atlas(frame)
    calls = with_trend(made, trend.drop(dates[2]))  # a date without trend: left out

    fig = made.autocorrelation(4)
    left_out = {dates[2], dates[3], dates[8]}
    expected = [v - t for d, v, t in zip(dates, y, trend) if d not in left_out]
    assert calls == [1]
    assert fig.layout.title.text == "Autocorrelazione (detrendizzata)"
    [bars_trace] = fig.data
    assert bars_trace.x.tolist() == [1, 2, 3, 4]
    np.testing.assert_allclose(bars_trace.y, acf(np.array(expected), nlags=4)[1:])
    assert (fig.layout.xaxis.title.text, fig.layout.yaxis.title.text) == ("Lag", "Autocorrelazione")
    assert fig.layout.showlegend is False
    assert_chart_template(fig)

    by_date = atlas(frame.dropna().set_index("ds", drop=False))
    with_trend(by_date, trend.drop(dates[2]))
    np.testing.assert_allclose(by_date.autocorrelation(4).data[0].y, bars_trace.y)


@pytest.mark.parametrize(
    "n_lags, bars_drawn",
    [(3, 3), (0, 0), (-1, 0), (-5, 0), (50, 9)],  # 10 values give lags up to 9
)
def test_autocorrelation_without_detrending(n_lags, bars_drawn):
    frame = daily(11)
    frame.loc[4, "y"] = np.nan
    made = atlas(frame)
    calls = with_trend(made, None)
    fig = made.autocorrelation(n_lags, detrend=0)
    assert calls == []
    assert fig.layout.title.text == "Autocorrelazione"
    [bars_trace] = fig.data
    assert list(bars_trace.x) == list(range(1, bars_drawn + 1))
    values = frame["y"].dropna().to_numpy()
    np.testing.assert_allclose(bars_trace.y, acf(values, nlags=max(n_lags, 0))[1:])


@pytest.mark.parametrize("n_lags", [10.0, True, None, "5"])
def test_autocorrelation_lag_count_must_be_an_integer(n_lags):
    made = atlas(daily(10))
    calls = with_trend(made, None)
    with pytest.raises(TypeError, match="n_lags"):
        made.autocorrelation(n_lags)
    with pytest.raises(TypeError, match="n_lags"):
        made.autocorrelation(n_lags=n_lags, detrend=False)
    assert calls == []


def test_autocorrelation_defaults_to_fifty_lags_of_the_detrended_series():
    frame = daily(80)
    made = atlas(frame)
    calls = with_trend(made, pd.Series(0.0, index=frame["ds"]))
    fig = made.autocorrelation()
    assert calls == [1]
    assert fig.data[0].x.tolist() == list(range(1, 51))


def test_autocorrelation_of_an_empty_series_fails():
    frame = pd.DataFrame({"ds": pd.date_range("2024-01-01", periods=3), "y": [np.nan] * 3})
    with pytest.raises(ValueError):
        atlas(frame).autocorrelation(detrend=False)


# ---- additive decomposition ------------------------------------------------------------------------


def test_decomposition_of_a_daily_series():
    frame = daily(35).assign(note="x")
    frame.loc[3, "note"] = None  # a gap outside the date and target columns drops the row
    frame["ds"] = frame["ds"].dt.strftime("%Y-%m-%d")  # dates as text
    kept = frame.copy()
    trend, weekly, chart = atlas(frame).additive_decomposition()

    expected = pd.DatetimeIndex(pd.to_datetime(frame["ds"].drop(3)), name="ds")
    pd.testing.assert_index_equal(trend.index, expected)
    pd.testing.assert_index_equal(weekly.index, expected)
    assert (trend.name, weekly.name) == ("trend", "weekly")
    assert isinstance(chart, go.Figure)
    assert [axis.title.text for axis in (chart.layout.yaxis, chart.layout.yaxis2)] == ["trend", "weekly"]
    assert chart.layout.template.layout.title.font.family != "Rockwell"
    pd.testing.assert_frame_equal(frame, kept)


@pytest.mark.parametrize(
    "frame",
    [daily(20, freq="W"), daily(12, freq="MS"), daily(10)],
    ids=["weekly", "monthly", "ten days"],
)
def test_decomposition_without_a_weekly_component(frame):
    trend, weekly, chart = atlas(frame).additive_decomposition()
    assert weekly is None
    assert trend.index.tolist() == frame["ds"].tolist()
    assert isinstance(chart, go.Figure)


def test_decomposition_of_zone_aware_dates_at_wall_clock_time():
    frame = daily(12).assign(ds=lambda f: f["ds"].dt.tz_localize("Europe/Rome"))
    trend, _, _ = atlas(frame).additive_decomposition()
    assert trend.index.tolist() == pd.date_range("2024-01-01", periods=12).tolist()


def test_decomposition_needs_two_complete_rows():
    frame = daily(3)
    frame.loc[[0, 1], "y"] = np.nan
    with pytest.raises(ValueError):
        atlas(frame).additive_decomposition()


# ---- diagnostic analysis run ---------------------------------------------------------------------

STEPS = [
    "elaborate time series plot and time series mirror plot",
    "distribution plot",
    "elaborate plot for day of week and for mount of year",
    "weekly-seasonal plot",
    "autocorrelation plot",
    "stationarity test",
    "additive decomposition",
]


def step_lines(steps):
    return [line for step in steps for line in ("START " + step, "DONE " + step)]


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(ta, "logger", recording_logger)
    return recording_logger


class Recorded(trendAtlas):
    """Every diagnostic stands in with a marker; `failing` names the ones that raise."""

    failing = ()

    def __init__(self, frame):
        super().__init__(frame, "y", "ds", "Italia", "televisita")
        self.calls = []

    def _step(self, name, result):
        self.calls.append(name)
        if name in self.failing:
            raise RuntimeError(name + " failed")
        return result

    def plotTimeSeries(self):
        return self._step("plotTimeSeries", ("line", "mirror"))

    def distribution_plot(self):
        return self._step("distribution_plot", "histogram")

    def plot_day_month(self):
        return self._step("plot_day_month", ("weekdays", "months"))

    def boxplots_seasons(self):
        return self._step("boxplots_seasons", "boxes")

    def autocorrelation(self, n_lags=50, detrend=True):
        return self._step(("autocorrelation", n_lags, detrend), "acf")

    def stationarity(self):
        return self._step("stationarity", "report")

    def additive_decomposition(self):
        return self._step("additive_decomposition", ("trend", "weekly", "components"))


def test_analysis_run_of_a_daily_series(log):
    made = Recorded(daily(30))
    result = made.analyzingTimeSeries("D")
    assert made.calls == ["plotTimeSeries", "distribution_plot", "plot_day_month", "boxplots_seasons",
                          ("autocorrelation", 9, True), "stationarity", "additive_decomposition"]
    assert list(result) == ["trend", "seasonality", "visualizations"]
    assert (result["trend"], result["seasonality"]) == ("trend", "weekly")
    assert list(result["visualizations"].items()) == [
        ("serie_temporale", ["line", "mirror", "histogram"]),
        ("aggregazioni", ["weekdays", "months", "boxes"]),
        ("autocorrelazione", ["acf"]),
        ("test_stazionarietà", "report"),
        ("decomposizione_additiva", ["components"]),
    ]
    assert log.messages("info") == step_lines(STEPS)
    assert log.messages("error") == []


@pytest.mark.parametrize("level", ["W", "d", "M", "H"])
def test_only_daily_runs_draw_the_profiles(log, level):
    result = Recorded(daily(30)).analyzingTimeSeries(aggregation_level=level)
    assert "aggregazioni" not in result["visualizations"]
    assert log.messages("info") == step_lines(STEPS[:2] + STEPS[4:])


@pytest.mark.parametrize(
    "rows, gaps, lags",
    [(5, 0, None), (6, 0, 1), (8, 0, 1), (9, 0, 2), (9, 2, 1), (7, 3, 0), (6, 4, -1), (1097, 0, 364),
     (1098, 0, 365), (1200, 0, 365)],
)
def test_lag_count_follows_the_complete_rows(rows, gaps, lags):
    frame = daily(rows).assign(note="x")
    frame.loc[: gaps - 1, "note"] = None
    made = Recorded(frame)
    result = made.analyzingTimeSeries("W")
    acf_calls = [c for c in made.calls if isinstance(c, tuple)]
    if lags is None:
        assert acf_calls == [] and "autocorrelazione" not in result["visualizations"]
    else:
        assert acf_calls == [("autocorrelation", lags, True)]


def test_a_failed_stationarity_step_is_left_out(log):
    made = Recorded(daily(10))
    made.failing = ("stationarity",)
    result = made.analyzingTimeSeries("W")
    assert list(result) == ["trend", "seasonality", "visualizations"]
    assert "test_stazionarietà" not in result["visualizations"]
    info = log.messages("info")
    assert "START stationarity test" in info and "DONE stationarity test" not in info
    assert info[-2:] == step_lines(STEPS[-1:])


def test_a_failed_decomposition_gives_the_reduced_result(log):
    made = Recorded(daily(10))
    made.failing = ("additive_decomposition",)
    result = made.analyzingTimeSeries("W")
    assert list(result) == ["visualizations"]
    assert list(result["visualizations"]) == ["serie_temporale", "autocorrelazione", "test_stazionarietà"]
    assert log.messages("info")[-1] == "START additive decomposition"
    assert log.messages("error") == []


def test_a_decomposition_that_is_no_triple_gives_the_reduced_result():
    made = Recorded(daily(10))
    made.additive_decomposition = lambda: ("trend",)
    assert list(made.analyzingTimeSeries("W")) == ["visualizations"]


def test_analysis_run_with_the_real_diagnostics(log):
    frame = daily(45)
    result = atlas(frame).analyzingTimeSeries("D")
    visualizations = result["visualizations"]
    assert list(visualizations) == ["serie_temporale", "aggregazioni", "autocorrelazione", "test_stazionarietà",
                                    "decomposizione_additiva"]
    assert [type(fig) for fig in visualizations["serie_temporale"]] == [go.Figure] * 3
    assert [type(fig) for fig in visualizations["aggregazioni"]] == [go.Figure, go.Figure, matplotlib.figure.Figure]
    [acf_chart] = visualizations["autocorrelazione"]
    assert acf_chart.data[0].x.tolist() == list(range(1, 15))  # 45 // 3 - 1 lags
    assert visualizations["test_stazionarietà"].startswith("Dickey-Fuller Test:\n")
    [components] = visualizations["decomposizione_additiva"]
    assert isinstance(components, go.Figure)
    assert result["trend"].index.tolist() == result["seasonality"].index.tolist() == frame["ds"].tolist()
    assert log.messages("info") == step_lines(STEPS)




@pytest.mark.parametrize(
    "call, named",
    [
        ('atlas.analyzingTimeSeries(None)', "aggregation_level"),
        ('atlas.analyzingTimeSeries()', "aggregation_level"),
        ('trendAtlas(frame, "y", "missing", "Italia", "tv").analyzingTimeSeries("D")', "missing"),
        ('Interrupted(frame, "y", "ds", "Italia", "tv").analyzingTimeSeries("W")', "KeyboardInterrupt"),
    ],
    ids=["none", "missing", "no column", "interrupted"],
)
def test_failed_runs_end_the_process(run_forked, guarded_exit, call, named):
    child = run_forked(f"""
        import pandas as pd
        from vesmira.datavisualization.trendAtlas import trendAtlas

        class Interrupted(trendAtlas):
            def stationarity(self):
                raise KeyboardInterrupt

        frame = pd.DataFrame({{"ds": pd.date_range("2024-01-01", periods=4), "y": [1.0, 2.0, 3.0, 4.0]}})
        atlas = trendAtlas(frame, "y", "ds", "Italia", "tv")
        {call}
        print("still running")
    """)
    guarded_exit(child, "analyzingTimeSeries", named)


def test_after_a_run_warnings_are_ignored(run_child):
    child = run_child("""
        import warnings
        import pandas as pd
        from vesmira.datavisualization.trendAtlas import trendAtlas

        class Quick(trendAtlas):
            def additive_decomposition(self):
                raise RuntimeError("not fitted here")

        frame = pd.DataFrame({"ds": pd.date_range("2024-01-01", periods=4), "y": [1.0, 2.0, 3.0, 4.0]})
        result = Quick(frame, "y", "ds", "Italia", "tv").analyzingTimeSeries("W")
        warnings.warn("a later warning")
        print(list(result))
    """)
    assert child.returncode == 0, child.stderr
    assert "a later warning" not in child.stderr
    assert child.stdout.strip() == "['visualizations']"
