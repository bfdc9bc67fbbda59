import numpy as np
import pandas as pd
import pytest

from vesmira.datavisualization import visualization as vz
from vesmira.datavisualization.visualization import DataVisualization
from vesmira.utility.constants import code_to_region_name

REGIONS = [
    "Piemonte", "Valle d'Aosta", "Lombardia", "P.A. Bolzano", "P.A. Trento", "Veneto", "Friuli-Venezia Giulia",
    "Liguria", "Emilia-Romagna", "Toscana", "Umbria", "Marche", "Lazio", "Abruzzo", "Molise", "Campania",
    "Puglia", "Basilicata", "Calabria", "Sicilia", "Sardegna",
]
START, DONE = "START elaborate counting dataframe", "DONE elaborate counting dataframe"


@pytest.fixture
def log(monkeypatch, recording_logger):
    monkeypatch.setattr(vz, "logger", recording_logger)
    return recording_logger


def bookings(regions, kinds=None, dates=None, ids=None):
    frame = pd.DataFrame({"regione": regions})
    if kinds is not None:
        frame["tipo"] = kinds
    if dates is not None:
        frame["data"] = pd.to_datetime(dates)
    frame["id_prenotazione"] = range(len(frame)) if ids is None else ids
    return frame


def missing_regions(*booked):
    return sorted(set(REGIONS) - set(booked))


# --- module, class and region table --------------------------------------------------

def test_module_surface_and_guarded_counting():
    assert vz.code_to_region_name is code_to_region_name
    assert {"logger", "log_exception", "DataVisualization"} <= set(vars(vz))
    methods = [n for n in vars(DataVisualization) if not n.startswith("__") or n == "__init__"]
    assert methods == ["__init__", "conteggi", "plot", "boxplot", "DTW", "DTW_distance_matrix",
                       "plot_distance_matrix", "add_geographical_info", "plot_geo"]
    assert DataVisualization.conteggi.__name__ == "wrapper"
    assert all(getattr(DataVisualization, n).__name__ == n for n in methods if n not in ("__init__", "conteggi"))


def test_region_table_spells_the_names_of_region_geometry_tables():
    assert list(code_to_region_name.values()) == REGIONS
    assert list(code_to_region_name) == [10, 20, 30, 41, 42, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150,
                                         160, 170, 180, 190, 200]


# --- construction ------------------------------------------------------------------------

@pytest.mark.parametrize("use_case, deduplicated", [
    ("teleconsulto", True), ("TELECONSULTO", True), ("Teleconsulti", True), ("teleconsultorio", True),
    ("teleconsult,x", True), ("teleconsulta", False), ("teleconsult", False), (" teleconsulto", False),
    ("televisita", False),
])
def test_remote_consultations_keep_the_first_booking_of_each_identifier(use_case, deduplicated):
    df = bookings(["Lazio", "Sicilia", "Lazio", "Molise", "Veneto", "Umbria"], ids=["a", "b", "a", None, "c", None])
    df.index = [10, 11, 12, 13, 14, 15]
    viz = DataVisualization(use_case, df)

    assert list(vars(viz)) == ["use_case", "dict_regioni", "df", "target"]
    assert viz.use_case == use_case and viz.target == "volumes"
    assert viz.dict_regioni is code_to_region_name
    assert len(df) == 6 and df["volumes"].tolist() == [1] * 6
    if deduplicated:
        # Rows without identifier count as one identifier among themselves.
        assert viz.df is not df and list(viz.df.index) == [10, 11, 13, 14]
        assert viz.df["volumes"].tolist() == [1] * 4
    else:
        assert viz.df is df


def test_count_column_replaces_a_column_of_that_name_in_the_callers_frame():
    df = bookings(["Lazio", "Lazio"]).assign(pezzi=[7.5, 3.0])
    viz = DataVisualization("televisita", df, target="pezzi")
    assert df["pezzi"].tolist() == [1, 1] and df["pezzi"].dtype == np.int64
    assert viz.target == "pezzi"


@pytest.mark.parametrize("arguments, named", [
    (dict(use_case=None), "use_case"), (dict(use_case=3, target=None), "use_case"),
    (dict(use_case="televisita", target=None), "target"), (dict(use_case="televisita", target=5), "target"),
])
def test_constructor_refuses_texts_of_other_types_before_touching_the_frame(arguments, named):
    df = bookings(["Lazio"])
    with pytest.raises(TypeError, match=named):
        DataVisualization(df=df, **arguments)
    assert "volumes" not in df.columns


def test_teleconsultations_without_identifiers_fail_after_writing_the_count_column():
    df = bookings(["Lazio"]).drop(columns="id_prenotazione")
    with pytest.raises(KeyError):
        DataVisualization("teleconsulto", df)
    assert df["volumes"].tolist() == [1]


# --- counts --------------------------------------------------------------------------------

def test_one_region_level_counts_largest_first_then_the_regions_without_bookings(log):
    df = bookings(["Lazio", "Sicilia", "Lazio", None, "Lazio", "Sicilia", "Molise"])
    before = df.copy()
    counts = DataVisualization("televisita", df).conteggi("regione")

    assert list(counts.columns) == ["regione", "volumes"]
    assert list(counts.index) == list(range(21))
    assert counts["regione"].tolist()[:3] == ["Lazio", "Sicilia", "Molise"]
    assert counts["volumes"].tolist()[:3] == [3, 2, 1]
    assert counts["regione"].tolist()[3:] == missing_regions("Lazio", "Sicilia", "Molise")
    assert counts["volumes"].iloc[3:].isna().all()
    assert log.records == [("info", START), ("info", DONE)]
    pd.testing.assert_frame_equal(df, before.assign(volumes=1))


def test_every_region_booked_appends_nothing(log):
    counts = DataVisualization("televisita", bookings(REGIONS + ["Lazio"])).conteggi("regione")
    assert len(counts) == 21 and counts["volumes"].dtype == np.int64
    assert counts.iloc[0].tolist() == ["Lazio", 2]


@pytest.mark.parametrize("levels, columns, filler", [
    (("regione", "tipo"), ["regione", "tipo", "volumes"], ["null"]),
    (("regione", "tipo", "canale"), ["regione", "tipo", "canale", "volumes"], ["null", "null"]),
    (("regione", None, "canale"), ["regione", "canale", "volumes"], ["null"]),
    (("regione", "", "canale"), ["regione", "canale", "volumes"], ["null"]),
])
def test_regions_without_bookings_have_null_in_further_levels(log, levels, columns, filler):
    df = bookings(["Lazio", "Lazio", "Sicilia"], kinds=["a", "b", "a"]).assign(canale=["web", "web", "app"])
    counts = DataVisualization("televisita", df).conteggi(*levels)
    assert list(counts.columns) == columns
    booked, absent = counts[counts["volumes"].notna()], counts[counts["volumes"].isna()]
    assert booked["volumes"].sum() == 3 and set(booked["regione"]) == {"Lazio", "Sicilia"}
    assert absent.index.min() > booked.index.max()
    assert absent["regione"].tolist() == missing_regions("Lazio", "Sicilia")
    assert all(row == filler for row in absent[columns[1:-1]].values.tolist())


@pytest.mark.parametrize("first", [None, "Atlantide"])
def test_no_region_rows_unless_the_first_booking_names_a_region(log, first):
    counts = DataVisualization("televisita", bookings([first, "Lazio", "Lazio"])).conteggi("regione")
    assert counts["regione"].tolist() == (["Lazio"] if first is None else ["Lazio", "Atlantide"])


def test_date_levels_are_counted_by_period_or_by_instant(log):
    dates = ["2024-01-31 23:00", "2024-01-31 08:00", "2024-02-01 00:00", "2024-03-15 00:00", None]
    df = bookings(["Lazio"] * 5, dates=dates)
    viz = DataVisualization("televisita", df)

    monthly = viz.conteggi("regione", "data", freq="M")
    assert monthly["volumes"].iloc[0] == 2
    assert monthly.iloc[:3].sort_values("data").values.tolist() == [
        ["Lazio", pd.Timestamp("2024-01-31"), 2], ["Lazio", pd.Timestamp("2024-02-29"), 1],
        ["Lazio", pd.Timestamp("2024-03-31"), 1]]
    assert monthly["data"].iloc[3:].eq("null").all()

    exact = viz.conteggi("data")  # no region level: nothing appended
    assert len(exact) == 4 and exact["volumes"].tolist() == [1, 1, 1, 1]
    # A single date level has every period from the first to the last, empty ones with 0.
    daily = viz.conteggi("data", freq="D").sort_values("data")
    assert daily["data"].tolist() == list(pd.date_range("2024-01-31", "2024-03-15", freq="D"))
    assert daily["volumes"].sum() == 4 and (daily["volumes"] == 0).sum() == 42


def test_counts_sum_the_count_column_as_the_caller_leaves_it(log):
    df = bookings(["Lazio", "Lazio", "Sicilia"])
    viz = DataVisualization("televisita", df)
    df["volumes"] = [2.5, np.nan, 1.0]
    assert viz.conteggi("regione").iloc[:2].values.tolist() == [["Lazio", 2.5], ["Sicilia", 1.0]]


def reference_counts(df, levels, freq):
    keys = [pd.Grouper(key=l, freq=freq) if freq and df[l].dtype.kind == "M" and getattr(df[l].dt, "tz", None) is None
            else l for l in levels]
    table = df.groupby(keys, observed=True)["volumes"].sum().reset_index()
    return table.astype({l: object for l in levels})


def canonical(table, levels):
    table = table.astype({l: object for l in levels})
    return table.sort_values(levels, key=lambda c: c.map(repr), ignore_index=True)


def frame_variants():
    rng = np.random.default_rng(3)
    n = 3000
    seconds = rng.integers(0, 200 * 86400, n)
    base = pd.DataFrame({
        "regione": rng.choice(["Lazio", "Sicilia", "Veneto", None], n, p=[0.4, 0.3, 0.25, 0.05]),
        "tipo": rng.choice(["a", "b", "c"], n),
        "eta": rng.integers(18, 22, n),
        "data": pd.Timestamp("2023-12-20 05:00") + pd.to_timedelta(seconds, unit="s"),
    })
    base.loc[rng.choice(n, 40), "data"] = pd.NaT
    return {
        "plain": base,
        "reversed": base.iloc[::-1].copy(),
        "strided view": base.iloc[::3],  # read-only strided columns under copy-on-write
        "categorical": base.assign(tipo=pd.Categorical(base["tipo"], categories=["z", "c", "b", "a"])),
        "arrow texts": base.assign(regione=base["regione"].astype("string[pyarrow]")),
        "seconds": base.assign(data=base["data"].astype("datetime64[s]")),
        "zone-aware": base.assign(data=base["data"].dt.tz_localize("Europe/Rome", nonexistent="shift_forward")),
        "repeated labels": base.set_axis([0, 1] * (n // 2)),
        "copy-on-write": base,
    }


@pytest.mark.parametrize("variant", list(frame_variants()))
@pytest.mark.parametrize("levels, freq", [
    (["regione"], None), (["regione", "tipo"], None), (["tipo", "regione", "data"], "D"), (["data"], "W"),
    (["regione", "data"], "H"), (["eta", "data", "tipo"], "M"), (["regione", "data"], "MS"), (["data"], "2D"),
    (["regione", "eta"], "D"),
])
def test_counts_match_the_grouping_of_the_data_frame_library(log, variant, levels, freq):
    df = frame_variants()[variant]
    with pd.option_context("mode.copy_on_write", variant in ("copy-on-write", "strided view")):
        viz = DataVisualization("televisita", df)
        counts = viz.conteggi(*levels, freq=freq)
    counted = counts[counts["volumes"].notna()]
    assert list(counts.columns) == levels + ["volumes"] and list(counts.index) == list(range(len(counts)))
    assert counted["volumes"].is_monotonic_decreasing
    pd.testing.assert_frame_equal(canonical(counted, levels), canonical(reference_counts(df, levels, freq), levels),
                                  check_dtype=False)


@pytest.mark.parametrize("call, error, started", [
    ("viz.conteggi(None)", "TypeError", False),
    ("viz.conteggi('regione', freq=1)", "TypeError", False),
    ("viz.conteggi('provincia')", "KeyError: 'provincia'", False),
    ("viz.conteggi('data', freq='QQ')", "ValueError", True),
    ("DataVisualization('televisita', df.iloc[:0].copy()).conteggi('regione')", "IndexError", True),
])
def test_failed_counts_are_logged_and_end_the_process(run_forked, call, error, started):
    child = run_forked(f"""
        import pandas as pd
        from vesmira.datavisualization.visualization import DataVisualization
        df = pd.DataFrame({{"regione": ["Lazio"], "data": pd.to_datetime(["2024-01-01"]), "id_prenotazione": [1]}})
        viz = DataVisualization("televisita", df)
        {call}
        print("returned")
        """)
    assert child.returncode == 1 and "returned" not in child.stdout
    assert "There was an Error in conteggi -> " in child.stderr
    assert error in child.stderr
    assert (START in child.stderr) is started
