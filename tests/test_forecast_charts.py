import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import plotly.graph_objects as go
import plotly.io as pio
import pytest
from statsmodels.api import ProbPlot

from vesmira.datavisualization import forecastCharts as module
from vesmira.datavisualization.forecastCharts import forecastCharts, obtain_dataset

COLUMNS = ("id_pred", "timestamp", "pred_mean", "pi_lower_95", "pi_upper_95")
TWELVE_IDS = ["Italia", "Italia/Nord", "Italia/Nord/Alto", "Italia/Sud"]


@pytest.fixture(autouse=True)
def close_static_figures():
    plt.close("all")
    yield
    plt.close("all")


@pytest.fixture
def charts():
    return forecastCharts(*COLUMNS, "televisita")


def forecast_table(ids, m=3, start="2024-01-01"):
    """Series blocks of m rows: block b holds means 10*b + 1, 10*b + 2, ..."""
    blocks = []
    for b, node in enumerate(ids):
        mean = 10.0 * b + np.arange(1, m + 1)
        blocks.append(pd.DataFrame({
            "id_pred": node, "timestamp": pd.date_range(start, periods=m, freq="D"),
            "pred_mean": mean, "pi_lower_95": mean - 1, "pi_upper_95": mean + 1}))
    return pd.concat(blocks, ignore_index=True)


def observed_table(ids, values, start="2024-01-01"):
    rows = [(node, day, value) for node in ids
            for day, value in zip(pd.date_range(start, periods=len(values), freq="D"), values)]
    return pd.DataFrame(rows, columns=["unique_id", "ds", "y"])


def ids_of(frames):
    return [frame["id_pred"].iloc[0] for frame in frames]


def template_layout(figure):
    return figure.layout.template.layout


def assert_chart_template(figure):
    layout = template_layout(figure)
    assert (layout.title.font.family, layout.title.font.size, layout.title.font.color) == ("Rockwell", 24, "gray")
    assert layout.title.x == 0 and layout.font.color == "green"


# --- module and constructor ----------------------------------------------------------


def test_module_loads_its_libraries_and_nothing_of_the_package(run_child):
    result = run_child(
        """
        import sys
        from vesmira.datavisualization import forecastCharts as fc
        import matplotlib.pyplot, numpy, pandas, plotly, plotly.express, plotly.graph_objects
        from statsmodels.graphics.gofplots import qqplot
        assert (fc.np, fc.pd, fc.plt, fc.plotly, fc.px, fc.go) == (numpy, pandas, matplotlib.pyplot, plotly,
                                                                   plotly.express, plotly.graph_objects)
        assert fc.qqplot is qqplot
        print(sorted(name for name in sys.modules if name.startswith(("vesmira.", "orbelan"))))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['vesmira.datavisualization', 'vesmira.datavisualization.forecastCharts']"


def test_constructor_stores_the_six_texts_by_position_or_keyword():
    by_position = forecastCharts("a", "b", "c", "d", "e", "f")
    by_keyword = forecastCharts(use_case="f", pi_upper="e", pi_lower="d", pred_mean="c", data="b", id_pred="a")
    for charts in (by_position, by_keyword):
        assert vars(charts) == {"id_pred": "a", "data": "b", "pred_mean": "c", "pi_lower": "d", "pi_upper": "e",
                                "use_case": "f"}


@pytest.mark.parametrize("position, name", list(enumerate(["id_pred", "data", "pred_mean", "pi_lower", "pi_upper",
                                                            "use_case"])))
def test_constructor_names_the_first_argument_that_is_not_text_and_sets_nothing(charts, position, name):
    arguments = list(COLUMNS) + ["televisita"]
    arguments[position] = None
    arguments[-1] = 5 if position < 5 else arguments[-1]  # a later wrong argument is not the one named
    with pytest.raises(TypeError, match=f"'{name}'"):
        charts.__init__(*arguments)
    assert vars(charts) == vars(forecastCharts(*COLUMNS, "televisita"))


# --- hierarchy slice -----------------------------------------------------------------


@pytest.mark.parametrize("copy_on_write", [False, True])
def test_slice_of_the_top_node_and_the_relabelled_caller_frame(copy_on_write):
    with pd.option_context("mode.copy_on_write", copy_on_write):
        table = forecast_table(TWELVE_IDS)
        frames = obtain_dataset(table, "Italia", "id_pred")
        frames[0].loc[0, "pred_mean"] = -1.0  # a copy: the caller's frame keeps its value

    assert ids_of(frames) == ["Italia", "Italia/Nord", "Italia/Sud"]
    assert table.index.tolist() == [0, 1, 2] * 4
    for frame, block in zip(frames[1:], (1, 3)):
        pd.testing.assert_frame_equal(frame, table.iloc[3 * block:3 * block + 3])
        assert frame.index.tolist() == [0, 1, 2]
    assert table["pred_mean"].iloc[0] == 1.0 and frames[0]["pred_mean"].iloc[0] == -1.0
    again = obtain_dataset(table, "Italia", "id_pred")
    assert ids_of(again) == ids_of(frames) and table.index.tolist() == [0, 1, 2] * 4


@pytest.mark.parametrize("node, expected", [
    ("Italia/Nord", ["Italia/Nord", "Italia/Nord/Alto"]),
    ("Italia/Nord/Alto", ["Italia/Nord/Alto"]),
    # The last whole pieces of exactly one path name that node.
    ("Nord", ["Italia/Nord", "Italia/Nord/Alto"]),
    ("Alto", ["Italia/Nord/Alto"]),
    ("Nord/Alto", ["Italia/Nord/Alto"]),
])
def test_slice_of_a_node_is_the_node_and_its_children(node, expected):
    table = forecast_table(TWELVE_IDS)
    assert ids_of(obtain_dataset(table, node, "id_pred")) == expected
    assert table.index.tolist() == [0, 1, 2] * 4


@pytest.mark.parametrize("ids, node, match", [
    # Part of a name, another case or nothing names no node: the error names the closest paths.
    (TWELVE_IDS, "Italia/Nor", r"Node 'Italia/Nor' names no node path of column 'id_pred'; the closest: Italia/Nord"),
    (TWELVE_IDS, "italia", r"names no node path .*the closest: Italia"),
    (TWELVE_IDS, "", r"Node '' names no node path"),
    (TWELVE_IDS, "Lombardia", r"names no node path"),
    # A name that ends several paths names them all.
    (["Italia", "Italia/Nord", "Italia/Sud", "Italia/Nord/Lombardia", "Italia/Sud/Lombardia"], "Lombardia",
     r"Node 'Lombardia' names several node paths of column 'id_pred': Italia/Nord/Lombardia, "
     r"Italia/Sud/Lombardia; give one of them whole\."),
])
def test_slice_refuses_a_name_that_selects_no_node_or_several(ids, node, match):
    table = forecast_table(ids)
    labels = table.index.copy()
    with pytest.raises(ValueError, match=match):
        obtain_dataset(table, node, "id_pred")
    pd.testing.assert_index_equal(table.index, labels)


def test_slice_leaves_out_siblings_whose_name_starts_like_the_node():
    table = forecast_table(["Italia", "Italia/Nord", "Italia/Nordest", "Italia/Nord/Alto", "Italia/Nordest/Friuli"])
    assert ids_of(obtain_dataset(table, "Italia/Nord", "id_pred")) == ["Italia/Nord", "Italia/Nord/Alto"]


@pytest.mark.parametrize("convert", [
    lambda t: t.astype({"id_pred": "category"}),
    lambda t: t.astype({"id_pred": "string[pyarrow]"}),
    lambda t: t.iloc[::-1].iloc[::-1],
], ids=["categorical", "arrow", "view"])
def test_slice_takes_every_kind_of_id_column(convert):
    table = convert(forecast_table(TWELVE_IDS))
    assert ids_of(obtain_dataset(table, "Italia/Nord", "id_pred")) == ["Italia/Nord", "Italia/Nord/Alto"]


@pytest.mark.parametrize("table, arguments, error, match", [
    (forecast_table(TWELVE_IDS), ("Italia", "unique_id"), KeyError, "unique_id"),
    (forecast_table(TWELVE_IDS).iloc[:0], ("Italia", "id_pred"), ZeroDivisionError, "id_pred"),
    (forecast_table(["Italia", "Italia/Nord", "Italia/Sud"], m=4).iloc[:10], ("Italia", "id_pred"), ValueError,
     "Length mismatch"),
    (forecast_table(TWELVE_IDS), (None, "id_pred"), TypeError, "'gerarchia'"),
    (forecast_table(TWELVE_IDS), ("Italia", 0), TypeError, "'id_pred'"),
    (forecast_table(TWELVE_IDS).assign(id_pred=[1, 1, 1, 2, 2, 2] * 2), ("Italia", "id_pred"), TypeError,
     "node paths"),
    (forecast_table(TWELVE_IDS).set_axis(list(COLUMNS[:4]) + ["id_pred"], axis=1), ("Italia", "id_pred"),
     ValueError, "more than once"),
])
def test_slice_errors_keep_the_caller_index(table, arguments, error, match):
    labels = table.index.copy()
    with pytest.raises(error, match=match):
        obtain_dataset(table, *arguments)
    pd.testing.assert_index_equal(table.index, labels)


# --- hierarchy charts ----------------------------------------------------------------


def assert_hierarchy_layout(figure, title, legend):
    layout = figure.layout
    assert layout.template == pio.templates["plotly_white"]
    assert (layout.title.text, layout.yaxis.title.text) == (title, "numero televisita")
    assert (layout.title.font.family, layout.title.font.size, layout.title.font.color) == ("Rockwell", 24, "gray")
    assert layout.font.color == "green"
    assert (layout.title.x, layout.width, layout.height, layout.xaxis.title.text) == (None, None, None, None)
    assert (layout.legend.yanchor, layout.legend.y, layout.legend.xanchor, layout.legend.x) == legend


def test_hierarchical_chart_draws_one_uncoloured_line_per_slice_frame(charts):
    table = forecast_table(TWELVE_IDS)
    figure = charts.plot_hierarchical(table, "Italia")

    assert isinstance(figure, go.Figure)
    assert_hierarchy_layout(figure, "Predizione gerarchia televisita", ("bottom", 0, "left", -0.5))
    assert [(t.type, t.name, t.mode, t.showlegend) for t in figure.data] == [
        ("scatter", node, "lines", True) for node in ("Italia", "Italia/Nord", "Italia/Sud")]
    assert all(t.line.color is None and t.marker.color is None for t in figure.data)
    assert figure.data[2].y.tolist() == [31.0, 32.0, 33.0]
    assert list(figure.data[2].x) == list(pd.date_range("2024-01-01", periods=3))
    assert table.index.tolist() == [0, 1, 2] * 4


def test_hierarchical_chart_of_a_leaf(charts):
    assert [t.name for t in charts.plot_hierarchical(forecast_table(TWELVE_IDS), "Italia/Sud").data] == ["Italia/Sud"]


def test_sum_chart_adds_the_children_row_by_row_at_the_parent_dates(charts):
    table = forecast_table(TWELVE_IDS)
    table.loc[3:5, "timestamp"] = pd.date_range("2030-05-01", periods=3)[::-1]  # a child on other dates
    figure = charts.plot_sum_hierarchy(table, "Italia")

    assert_hierarchy_layout(figure, "Predizione gerarchia aggregata televisita", ("top", 0.99, "left", 0.01))
    node, total = figure.data
    assert [(t.type, t.name, t.mode, t.marker.color, t.showlegend) for t in figure.data] == [
        ("scatter", "Predizione Italia", "lines", "green", True),
        ("scatter", "Somma predizioni Italia", "lines", "blue", True)]
    assert node.y.tolist() == [1.0, 2.0, 3.0]
    assert total.y.tolist() == [11 + 31, 12 + 32, 13 + 33]  # Italia/Nord and Italia/Sud
    assert list(total.x) == list(node.x) == list(pd.date_range("2024-01-01", periods=3))


def test_sum_chart_of_one_child_a_missing_forecast_and_the_first_frame_as_node(charts):
    one_child = charts.plot_sum_hierarchy(forecast_table(TWELVE_IDS), "Italia/Nord")
    assert one_child.data[1].y.tolist() == [21.0, 22.0, 23.0]

    table = forecast_table(TWELVE_IDS)
    table.loc[4, "pred_mean"] = np.nan
    total = charts.plot_sum_hierarchy(table, "Italia").data[1].y
    assert total[0] == 42 and np.isnan(total[1])  # an unknown child leaves its row's sum unknown

    child_first = forecast_table(["Italia/Nord", "Italia", "Italia/Sud"])
    figure = charts.plot_sum_hierarchy(child_first, "Italia")
    assert figure.data[0].name == "Predizione Italia/Nord"
    assert figure.data[1].y.tolist() == [11 + 21, 12 + 22, 13 + 23]


def test_sum_chart_needs_a_node_with_children(charts):
    with pytest.raises(ValueError):
        charts.plot_sum_hierarchy(forecast_table(TWELVE_IDS), "Italia/Sud")


@pytest.mark.parametrize("method", ["plot_hierarchical", "plot_sum_hierarchy"])
def test_hierarchy_charts_find_a_node_by_its_last_name_and_refuse_an_unknown_one(charts, method):
    by_name = getattr(charts, method)(forecast_table(TWELVE_IDS), "Nord")
    by_path = getattr(charts, method)(forecast_table(TWELVE_IDS), "Italia/Nord")
    assert [t.name for t in by_name.data] == [t.name for t in by_path.data] and by_name.data
    with pytest.raises(ValueError, match="names no node path .*closest"):
        getattr(charts, method)(forecast_table(TWELVE_IDS), "Francia")


@pytest.mark.parametrize("method", ["plot_hierarchical", "plot_sum_hierarchy"])
def test_hierarchy_charts_refuse_a_node_that_is_not_text(charts, method):
    with pytest.raises(TypeError, match="'gerarchia'"):
        getattr(charts, method)(forecast_table(TWELVE_IDS), None)


def test_hierarchy_charts_find_the_slice_through_the_module(charts, monkeypatch):
    calls = []
    monkeypatch.setattr(module, "obtain_dataset", lambda *args: calls.append(args) or [])
    table = forecast_table(TWELVE_IDS)
    charts.plot_hierarchical(table, "Italia")
    assert calls == [(table, "Italia", "id_pred")]


# --- per-series forecast charts ------------------------------------------------------


def test_forecast_chart_with_band_marker_and_observed_values(charts):
    forecast = forecast_table(["Italia", "Italia/Nord"])
    observed = observed_table(["Italia/Nord", "Italia"], [5.0, 6.0, 7.0, 8.0], start="2023-12-31")
    before = (forecast.copy(), observed.copy())
    [figure] = charts.plot_pred(forecast, "Italia/Nord", observed, "unique_id", "ds", "y",
                                confidence_interval=True, vertical_line="2024-01-02")

    assert [(t.type, t.name, t.mode, t.showlegend, t.fill) for t in figure.data] == [
        ("scatter", "predict value", "lines", True, None),
        ("scatter", None, "lines", False, None),
        ("scatter", "95% confidence interval", "lines", True, "tonexty"),
        ("scatter", "past value (true)", "lines", True, None)]
    forecast_line, lower, upper, past = figure.data
    assert forecast_line.line.color == "green" and past.marker.color == "blue"
    assert lower.line.color == upper.line.color == "rgba(0,0,0,0)"
    assert upper.fillcolor == "rgba(124, 252, 0, 0.2)"
    assert (forecast_line.y.tolist(), lower.y.tolist(), upper.y.tolist()) == (
        [11.0, 12.0, 13.0], [10.0, 11.0, 12.0], [12.0, 13.0, 14.0])
    # Observed values are matched by id alone: the day before the forecast is drawn too.
    assert past.y.tolist() == [5.0, 6.0, 7.0, 8.0] and past.x[0] == pd.Timestamp("2023-12-31")

    layout = figure.layout
    assert layout.title.text == "Predizione televisita - Italia/Nord"
    assert (layout.xaxis.title.text, layout.yaxis.title.text) == ("", "numero televisita")
    assert (layout.width, layout.height) == (800, 500)
    assert (layout.legend.yanchor, layout.legend.y, layout.legend.xanchor, layout.legend.x) == ("top", 0.99, "left",
                                                                                                0.01)
    assert_chart_template(figure)
    [marker] = layout.shapes
    assert (marker.type, marker.x0, marker.x1, marker.line.color, marker.line.dash) == (
        "line", "2024-01-02", "2024-01-02", "red", "dash")
    pd.testing.assert_frame_equal(forecast, before[0])
    pd.testing.assert_frame_equal(observed, before[1])


def test_forecast_charts_of_every_series_in_order_of_appearance(charts):
    forecast = forecast_table(["Italia/Sud", "Italia", "Italia/Nord"]).iloc[[0, 3, 1, 6, 4, 2, 5, 7, 8]]
    for chosen in (None, ""):
        figures = charts.plot_pred(forecast, chosen)
        assert [f.layout.title.text.split(" - ")[1] for f in figures] == ["Italia/Sud", "Italia", "Italia/Nord"]
        assert figures[1].data[0].y.tolist() == [11.0, 12.0, 13.0]
    assert charts.plot_pred(forecast.iloc[:0]) == []


def test_forecast_chart_of_an_id_not_in_the_table_has_an_empty_line(charts):
    [figure] = charts.plot_pred(forecast_table(TWELVE_IDS), "Francia")
    assert figure.layout.title.text == "Predizione televisita - Francia"
    assert [(t.name, len(t.y)) for t in figure.data] == [("predict value", 0)]


@pytest.mark.parametrize("band, line, traces, shapes", [
    (False, None, ["predict value"], 0),
    (0, "", ["predict value"], 0),
    (None, "2024-01-02", ["predict value"], 1),
    (1, None, ["predict value", None, "95% confidence interval"], 0),
    ("yes", None, ["predict value", None, "95% confidence interval"], 0),
])
def test_forecast_chart_band_by_truth_and_marker_by_text(charts, band, line, traces, shapes):
    [figure] = charts.plot_pred(forecast_table(TWELVE_IDS), "Italia", confidence_interval=band,
                                vertical_line=line)
    assert [t.name for t in figure.data] == traces and figure.data[0].showlegend
    assert len(figure.layout.shapes) == shapes


@pytest.mark.parametrize("convert", [
    lambda t: t.astype({"id_pred": "category"}),
    lambda t: t.astype({"id_pred": "string[pyarrow]"}),
    lambda t: t.set_axis([7] * len(t)),
], ids=["categorical", "arrow", "repeated-labels"])
def test_forecast_rows_of_every_kind_of_id_column(charts, convert):
    table = convert(forecast_table(TWELVE_IDS))
    figures = charts.plot_pred(table)
    assert [f.data[0].y.tolist()[0] for f in figures] == [1.0, 11.0, 21.0, 31.0]


@pytest.mark.parametrize("name", ["id_pred", "id_pred_real", "data_real", "target", "vertical_line"])
def test_forecast_chart_refuses_a_non_text_argument(charts, name):
    with pytest.raises(TypeError, match=f"'{name}'"):
        charts.plot_pred(forecast_table(TWELVE_IDS), **{name: 1})


def test_forecast_chart_needs_the_observed_column_names(charts):
    observed = observed_table(["Italia"], [1.0])
    with pytest.raises(KeyError):
        charts.plot_pred(forecast_table(TWELVE_IDS), "Italia", observed, data_real="ds", target="y")
    with pytest.raises(KeyError, match="value"):
        charts.plot_pred(forecast_table(TWELVE_IDS), "Italia", observed, "unique_id", "ds", "value")


# --- residual charts -----------------------------------------------------------------


def residual_tables():
    """Forecasts 1, 2, 3 and 11, 12, 13; actual values paired by label, Italia/Nord missing one."""
    forecast = forecast_table(["Italia", "Italia/Nord"])
    observed = observed_table(["Italia"], [0.0, 4.0, 3.5])
    observed = pd.concat([observed, observed_table(["Italia/Nord"], [10.0, 10.0]).set_axis([3, 5])])
    return forecast, observed


def test_residual_histograms_per_series(charts):
    forecast, observed = residual_tables()
    figures = charts.dist_residuals(forecast, observed, "unique_id", "y")

    assert len(figures) == 2
    for figure in figures:
        assert [t.type for t in figure.data] == ["histogram"]
        layout = figure.layout
        assert (layout.title.text, layout.xaxis.title.text, layout.showlegend) == ("Distribuzione residui",
                                                                                   "residual", False)
        assert (layout.width, layout.height) == (800, 500)
        assert_chart_template(figure)
    # Forecast minus actual, paired by row label: label 4 has no actual value.
    assert figures[0].data[0].x.tolist() == [1.0, -2.0, -0.5]
    assert np.array_equal(figures[1].data[0].x, [1.0, np.nan, 3.0], equal_nan=True)
    assert len(charts.dist_residuals(forecast, observed, "unique_id", "y", "")) == 2
    [one] = charts.dist_residuals(forecast, observed, "unique_id", "y", "Italia/Nord")
    assert one.data[0].x.tolist()[0] == 1.0


def test_residuals_pair_rows_by_label_not_by_date(charts):
    forecast = forecast_table(["Italia"])
    observed = observed_table(["Italia"], [0.0, 0.0, 0.0], start="2030-01-01").set_axis([2, 1, 9])
    [figure] = charts.dist_residuals(forecast, observed, "unique_id", "y")
    assert np.array_equal(figure.data[0].x, [np.nan, 2.0, 3.0, np.nan], equal_nan=True)
    [absent] = charts.dist_residuals(forecast, observed.iloc[:0], "unique_id", "y")
    assert np.isnan(absent.data[0].x).all()


def test_quantile_quantile_chart(charts):
    forecast, observed = residual_tables()
    figure = charts.plot_residuals(forecast, observed, "unique_id", "y", "Italia")

    assert [(t.type, t.mode, t.name) for t in figure.data] == [("scatter", "markers", None),
                                                                ("scatter", "lines", None)]
    points, reference = figure.data
    assert points.marker.color == "#19d3f3" and reference.line.color == "#636efa"
    residuals = pd.Series([-1.0, 2.0, 0.5])  # actual minus forecast
    assert points.y.tolist() == [-1.0, 0.5, 2.0]
    assert points.x == pytest.approx(ProbPlot(residuals, scale=residuals.std()).theoretical_quantiles)
    assert len(reference.x) == 2 and reference.x.tolist() == reference.y.tolist()
    layout = figure.layout
    assert (layout.title.text, layout.xaxis.title.text, layout.xaxis.zeroline, layout.yaxis.title.text) == (
        "Quantile-Quantile Plot", "Theoritical Quantities", False, "Sample Quantities")
    assert (layout.showlegend, layout.width, layout.height) == (False, 800, 700)
    assert_chart_template(figure)


def test_quantile_quantile_chart_draws_on_an_open_figure_of_its_own(charts):
    forecast, observed = residual_tables()
    callers = plt.figure()
    callers.add_subplot().plot([0, 1], [0, 1])

    first = charts.plot_residuals(forecast, observed, "unique_id", "y", "Italia")
    second = charts.plot_residuals(forecast, observed, "unique_id", "y", "Italia/Nord")

    assert len(callers.axes[0].lines) == 1
    assert len(plt.get_fignums()) == 3  # the caller's and one per call, left open
    for number, chart in zip(plt.get_fignums()[1:], (first, second)):
        static = plt.figure(number)
        assert tuple(static.get_size_inches()) == tuple(plt.rcParams["figure.figsize"])
        [axes] = static.axes
        assert [line.get_ydata().tolist() for line in axes.lines][0] == chart.data[0].y.tolist()
        assert len(axes.lines) == 2
    # Italia/Nord has no actual value at label 4: its two residuals are the points.
    assert second.data[0].y.tolist() == [-3.0, -1.0]


def test_quantile_quantile_chart_edge_series(charts):
    forecast, observed = residual_tables()
    absent = charts.plot_residuals(forecast, observed, "unique_id", "y", "Francia")
    assert len(absent.data[0].x) == 0 and len(absent.data[1].x) == 2
    single = charts.plot_residuals(forecast, observed.iloc[:1], "unique_id", "y", "Italia")
    assert single.data[0].y.tolist() == [-1.0] and np.isnan(single.data[0].x).all()  # no sample deviation
    with pytest.raises(ValueError, match="id_pred"):
        charts.plot_residuals(forecast, observed, "unique_id", "y")


@pytest.mark.parametrize("method", ["dist_residuals", "plot_residuals"])
def test_residual_charts_check_their_arguments(charts, method):
    forecast, observed = residual_tables()
    chart = getattr(charts, method)
    for arguments, name in [((1, "y", "Italia"), "id_pred_real"), (("unique_id", None, "Italia"), "target"),
                            (("unique_id", "y", 2), "id_pred")]:
        with pytest.raises(TypeError, match=f"'{name}'"):
            chart(forecast, observed, *arguments)
    repeated = pd.concat([observed, observed.iloc[:1]])
    with pytest.raises(ValueError, match="Repeated row labels in the actual rows of Italia"):
        chart(forecast, repeated, "unique_id", "y", "Italia")
    with pytest.raises(KeyError, match="value"):
        chart(forecast, observed, "unique_id", "value", "Italia")
