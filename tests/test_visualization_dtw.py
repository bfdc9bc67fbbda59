import math

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from dtaidistance import dtw  # noqa: E402

from vesmira.datavisualization import visualization as vz  # noqa: E402
from vesmira.datavisualization.visualization import DataVisualization  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def viz(monkeypatch, recording_logger):
    monkeypatch.setattr(vz, "logger", recording_logger)
    return DataVisualization("televisita", pd.DataFrame({"id_prenotazione": [1]}))


def counts_table(series, start="2024-01-01"):
    """One row per region and week: {region: counts}."""
    rows = [(region, pd.Timestamp(start) + pd.Timedelta(weeks=i), value)
            for region, values in series.items() for i, value in enumerate(values)]
    return pd.DataFrame(rows, columns=["regione", "data", "volumes"])


def scaled(values):
    values = np.asarray(values, dtype=float)
    return values / values.max()


def test_compiled_dtaidistance_with_openmp_is_loaded():
    from dtaidistance import dtw_cc, dtw_cc_omp

    assert dtw.dtw_cc is dtw_cc and dtw.dtw_cc_omp is dtw_cc_omp
    assert dtw_cc_omp.is_openmp_supported()


# --- one pair --------------------------------------------------------------------------

def test_pair_distance_is_the_scaled_dtw_divided_by_the_root_of_the_lengths(viz):
    x, y = [3, 1, 4, 1], [1, 5, 9, 2, 6, 5, 3, 5, 8]
    df = counts_table({"Lazio": x, "Sicilia": y})
    figure, distance = viz.DTW(df, "regione", "data", "Lazio", "Sicilia")
    assert distance == pytest.approx(dtw.distance(scaled(x), scaled(y)) / 6, rel=1e-12)

    upper, lower = figure.axes[:2]
    assert tuple(figure.get_size_inches()) == (20, 9)
    assert upper.get_title(loc="left") == "Dynamic Time Warping, regione (Lazio-Sicilia)"
    assert lower.get_xlabel() == "time" and upper.get_xlabel() == ""
    assert upper.get_ylabel() == lower.get_ylabel() == "volumes"
    assert upper.lines[0].get_ydata().tolist() == scaled(x).tolist()
    assert plt.fignum_exists(figure.number)


@pytest.mark.parametrize("val2", ["Lazio", "Sicilia"])
def test_same_shape_is_at_distance_zero(viz, val2):
    # The same modality twice, or one always three times the other.
    df = counts_table({"Lazio": [1, 2, 5, 2], "Sicilia": [3, 6, 15, 6]})
    figure, distance = viz.DTW(df, "regione", "data", "Lazio", val2)
    assert distance == 0
    assert figure.axes[0].lines[0].get_ydata().tolist() == figure.axes[1].lines[0].get_ydata().tolist()


def test_pair_series_follow_the_dates_and_leave_the_frame_as_it_is(viz):
    df = counts_table({"Lazio": [1, 2, 8], "Sicilia": [5]}).iloc[[2, 3, 0, 1]]
    before = df.copy()
    figure, distance = viz.DTW(df, "regione", "data", "Lazio", "Sicilia")
    assert figure.axes[0].lines[0].get_ydata().tolist() == [0.125, 0.25, 1.0]
    assert figure.axes[1].lines[0].get_ydata().tolist() == [1.0]
    assert distance == pytest.approx(dtw.distance(scaled([1, 2, 8]), np.array([1.0])) / math.sqrt(3))
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("val2", ["Molise", "lazio"])
def test_pair_with_a_modality_without_rows_fails(viz, val2):
    with pytest.raises(ValueError, match="zero-size array"):
        viz.DTW(counts_table({"Lazio": [1, 2]}), "regione", "data", "Lazio", val2)


def test_pair_argument_types_and_columns(viz):
    df = counts_table({"Lazio": [1, 2]})
    with pytest.raises(TypeError, match="val2"):
        viz.DTW(df, "regione", "data", "Lazio", None)
    with pytest.raises(KeyError):
        viz.DTW(df, "regione", "giorno", "Lazio", "Lazio")


# --- counts tables with regions without bookings ------------------------------------------

def test_dtw_methods_leave_out_the_regions_without_bookings(viz):
    bookings = pd.DataFrame({
        "regione": ["Lazio", "Lazio", "Sicilia", "Lazio", "Sicilia"],
        "data": pd.to_datetime(["2024-01-01", "2024-01-09", "2024-01-10", "2024-01-20", "2024-01-22"]),
        "id_prenotazione": range(5),
    })
    counts = DataVisualization("televisita", bookings).conteggi("regione", "data", freq="W")
    assert counts["data"].eq("null").sum() == 19  # the date column of the regions without bookings

    _, distance = viz.DTW(counts, "regione", "data", "Lazio", "Sicilia")
    _, matrix, series = viz.DTW_distance_matrix(counts, "regione", "data")
    assert [modality for _, modality in series] == ["Lazio", "Sicilia"]
    assert series[0][0].tolist() == [1.0, 1.0, 1.0] and series[1][0].tolist() == [1.0, 1.0]
    assert matrix[0, 1] == pytest.approx(distance, rel=1e-12)


# --- distance matrix and dendrogram ---------------------------------------------------

def test_distance_matrix_of_every_pair(viz):
    values = {"Veneto": [2, 9, 4, 4, 1], "Lazio": [3, 1, 4, 1], "Sicilia": [1, 5, 9, 2, 6, 5, 3, 5, 8]}
    # Veneto's series starts later than the others, so it comes last.
    df = pd.concat([counts_table({"Veneto": values["Veneto"]}, start="2024-01-08"),
                    counts_table({"Sicilia": values["Sicilia"]}, start="2024-01-02"),
                    counts_table({"Lazio": values["Lazio"]}, start="2024-01-01")])
    figure, matrix, series = viz.DTW_distance_matrix(df, "regione", "data")

    names = [modality for _, modality in series]
    assert names == ["Lazio", "Sicilia", "Veneto"]
    for (got, name) in series:
        assert got.dtype == np.float64 and got.tolist() == [float(v) for v in values[name]]
    assert matrix.shape == (3, 3) and (np.diag(matrix) == 0).all() and (matrix == matrix.T).all()
    for i, a in enumerate(names):
        for j, b in enumerate(names):
            if i != j:
                _, pair = viz.DTW(df, "regione", "data", a, b)
                assert matrix[i, j] == pytest.approx(pair, rel=1e-12)
    assert matrix[0, 1] == pytest.approx(dtw.distance(scaled(values["Lazio"]), scaled(values["Sicilia"])) / 6)

    layout = figure.layout
    assert figure.data[0].type == "heatmap" and figure.data[0].texttemplate == "%{z:.3f}"  # three decimals, not nine digits
    assert np.array_equal(np.asarray(figure.data[0].z), matrix)
    template = layout.template.layout
    assert template.title.text == "Distance matrix (regione)"
    assert (template.title.font.family, template.title.font.size, template.title.font.color) == ("Rockwell", 24, "grey")
    assert (template.font.color, template.width, template.height) == ("green", 800, 700)
    for axis in (layout.xaxis, layout.yaxis):
        assert axis.tickmode == "array" and list(axis.tickvals) == [0, 1, 2] and list(axis.ticktext) == names
        assert (axis.tickfont.family, axis.tickfont.color, axis.tickfont.size) == ("Rockwell", "green", 10)
    assert layout.yaxis.tickangle == -45 and layout.xaxis.tickangle is None


def test_dendrogram_of_the_matrix_names_its_leaves(viz):
    df = counts_table({"Lazio": [1, 2, 3, 2], "Sicilia": [1, 2, 3, 3], "Veneto": [5, 1, 1, 1]})
    _, matrix, series = viz.DTW_distance_matrix(df, "regione", "data")
    figure = viz.plot_distance_matrix(matrix, series)
    axes = figure.axes[0]
    assert tuple(figure.get_size_inches()) == (10, 6)
    assert axes.get_title() == "DTW distance - dendrogramm"
    assert sorted(label.get_text() for label in axes.get_yticklabels()) == ["Lazio", "Sicilia", "Veneto"]
    assert not any(tick.tick1line.get_visible() or tick.tick2line.get_visible() or tick.label1.get_visible()
                   for tick in axes.xaxis.get_major_ticks())
    assert not any(spine.get_visible() for spine in axes.spines.values())
    assert plt.fignum_exists(figure.number)


def test_one_modality_gives_a_one_cell_matrix_that_cannot_be_clustered(viz):
    figure, matrix, series = viz.DTW_distance_matrix(counts_table({"Lazio": [2, 4]}), "regione", "data")
    assert matrix.tolist() == [[0.0]] and series[0][1] == "Lazio"
    assert np.asarray(figure.data[0].z).shape == (1, 1)
    with pytest.raises(ValueError):
        viz.plot_distance_matrix(matrix, series)


def test_distance_matrix_failures(viz):
    df = counts_table({"Lazio": [1, 2], "Sicilia": [2, 1]})
    _, matrix, series = viz.DTW_distance_matrix(df, "regione", "data")
    with pytest.raises(TypeError, match="lista"):
        viz.plot_distance_matrix(matrix, tuple(series))
    with pytest.raises(ValueError):
        viz.plot_distance_matrix(matrix + np.eye(2), series)  # not zero on the diagonal
    with pytest.raises(TypeError, match="column"):
        viz.DTW_distance_matrix(df, None, "data")
    gap = df.astype({"regione": object})
    gap.loc[0, "regione"] = None
    with pytest.raises(ValueError, match="zero-size array"):
        viz.DTW_distance_matrix(gap, "regione", "data")
