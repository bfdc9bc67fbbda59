import math

import geopandas as gpd
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
import plotly.io as pio  # noqa: E402
from shapely.geometry import box  # noqa: E402

from vesmira.datavisualization import visualization as vz  # noqa: E402
from vesmira.datavisualization.visualization import DataVisualization  # noqa: E402
from vesmira.storehouse.storehouse import Storehouse  # noqa: E402
from vesmira.utility.constants import code_to_region_name  # noqa: E402

REGIONS = list(code_to_region_name.values())
# Bookings of every region but Molise.
BOOKED = {name: 1 + i % 4 for i, name in enumerate(REGIONS) if name != "Molise"}


@pytest.fixture(autouse=True)
def quiet(monkeypatch, recording_logger):
    monkeypatch.setattr(vz, "logger", recording_logger)
    yield
    plt.close("all")


@pytest.fixture
def bookings():
    regions = [name for name, count in BOOKED.items() for _ in range(count)]
    return pd.DataFrame({"id_prenotazione": range(len(regions)), "regione": regions,
                         "tipo": ["visita", "controllo"] * (len(regions) // 2) + ["visita"] * (len(regions) % 2)})


@pytest.fixture
def viz(bookings):
    return DataVisualization("teleconsulto", bookings)


@pytest.fixture(scope="module")
def regions(tmp_path_factory):
    """The 21 regions as squares on a grid, written and read back as GeoParquet through the data store."""
    folder = tmp_path_factory.mktemp("data")
    (folder / "input").mkdir()
    shapes = [box(7 + (i % 5) * 1.2, 37 + (i // 5) * 1.2, 8 + (i % 5) * 1.2, 38 + (i // 5) * 1.2)
              for i in range(len(REGIONS))]
    table = gpd.GeoDataFrame({"nome": REGIONS, "popolazione": [1000.0 * (i + 1) for i in range(len(REGIONS))]},
                             geometry=shapes, crs="EPSG:4326")
    table.to_parquet(folder / "input" / "regioni.parquet")
    return Storehouse(str(folder)).read_geodataframe("regioni.parquet")


def template_fonts(figure):
    layout = figure.layout.template.layout
    return layout.title.font.family, layout.title.font.size, layout.title.font.color, layout.font.color


# --- sunburst and box --------------------------------------------------------------------

def test_sunburst_of_two_levels(viz):
    counts = viz.conteggi("regione", "tipo").rename(columns={"tipo": "tipo_prestazione"})
    figure = viz.plot(counts, "regione", "tipo_prestazione")
    assert figure.layout.title.text == "Numero di teleconsulto per Regione E Tipo Prestazione"
    assert (figure.layout.width, figure.layout.height) == (600, 600)
    assert template_fonts(figure) == ("Rockwell", 24, "red", "green")
    trace = figure.data[0]
    assert trace.type == "sunburst" and trace.textinfo == "label+percent parent"
    # Inner ring: the regions with their totals; Molise, without bookings, counts 0.
    totals = dict(zip(trace.ids, trace.values))
    assert totals["Lazio"] == BOOKED["Lazio"] and totals["Molise"] == 0 and totals["Molise/null"] == 0
    assert "Lazio/visita" in totals


@pytest.mark.parametrize("use_case, levels, title", [
    ("TeleConsulto", ("codice_ASL",), "Numero di TeleConsulto per Codice Asl"),
    ("televisita", ("zona2b", None, "tipo"), "Numero di televisita per Zona2B E Tipo"),
])
def test_sunburst_caption_and_path(bookings, use_case, levels, title):
    counts = pd.DataFrame({"codice_ASL": ["a", "b"], "zona2b": ["x", "y"], "tipo": ["t", "u"], "volumes": [1, 2]})
    figure = DataVisualization(use_case, bookings).plot(counts, *levels)
    assert figure.layout.title.text == title
    assert set(figure.data[0].ids) == ({"a", "b"} if len(levels) == 1 else {"x", "y", "x/t", "y/u"})


def test_box_chart_of_the_counts_by_one_level(viz):
    counts = viz.conteggi("regione", "tipo")
    figure = viz.boxplot(counts, "regione")
    trace = figure.data[0]
    assert trace.type == "box" and list(trace.x) == counts["regione"].tolist()
    assert np.array_equal(trace.y, counts["volumes"].to_numpy(), equal_nan=True)
    assert template_fonts(figure) == ("Rockwell", 24, "red", "green")
    assert figure.layout.width is None and figure.layout.title.text is None


def test_chart_argument_types(viz):
    with pytest.raises(TypeError, match="level2"):
        viz.plot(pd.DataFrame(), "regione", 1)
    with pytest.raises(TypeError, match="variable"):
        viz.boxplot(pd.DataFrame(), None)


# --- geographic counts and choropleth -----------------------------------------------------

def test_counts_are_written_in_the_geometry_tables_row_order(viz, regions):
    shuffled = regions.iloc[::-1].reset_index(drop=True)
    shuffled.loc[0, "nome"] = "SARDEGNA"  # spelled otherwise: no count
    result = viz.add_geographical_info("prenotazioni", "regione", shuffled, "nome")
    assert result is shuffled
    counts = result.set_index("nome")["prenotazioni"]
    assert math.isnan(counts["SARDEGNA"]) and math.isnan(counts["Molise"])
    assert counts.drop(["SARDEGNA", "Molise"]).to_dict() == {k: v for k, v in BOOKED.items() if k != "Sardegna"}

    # A second call replaces the column.
    viz.df["volumes"] = 2
    viz.add_geographical_info("prenotazioni", "regione", shuffled, "nome")
    assert list(shuffled.columns).count("prenotazioni") == 1
    assert shuffled.set_index("nome")["prenotazioni"]["Lazio"] == 2 * BOOKED["Lazio"]


def region_values(figure):
    """The value each region's outline shows, by region name (from its hover text)."""
    regions = [t for t in figure.data if t.fill == "toself"]
    return {t.name: float(t.text.rsplit(": ", 1)[1]) for t in regions}


def test_bookings_of_regions_the_table_does_not_name_are_warned_of(viz, regions, recording_logger):
    table = regions.copy()
    renamed = {"Lazio": "Lazio (RM)", "Veneto": "VENETO"}
    table["nome"] = table["nome"].replace(renamed)
    viz.add_geographical_info("prenotazioni", "regione", table, "nome")
    lost = BOOKED["Lazio"] + BOOKED["Veneto"]
    warnings = recording_logger.messages("warning")
    assert warnings == [
        f"{lost} of {sum(BOOKED.values())} bookings are left off the map: the region table's column 'nome' names "
        "none of the bookings' regions " + ", ".join(f"'{name}'" for name in REGIONS if name in renamed)
        + "; its names without bookings: " + ", ".join(f"'{renamed[name]}'" for name in REGIONS if name in renamed)]
    # Every name matched (Molise has no bookings): nothing to warn of.
    recording_logger.records.clear()
    viz.add_geographical_info("prenotazioni", "regione", regions.copy(), "nome")
    assert recording_logger.messages("warning") == []


def test_choropleth_of_the_counts(viz, regions):
    table = viz.add_geographical_info("prenotazioni", "regione", regions.copy(), "nome")
    before = table.copy()
    figure = viz.plot_geo(table, "prenotazioni", "nome")

    pd.testing.assert_frame_equal(table, before)  # index and gaps kept
    *outlines, bar = figure.data
    assert [t.name for t in outlines] == REGIONS and all(t.type == "scatter" for t in figure.data)
    values = region_values(figure)
    assert values["Molise"] == 0 and values["Lazio"] == BOOKED["Lazio"]
    # Colours by value on the fixed scale: the smallest grey, the largest red.
    colours = {t.name: t.fillcolor for t in outlines}
    assert colours["Molise"] == "rgb(128, 128, 128)"
    assert colours[max(BOOKED, key=BOOKED.get)] == "rgb(255, 0, 0)"
    assert [list(stop) for stop in bar.marker.colorscale] == [[0, "grey"], [0.03, "blue"], [1.0, "red"]]
    assert (bar.marker.cmin, bar.marker.cmax) == (0, max(BOOKED.values())) and bar.marker.showscale
    assert bar.marker.colorbar.title.text == "prenotazioni"
    # Mercator: a region's outline spans its longitudes, and its latitudes stretched away from the equator.
    lazio = next(t for t in outlines if t.name == "Lazio")
    shape_of_lazio = regions.set_index("nome").geometry["Lazio"]
    assert min(lazio.x) == pytest.approx(shape_of_lazio.bounds[0])
    assert min(lazio.y) == pytest.approx(np.degrees(np.log(np.tan(np.pi / 4 + np.radians(shape_of_lazio.bounds[1]) / 2))))
    layout = figure.layout
    assert layout.xaxis.visible is False and layout.yaxis.visible is False and layout.yaxis.scaleanchor == "x"
    assert (layout.width, layout.height) == (700, 700) and not layout.title.text
    assert layout.template.layout.title.font.family != "Rockwell"  # no chart template


def test_choropleth_cuts_the_holes_of_a_region_whatever_their_stored_orientation(viz):
    from shapely.geometry import Polygon
    ring, hole = [(10, 40), (12, 40), (12, 42), (10, 42)], [(10.5, 40.5), (11, 40.5), (11, 41), (10.5, 41)]
    table = gpd.GeoDataFrame({"nome": ["Lazio"], "n": [3.0]}, geometry=[Polygon(ring, [hole])])
    [outline, _] = viz.plot_geo(table, "n", "nome").data
    gap = list(outline.x).index(None)
    exterior = list(zip(outline.x[:gap], outline.y[:gap]))
    interior = list(zip(outline.x[gap + 1:], outline.y[gap + 1:]))
    assert Polygon(exterior).exterior.is_ccw != Polygon(interior).exterior.is_ccw  # opposite turns: a hole


def test_choropleth_by_an_expression_over_counts_and_comparison(viz, regions):
    table = viz.add_geographical_info("prenotazioni", "regione", regions.copy(), "nome")
    table.loc[table["nome"] == "Lazio", "popolazione"] = 0.0
    table.loc[table["nome"] == "Sicilia", "popolazione"] = np.nan
    figure = viz.plot_geo(table, "prenotazioni", "nome", confronto="popolazione",
                          express="+target * 1000 / confronto", title="Prenotazioni per mille abitanti")
    values = region_values(figure)
    population = table.set_index("nome")["popolazione"]
    assert values["Veneto"] == pytest.approx(BOOKED["Veneto"] * 1000 / population["Veneto"], rel=1e-5)
    assert values["Molise"] == 0 and values["Lazio"] == math.inf and values["Sicilia"] == math.inf
    outlines = {t.name: t.fillcolor for t in figure.data if t.fill == "toself"}
    assert outlines["Lazio"] == "grey"  # no finite value: the missing colour
    assert figure.layout.title.text == "Prenotazioni per mille abitanti"

    plain = viz.plot_geo(table, "prenotazioni", "nome", confronto="", express="not read")
    assert region_values(plain)["Lazio"] == BOOKED["Lazio"]


@pytest.mark.parametrize("express", [
    None, "", "   ", "target / popolazione", "abs(target)", "target ** 2", "__import__('os').getcwd()",
    "target.real", "1 + 2", "target // confronto", "target; confronto", "(target",
])
def test_choropleth_refuses_expressions_outside_the_arithmetic_of_its_two_columns(viz, regions, express):
    table = viz.add_geographical_info("prenotazioni", "regione", regions.copy(), "nome")
    with pytest.raises(ValueError):
        viz.plot_geo(table, "prenotazioni", "nome", confronto="popolazione", express=express)


def test_choropleth_failures(viz, regions):
    with pytest.raises(TypeError, match="title"):
        viz.plot_geo(regions, "prenotazioni", "nome", title=None)
    with pytest.raises(KeyError):
        viz.plot_geo(regions, "prenotazioni", "regione")
    with pytest.raises(KeyError):
        viz.plot_geo(regions.assign(prenotazioni=1), "prenotazioni", "nome", confronto="abitanti", express="target")


def test_failed_counting_for_the_map_ends_the_process(run_forked):
    child = run_forked("""
        import pandas as pd
        from vesmira.datavisualization.visualization import DataVisualization
        viz = DataVisualization("televisita", pd.DataFrame({"regione": ["Lazio"]}))
        geo = pd.DataFrame({"nome": ["Lazio"]})
        viz.add_geographical_info("n", "provincia", geo, "nome")
        print("returned")
        """)
    assert child.returncode == 1 and "returned" not in child.stdout
    assert "There was an Error in conteggi -> " in child.stderr and "KeyError: 'provincia'" in child.stderr


# --- every chart kind renders -------------------------------------------------------------

def test_every_chart_kind_renders_as_png(viz, regions, tmp_path):
    weekly = pd.DataFrame({
        "regione": np.repeat(["Lazio", "Sicilia", "Veneto"], 8),
        "data": np.tile(pd.date_range("2024-01-07", periods=8, freq="W"), 3),
        "volumes": [3, 5, 4, 6, 8, 7, 6, 9, 1, 2, 2, 3, 5, 4, 3, 2, 7, 7, 6, 5, 6, 8, 9, 9],
    })
    heat_map, matrix, series = viz.DTW_distance_matrix(weekly, "regione", "data")
    geo = viz.add_geographical_info("prenotazioni", "regione", regions.copy(), "nome")
    interactive = {
        "sunburst": viz.plot(viz.conteggi("regione", "tipo"), "regione", "tipo"),
        "box": viz.boxplot(viz.conteggi("regione", "tipo"), "regione"),
        "heat_map": heat_map,
        "choropleth": viz.plot_geo(geo, "prenotazioni", "nome", title="Prenotazioni per regione"),
    }
    static = {
        "warping": viz.DTW(weekly, "regione", "data", "Lazio", "Sicilia")[0],
        "dendrogram": viz.plot_distance_matrix(matrix, series),
    }
    for name, figure in interactive.items():
        figure.write_image(tmp_path / f"{name}.png")
    for name, figure in static.items():
        figure.savefig(tmp_path / f"{name}.png")
    for name in [*interactive, *static]:
        assert (tmp_path / f"{name}.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", name
