import sys
import types

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from vesmira.datapreparation import utils
from vesmira.utility.exceptions import ColumnNotFound

HIERARCHY = {"paese": "paese", "regione": "regione", "asl": "asl"}


@pytest.fixture
def bookings():
    return pd.DataFrame(
        {
            "paese": ["Italia"] * 6,
            "regione": ["Lazio", "Lazio", "Sicilia", "Lazio", "Lazio", "Sicilia"],
            "asl": ["Roma 2", "Roma 1", "Palermo", "Roma 1", "Roma 1", "Palermo"],
            "data": pd.to_datetime(
                ["2024-01-01 09:00", "2024-01-01 23:59", "2024-01-03 10:00",
                 "2024-01-02 00:00", "2024-01-01 12:00", "2024-01-03 11:00"]
            ),
        }
    )


@pytest.fixture
def quiet(monkeypatch, recording_logger):
    monkeypatch.setattr(utils, "logger", recording_logger)
    return recording_logger


def as_counts(frame):
    return {(u, str(d.date()) if d.hour == 0 else str(d)): v for u, d, v in frame.itertuples(index=False)}


# ---- generate_time_series -------------------------------------------------------------


def test_series_summing_matrix_and_tags(bookings, quiet):
    before = bookings.copy()
    series, S, tags = utils.generate_time_series(
        df=bookings, date_col="data", time_granularity="D", hierarchy=HIERARCHY
    )
    pd.testing.assert_frame_equal(bookings, before)
    assert list(series.columns) == ["unique_id", "ds", "y"]
    assert as_counts(series) == {
        ("Italia", "2024-01-01"): 3, ("Italia", "2024-01-02"): 1, ("Italia", "2024-01-03"): 2,
        ("Italia/Lazio", "2024-01-01"): 3, ("Italia/Lazio", "2024-01-02"): 1,
        ("Italia/Sicilia", "2024-01-03"): 2,
        ("Italia/Lazio/Roma 1", "2024-01-01"): 2, ("Italia/Lazio/Roma 1", "2024-01-02"): 1,
        ("Italia/Lazio/Roma 2", "2024-01-01"): 1,
        ("Italia/Sicilia/Palermo", "2024-01-03"): 2,
    }
    # Rows follow the node order of the tags, each series by date.
    nodes = [p for level in tags.values() for p in level]
    assert list(pd.unique(series["unique_id"])) == nodes
    assert series.groupby("unique_id", sort=False)["ds"].apply(lambda d: d.is_monotonic_increasing).all()

    assert tags == {
        "paese": ["Italia"],
        "regione": ["Italia/Lazio", "Italia/Sicilia"],
        "asl": ["Italia/Lazio/Roma 1", "Italia/Lazio/Roma 2", "Italia/Sicilia/Palermo"],
    }
    assert list(S.index) == nodes
    assert list(S.columns) == tags["asl"]
    assert S.to_numpy().tolist() == [
        [1, 1, 1], [1, 1, 0], [0, 0, 1], [1, 0, 0], [0, 1, 0], [0, 0, 1],
    ]
    # Every node's series is the sum of its bottom series.
    wide = series.pivot(index="ds", columns="unique_id", values="y").fillna(0)
    np.testing.assert_array_equal(wide[S.columns].to_numpy() @ S.to_numpy().T, wide[S.index].to_numpy())


def test_top_node_added_above_a_hierarchy_without_country(bookings, quiet):
    series, S, tags = utils.generate_time_series(
        df=bookings, date_col="data", time_granularity="D", hierarchy={"regione": "regione"}
    )
    assert tags == {"Italia": ["Italia"], "regione": ["Italia/Lazio", "Italia/Sicilia"]}
    assert S.shape == (3, 2)
    # No hierarchy at all: the national series alone.
    series, S, tags = utils.generate_time_series(df=bookings, date_col="data", time_granularity="M", hierarchy={})
    assert as_counts(series) == {("Italia", "2024-01-31"): 6}
    assert S.to_numpy().tolist() == [[1.0]] and tags == {"Italia": ["Italia"]}


@pytest.mark.parametrize(
    "code, labels",
    [
        ("H", ["2024-01-06 23:00:00", "2024-01-07 00:00:00", "2024-01-31 10:00:00"]),
        ("W", ["2024-01-07", "2024-01-07", "2024-02-04"]),  # weeks end on Sundays
        ("M", ["2024-01-31", "2024-01-31", "2024-01-31"]),  # month ends
    ],
)
def test_period_labels_per_granularity(code, labels, quiet):
    frame = pd.DataFrame(
        {"r": ["A", "A", "A"], "d": pd.to_datetime(["2024-01-06 23:30", "2024-01-07 00:10", "2024-01-31 10:00"])}
    )
    series, _, _ = utils.generate_time_series(df=frame, date_col="d", time_granularity=code, hierarchy={"r": "r"})
    top = series[series["unique_id"] == "Italia"]
    expected = pd.Series(pd.to_datetime(labels)).value_counts().sort_index()
    assert top["ds"].tolist() == list(expected.index)
    assert top["y"].tolist() == expected.tolist()


def test_dates_read_from_a_strided_column(quiet):
    # Two date columns in one block: each column is a strided view of the block.
    first = np.array(["2024-01-01", "2024-01-02", "2024-01-03"], dtype="datetime64[ns]")
    frame = pd.DataFrame(np.stack([first, first + np.timedelta64(10, "D")], axis=1), columns=["d", "later"])
    frame["r"] = "A"
    assert not frame["d"].to_numpy().flags["C_CONTIGUOUS"]
    series, _, _ = utils.generate_time_series(df=frame, date_col="d", time_granularity="D", hierarchy={"r": "r"})
    assert series.loc[series["unique_id"] == "Italia", "ds"].tolist() == list(pd.to_datetime(first))


@pytest.mark.parametrize("district_kind", ["object", "string[pyarrow]"])
def test_matches_pandas_groupby_on_mixed_column_kinds(district_kind, quiet):
    # Five levels of four kinds (more levels than the rows are keyed by at once).
    rng = np.random.default_rng(3)
    n = 20_000
    region = rng.integers(0, 6, n)
    districts = np.array([f"D{i}" for i in range(3)], dtype=object)[rng.integers(0, 3, n)]
    frame = pd.DataFrame(
        {
            "regione": pd.Categorical(np.array(["R%d" % i for i in range(6)])[region]),
            "provincia": region * 10 + rng.integers(0, 4, n),  # integer codes
            "asl": np.array([f"ASL {i}" for i in range(5)], dtype=object)[rng.integers(0, 5, n)],
            "distretto": pd.array(districts, dtype=district_kind),
            "sede": fresh_texts(np.array(["Nord", "Sud"])[rng.integers(0, 2, n)]),
            "data": pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 400 * 24, n), unit="h"),
        }
    )
    hierarchy = {level: level for level in ["regione", "provincia", "asl", "distretto", "sede"]}
    series, S, tags = utils.generate_time_series(df=frame, date_col="data", time_granularity="W", hierarchy=hierarchy)

    week = frame["data"].dt.to_period("W").dt.end_time.dt.normalize()
    text = frame[list(hierarchy)].astype(str)
    expected = []
    for depth in range(len(hierarchy) + 1):
        path = pd.Series("Italia", index=frame.index)
        for column in list(hierarchy)[:depth]:
            path = path + "/" + text[column]
        expected.append(frame.groupby([path, week]).size())
    expected = pd.concat(expected)
    got = series.set_index(["unique_id", "ds"])["y"]
    assert got.index.is_unique
    pd.testing.assert_series_equal(got.sort_index(), expected.sort_index(), check_names=False)
    assert len(S) == series["unique_id"].nunique() == sum(len(v) for v in tags.values())


def test_level_values_of_any_kind_become_path_names(quiet):
    when = pd.to_datetime(["2024-01-01"] * 4)
    # Equal texts held by distinct objects, and texts beyond ASCII.
    texts = np.array(["".join(["Münst", "er"]), "Münster", "Aosta", "".join(["Aos", "ta"])], dtype=object)
    series, _, tags = utils.generate_time_series(
        df=pd.DataFrame({"r": texts, "d": when}), date_col="d", time_granularity="D", hierarchy={"r": "r"}
    )
    assert tags["r"] == ["Italia/Aosta", "Italia/Münster"]
    assert series["y"].tolist() == [4, 2, 2]
    # Mixed kinds in one column; integral floats are written without ".0".
    mixed = pd.DataFrame({"r": np.array([7, 12.0, "x", 7], dtype=object), "d": when})
    _, _, tags = utils.generate_time_series(df=mixed, date_col="d", time_granularity="D", hierarchy={"r": "r"})
    assert tags["r"] == ["Italia/12", "Italia/7", "Italia/x"]
    clash = pd.DataFrame({"r": np.array([1, "1", 2, 2], dtype=object), "d": when})
    with pytest.raises(ValueError, match="two values written '1'"):
        utils.generate_time_series(df=clash, date_col="d", time_granularity="D", hierarchy={"r": "r"})


def fresh_texts(values):
    """The texts as distinct objects, one per row, as a column built value by value holds them."""
    return np.array(["".join(list(v)) if isinstance(v, str) else v for v in values], dtype=object)


def arrow_chunks(values, arrow_type):
    """Arrow texts in three chunks, the last two sliced out of longer arrays (buffer offsets)."""
    third = len(values) // 3
    pieces = [pa.array(values[:third], arrow_type),
              pa.array(["pad"] * 5 + list(values[third:2 * third]), arrow_type)[5:],
              pa.array(["pad"] * 7 + list(values[2 * third:]) + ["pad"], arrow_type)[7:-1]]
    return pd.arrays.ArrowExtensionArray(pa.chunked_array(pieces))


LEVEL_KINDS = {
    "shared objects": lambda v: np.array(v, dtype=object),
    "one object per row": fresh_texts,
    "string[pyarrow]": lambda v: pd.array(v, dtype="string[pyarrow]"),
    "string[python]": lambda v: pd.array(v, dtype="string[python]"),
    "Arrow large_string in sliced chunks": lambda v: arrow_chunks(v, pa.large_string()),
    "Arrow string in sliced chunks": lambda v: arrow_chunks(v, pa.string()),
}


@pytest.fixture(scope="module")
def many_bookings():
    # Enough rows that each worker's share holds thousands of distinct objects.
    rng = np.random.default_rng(8)
    n = 400_000
    town = rng.integers(0, 3_000, n)  # town t lies in region t % 4
    regions = np.array(["Lazio", "Sicilia", "Valle d'Aosta", "Friuli-Venezia Giulia"])[town % 4]
    towns = np.array([f"Città {i:05d}" for i in range(3_000)])[town]
    days = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 60, n), unit="D")
    return list(regions), list(towns), days


@pytest.mark.parametrize("kind", list(LEVEL_KINDS))
def test_level_columns_of_every_kind_count_alike(kind, many_bookings, quiet):
    regions, towns, days = many_bookings
    plain = pd.DataFrame({"r": np.array(regions, dtype=object), "t": np.array(towns, dtype=object), "d": days})
    make = LEVEL_KINDS[kind]
    frame = pd.DataFrame({"r": make(regions), "t": make(towns), "d": days})
    hierarchy = {"r": "r", "t": "t"}
    want = utils.generate_time_series(df=plain, date_col="d", time_granularity="W", hierarchy=hierarchy)
    got = utils.generate_time_series(df=frame, date_col="d", time_granularity="W", hierarchy=hierarchy)
    pd.testing.assert_frame_equal(got[0], want[0])
    pd.testing.assert_frame_equal(got[1], want[1])
    assert got[2] == want[2]


def test_arrow_texts_sharing_prefixes_of_every_length_stay_apart(quiet):
    # Texts of 1 to 20 bytes, each the start of the next: those of up to 15 bytes are
    # keyed by their bytes, longer ones by where they are stored.
    rng = np.random.default_rng(4)
    values = np.array(["abcdefghijklmnopqrst"[:k] for k in range(1, 21)], dtype=object)[rng.integers(0, 20, 5_000)]
    days = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 3, 5_000), unit="D")
    plain = pd.DataFrame({"r": values, "d": days})
    want = utils.generate_time_series(df=plain, date_col="d", time_granularity="D", hierarchy={"r": "r"})
    for kind in ["string[pyarrow]", "Arrow string in sliced chunks"]:
        frame = plain.assign(r=LEVEL_KINDS[kind](list(values)))
        got = utils.generate_time_series(df=frame, date_col="d", time_granularity="D", hierarchy={"r": "r"})
        pd.testing.assert_frame_equal(got[0], want[0])
        assert got[2] == want[2] and len(got[2]["r"]) == 20


@pytest.mark.parametrize("kind", ["object", "string[pyarrow]"])
def test_nodes_follow_the_order_of_their_labels(kind, quiet):
    # Labels alike in their first 8 or 16 bytes, prefixes of one another, capitals
    # and letters beyond ASCII: ordered as Python orders the texts.
    values = ["Azienda Sanitaria Locale B", "Azienda Sanitaria Locale A", "Azienda Sanitaria Locale Ä",
              "Azienda Sanitaria Locale AB", "Azienda Sanitaria", "Azienda", "Aziende", "ab", "Ab", "é", "e"]
    frame = pd.DataFrame({"r": pd.Series(values * 2, dtype=kind),
                          "d": pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(2 * len(values)), unit="D")})
    tags = utils.generate_time_series(df=frame, date_col="d", time_granularity="D", hierarchy={"r": "r"})[2]
    assert [path.rsplit("/", 1)[-1] for path in tags["r"]] == sorted(values)


@pytest.mark.parametrize("kind", list(LEVEL_KINDS))
def test_missing_level_values_of_every_kind_are_counted(kind, quiet):
    values = ["A", None, "B", "A", None] * 3
    frame = pd.DataFrame({"r": LEVEL_KINDS[kind](values), "d": pd.Timestamp("2024-01-01")})
    with pytest.raises(ValueError, match="'r' holds 6 missing values"):
        utils.generate_time_series(df=frame, date_col="d", time_granularity="D", hierarchy={"r": "r"})


def test_level_columns_mixing_texts_and_numbers_among_many_objects(quiet):
    # Past the first rows' objects, a number: the column is read value by value.
    values = list(fresh_texts([f"T{i % 9000}" for i in range(300_000)])) + [7.0]
    frame = pd.DataFrame({"r": np.array(values, dtype=object), "d": pd.Timestamp("2024-01-01")})
    _, _, tags = utils.generate_time_series(df=frame, date_col="d", time_granularity="D", hierarchy={"r": "r"})
    assert sorted(tags["r"]) == sorted([f"Italia/T{i}" for i in range(9000)] + ["Italia/7"])


@pytest.mark.parametrize(
    "change, error, words",
    [
        (lambda f: f.drop(columns="asl"), ColumnNotFound, ["asl"]),
        (lambda f: f.drop(columns="data"), ColumnNotFound, ["data"]),
        (lambda f: f.assign(asl=f["asl"].where(f.index != 2)), ValueError, ["'asl'", "1 missing"]),
        (lambda f: f.assign(asl=f["asl"].replace("Palermo", "Pa/lermo")), ValueError, ["'asl'", "Pa/lermo"]),
        (lambda f: f.assign(data=f["data"].where(f.index != 0)), ValueError, ["'data'", "missing dates"]),
        (lambda f: f.assign(data=f["data"].astype("int64")), TypeError, ["'data'", "dates"]),
    ],
)
def test_bad_bookings_are_named(bookings, change, error, words, quiet):
    with pytest.raises(error) as caught:
        utils.generate_time_series(df=change(bookings), date_col="data", time_granularity="D", hierarchy=HIERARCHY)
    for word in words:
        assert word in str(caught.value)


@pytest.mark.parametrize(
    "when, codes",
    [("2262-04-11 10:00", ["W", "M"]), ("1677-09-21 00:30", ["H", "D"])],
)
def test_periods_beyond_the_nanosecond_range_are_refused(when, codes, quiet):
    frame = pd.DataFrame({"r": ["A", "A"], "d": pd.to_datetime(["2000-01-01 00:00", when])})
    for code in codes:
        with pytest.raises(ValueError, match=f"date {when}:00 of column 'd' falls in a period of granularity {code}"):
            utils.generate_time_series(df=frame, date_col="d", time_granularity=code, hierarchy={"r": "r"})
    # The same instant heads its own period at the finer granularities.
    other = {"W": "D", "M": "H", "H": "M", "D": "W"}[codes[0]]
    series, _, _ = utils.generate_time_series(df=frame, date_col="d", time_granularity=other, hierarchy={"r": "r"})
    assert series["y"].sum() == 4
    grid = pd.DataFrame({"unique_id": ["A"], "ds": pd.to_datetime([when]), "y": [1.0]})
    with pytest.raises(ValueError, match="outside the dates the package handles"):
        utils.completing_calendar(df=grid, time_granularity=codes[0])


def test_adding_the_top_node_above_several_values_is_logged(bookings, quiet):
    frame = bookings.assign(paese=["Italia"] * 5 + ["Italy"])
    _, _, tags = utils.generate_time_series(df=frame, date_col="data", time_granularity="D", hierarchy=HIERARCHY)
    assert tags["Italia"] == ["Italia"] and tags["paese"] == ["Italia/Italia", "Italia/Italy"]
    assert quiet.messages("warning") == [
        "Added the top node \"Italia\" above the level 'paese' (column 'paese'), which holds more than one value: "
        "'Italia', 'Italy'."
    ]
    many = pd.DataFrame({"r": [f"R{i:02d}" for i in range(12)], "d": pd.Timestamp("2024-01-01")})
    utils.generate_time_series(df=many, date_col="d", time_granularity="D", hierarchy={"r": "r"})
    assert quiet.messages("warning")[-1].endswith("'R00', 'R01', 'R02', 'R03', 'R04', 'R05', 'R06', 'R07', "
                                                  "'R08', 'R09' and 2 more.")
    # One value at the first level, or the top node itself there: nothing to warn of.
    quiet.records.clear()
    utils.generate_time_series(df=bookings, date_col="data", time_granularity="D", hierarchy=HIERARCHY)
    utils.generate_time_series(df=frame.assign(paese="Italy"), date_col="data", time_granularity="D",
                               hierarchy=HIERARCHY)
    assert quiet.messages("warning") == []


def test_unknown_granularity_and_argument_types(bookings):
    with pytest.raises(ValueError, match="'Q'.*H, D, W, M"):
        utils.generate_time_series(df=bookings, date_col="data", time_granularity="Q", hierarchy=HIERARCHY)
    with pytest.raises(TypeError, match="hierarchy"):
        utils.generate_time_series(df=bookings, date_col="data", time_granularity="D", hierarchy=["asl"])


# ---- completing_calendar and missing_data_imputation ---------------------------------


@pytest.fixture
def gappy():
    return pd.DataFrame(
        {
            "unique_id": ["B", "B", "A", "A"],
            "ds": pd.to_datetime(["2024-01-02", "2024-01-05", "2024-01-03", "2024-01-04"]),
            "y": [2, 8, 5, 7],
        }
    )


def test_calendar_spans_first_to_last_date_for_every_series(gappy, quiet):
    full = utils.completing_calendar(df=gappy, time_granularity="D")
    assert full["unique_id"].tolist() == ["B"] * 4 + ["A"] * 4
    assert full["ds"].dt.day.tolist() == [2, 3, 4, 5] * 2
    assert full["y"].isna().tolist() == [False, True, True, False, True, False, False, True]
    # unique_id may stand in the index.
    again = utils.completing_calendar(df=gappy.set_index("unique_id"), time_granularity="D")
    pd.testing.assert_frame_equal(again, full)


def test_calendar_refuses_dates_off_the_grid_and_repeats(gappy, quiet):
    with pytest.raises(ValueError, match="2024-01-02.*granularity W"):
        utils.completing_calendar(df=gappy, time_granularity="W")
    repeated = pd.concat([gappy, gappy.iloc[[0]]])
    with pytest.raises(ValueError, match="B.*2024-01-02.*twice"):
        utils.completing_calendar(df=repeated, time_granularity="D")
    with pytest.raises(ColumnNotFound, match="'y'"):
        utils.completing_calendar(df=gappy.drop(columns="y"), time_granularity="D")


@pytest.mark.parametrize(
    "strategy, b_values, a_values",
    [
        (0, [2, 0, 0, 8], [0, 5, 7, 0]),
        (False, [2, 0, 0, 8], [0, 5, 7, 0]),
        ("ffill", [2, 2, 2, 8], [0, 5, 7, 7]),
        ("bfill", [2, 8, 8, 8], [5, 5, 7, 0]),
        ("mean", [2, 5, 5, 8], [6, 5, 7, 6]),
        ("median", [2, 5, 5, 8], [6, 5, 7, 6]),
        ({"interpolation": "linear", "order": 1}, [2, 4, 6, 8], [0, 5, 7, 7]),
        ({"interpolation": "polynomial", "order": 1}, [2, 4, 6, 8], [0, 5, 7, 0]),
    ],
)
def test_imputation_per_series(gappy, strategy, b_values, a_values, quiet):
    full = utils.completing_calendar(df=gappy, time_granularity="D")
    snapshot = full.copy()
    out = utils.missing_data_imputation(missing_data_strategy=strategy, df=full)
    pd.testing.assert_frame_equal(full, snapshot)
    assert out["y"].tolist() == pytest.approx(b_values + a_values)
    assert out["y"].notna().all()
    # Values no strategy reaches (before a series' first booking, say) become 0, with a warning.
    leftovers = [m for m in quiet.messages("warning") if "set to 0" in m]
    assert bool(leftovers) == (strategy not in (0, False, "mean", "median"))


@pytest.mark.parametrize("strategy", [0, "ffill", "mean", {"interpolation": "linear", "order": 1}])
def test_filling_a_hierarchy_warns_that_it_no_longer_sums(strategy, quiet):
    # Italia = Nord + Sud; Sud has no booking on the 2nd, Nord none on the 3rd.
    days = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"])
    rows = [("Italia", d, v) for d, v in zip(days, [5, 4, 3, 6])]
    rows += [("Italia/Nord", d, v) for d, v in zip(days[[0, 1, 3]], [3, 4, 4])]
    rows += [("Italia/Sud", d, v) for d, v in zip(days[[0, 2, 3]], [2, 3, 2])]
    full = utils.completing_calendar(df=pd.DataFrame(rows, columns=["unique_id", "ds", "y"]), time_granularity="D")
    out = utils.missing_data_imputation(missing_data_strategy=strategy, df=full)
    sums = out.pivot(index="ds", columns="unique_id", values="y")
    coherent = (sums["Italia"] == sums["Italia/Nord"] + sums["Italia/Sud"]).all()
    warned = [m for m in quiet.messages("warning") if "no longer sum to their parents" in m]
    assert coherent == (strategy == 0)
    assert len(warned) == (0 if strategy == 0 else 1)
    if warned:
        assert "filled 2 of 12 values (16.7%)" in warned[0]
    # Series of one level are no hierarchy.
    quiet.records.clear()
    flat = full[full["unique_id"] != "Italia"].replace({"Italia/Nord": "Nord", "Italia/Sud": "Sud"})
    utils.missing_data_imputation(missing_data_strategy=strategy, df=flat)
    assert not [m for m in quiet.messages("warning") if "no longer sum" in m]


@pytest.mark.parametrize(
    "strategy, error, words",
    [
        ("Ffill", ValueError, ["'Ffill'", "ffill, bfill, mean, median"]),
        (1, ValueError, ["1", "only number allowed is 0"]),
        (True, ValueError, ["True"]),
        ({"order": 2}, ValueError, ["'interpolation'"]),
        ({"interpolation": "linear"}, ValueError, ["'order'"]),
        ({"interpolation": "linear", "order": 1.5}, TypeError, ["1.5"]),
        (["ffill"], TypeError, ["['ffill']"]),
        (None, TypeError, ["None"]),
    ],
)
def test_bad_strategies(gappy, strategy, error, words):
    with pytest.raises(error) as caught:
        utils.missing_data_imputation(missing_data_strategy=strategy, df=gappy)
    for word in words:
        assert word in str(caught.value)


# ---- column cleaning and conversion ------------------------------------------------------


def test_clean_df_columns_trims_labels_and_level_texts():
    raw = pd.DataFrame({" regione ": [" Lazio", "Lazio ", None], "data ": [1, 2, 3], "note": [" x ", "y", "z"]})
    out = utils.clean_df_columns(df=raw, hierarchy={"regione": "regione"})
    assert list(out.columns) == ["regione", "data", "note"]
    assert out["regione"].tolist()[:2] == ["Lazio", "Lazio"] and pd.isna(out["regione"].iloc[2])
    assert out["note"].tolist() == [" x ", "y", "z"]
    assert list(raw.columns) == [" regione ", "data ", "note"]
    with pytest.raises(ColumnNotFound, match="'asl'"):
        utils.clean_df_columns(df=raw, hierarchy={"asl": "asl"})
    with pytest.raises(ValueError, match="'a'"):
        utils.clean_df_columns(df=pd.DataFrame({"a": [1], " a": [2]}), hierarchy={})


def test_column_to_int_turns_code_texts_into_integers():
    frame = pd.DataFrame({"regione": ["030", "120", "30"], "asl": ["x", "y", "z"]})
    out = utils.column_to_int(df=frame, hierarchy={"regione": "regione"}, conversion={"regione": "t"})
    assert out["regione"].tolist() == [30, 120, 30] and out["regione"].dtype == "int64"
    assert frame["regione"].tolist() == ["030", "120", "30"]
    with pytest.raises(ValueError, match="'asl'.*'x'"):
        utils.column_to_int(df=frame, hierarchy={}, conversion={"asl": "t"})
    with pytest.raises(ValueError, match="1 missing"):
        utils.column_to_int(df=pd.DataFrame({"r": ["1", None]}), hierarchy={}, conversion={"r": "t"})
    with pytest.raises(ColumnNotFound, match="'provincia'"):
        utils.column_to_int(df=frame, hierarchy={}, conversion={"provincia": "t"})


@pytest.mark.parametrize(
    "texts, parsed",
    [
        (["05/01/2023", "18/01/2023"], ["2023-01-05", "2023-01-18"]),  # day first, for every row
        (["01/05/2023", "01/18/2023"], ["2023-01-05", "2023-01-18"]),  # month first
        (["05/01/2023", "06/01/2023"], ["2023-05-01", "2023-06-01"]),  # either: month first, as pandas reads it
        (["2023-01-05", "2023-01-18 10:30", None], ["2023-01-05", "2023-01-18 10:30", None]),
        (["2023-01-05T10:00+01:00", "2023-01-06T10:00+01:00"], ["2023-01-05 10:00", "2023-01-06 10:00"]),
        # Several offsets (summer and winter time of one zone, or zones): each at its wall-clock time.
        (["2023-01-05T10:00+01:00", "2023-07-05T10:00+02:00", None], ["2023-01-05 10:00", "2023-07-05 10:00", None]),
        (["2023-01-05T10:00+05:30", "2023-01-05T10:00Z"], ["2023-01-05 10:00", "2023-01-05 10:00"]),
    ],
)
def test_text_dates_are_read_with_one_format_per_column(texts, parsed):
    dates = utils.datepart(pd.Series(texts, name="d")).index
    assert dates.equals(pd.DatetimeIndex(pd.to_datetime(parsed, format="ISO8601")))


@pytest.mark.parametrize(
    "texts, words",
    [
        (["05/01/2023", "2023-01-18"], ["'d'", "no one format", "'2023-01-18'"]),
        (["05/01/2023", "31/13/2023"], ["'d'", "'31/13/2023'", "%d/%m/%Y"]),
        (["2023-01-05", "3024-01-02"], ["'d'", "3024-01-02", "outside the dates"]),
    ],
)
def test_text_dates_no_one_format_reads_are_refused(texts, words):
    with pytest.raises(ValueError) as caught:
        utils.column_to_date(df=pd.DataFrame({"d": texts}), date_col="d")
    for word in words:
        assert word in str(caught.value)


def test_column_to_date_parses_or_names_the_bad_value():
    out = utils.column_to_date(df=pd.DataFrame({"d": ["2024-01-02 10:00", "2024-01-03"]}), date_col="d")
    assert out["d"].tolist() == [pd.Timestamp("2024-01-02 10:00"), pd.Timestamp("2024-01-03")]
    with pytest.raises(ValueError, match="'d'.*'31/02/2024'"):
        utils.column_to_date(df=pd.DataFrame({"d": ["2024-01-02", "31/02/2024"]}), date_col="d")
    with pytest.raises(ValueError, match="1 missing dates"):
        utils.column_to_date(df=pd.DataFrame({"d": ["2024-01-02", None]}), date_col="d")
    with pytest.raises(TypeError, match="numbers"):
        utils.column_to_date(df=pd.DataFrame({"d": [20240102]}), date_col="d")
    with pytest.raises(ColumnNotFound, match="'when'"):
        utils.column_to_date(df=pd.DataFrame({"d": ["2024-01-02"]}), date_col="when")


@pytest.fixture
def constants(monkeypatch):
    module = types.ModuleType("vesmira.utility.constants")
    module.code_to_region_name = {"030": "Lombardia", "120": "Lazio"}
    module.not_a_table = "Lazio"
    monkeypatch.setitem(sys.modules, "vesmira.utility.constants", module)
    return module


def test_map_columns_names_codes(constants):
    frame = pd.DataFrame({"regione": [30, 120, 30]})
    out = utils.map_columns(df=frame, hierarchy={"regione": "regione"}, conversion={"regione": "code_to_region_name"})
    assert out["regione"].tolist() == ["Lombardia", "Lazio", "Lombardia"]
    assert frame["regione"].tolist() == [30, 120, 30]
    with pytest.raises(ValueError, match="'regione'.*code_to_region_name.*99"):
        utils.map_columns(df=pd.DataFrame({"regione": [30, 99]}), hierarchy={},
                          conversion={"regione": "code_to_region_name"})
    # Only public tables of the constants module can be named.
    for name in ["__dict__", "not_a_table", "missing", "os.path"]:
        with pytest.raises(ValueError, match="regione"):
            utils.map_columns(df=frame, hierarchy={}, conversion={"regione": name})


def test_filter_target_col_keeps_first_booking_of_each_identifier(quiet):
    frame = pd.DataFrame({"id_teleconsulto": ["a", "b", "a", None, None, "b"], "n": range(6)})
    out = utils.filter_target_col(df=frame, target_col="id_teleconsulto")
    assert out["n"].tolist() == [0, 1, 3, 4]
    assert len(frame) == 6
    assert quiet.messages("info") == ["Removed 2 duplicate bookings by column 'id_teleconsulto'."]
    with pytest.raises(ColumnNotFound):
        utils.filter_target_col(df=frame, target_col="id")


# ---- per-node frames of the boosting features ------------------------------------------


@pytest.fixture
def observed():
    dates = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"])
    values = {"Italia": [10, 20, 30], "Italia/A": [4, 5, 6], "Italia/B": [6, 15, 24], "Italia/A/x": [4, 5, 6]}
    return pd.DataFrame(
        [(u, d, v[i]) for u, v in values.items() for i, d in enumerate(dates)], columns=["unique_id", "ds", "y"]
    )


def test_hierarchy_columns_per_node(observed):
    frames = utils.get_hierarchy_column(observed, "ds", "y", "unique_id", None, type_="Target")
    assert [list(f.columns) for f in frames] == [
        ["Target_Italia"], ["Target_Italia/A"], ["Target_Italia/B"], ["Target_Italia/A/x"],
    ]
    level2 = utils.get_hierarchy_column(observed, "ds", "y", "unique_id", 2, sons=True, father=True, type_="Prophet")
    assert [list(f.columns) for f in level2] == [
        ["Prophet_Italia/A", "Prophet_father_Italia", "Prophet_son_Italia/A/x"],
        ["Prophet_Italia/B", "Prophet_father_Italia"],
    ]
    assert level2[0].index.equals(pd.DatetimeIndex(observed["ds"].unique(), name="ds"))
    assert level2[1]["Prophet_Italia/B"].tolist() == [6, 15, 24]
    with pytest.raises(ValueError, match="n_hier"):
        utils.get_hierarchy_column(observed, "ds", "y", "unique_id", 0)


def test_divide_lag_and_date_parts(observed):
    top, node = utils.get_hierarchy_column(observed, "ds", "y", "unique_id", None, father=True)[:2]
    shares = utils.divide_by_father(node)
    assert shares["Target_Italia/A"].tolist() == pytest.approx([0.4, 0.25, 0.2])
    pd.testing.assert_frame_equal(utils.divide_by_father(top), top)
    lonely = utils.get_hierarchy_column(observed, "ds", "y", "unique_id", 2)[0]
    with pytest.raises(ValueError, match="father"):
        utils.divide_by_father(lonely)

    lagged = utils.get_lagged_column(lonely, [1, 2])
    assert list(lagged.columns) == ["Target_Italia/A_lag_1", "Target_Italia/A_lag_2"]
    assert lagged["Target_Italia/A_lag_1"].tolist()[1:] == [4, 5]
    for lags in [[0], [True], ["1"]]:
        with pytest.raises(ValueError):
            utils.get_lagged_column(lonely, lags)

    parts = utils.datepart(pd.Series(pd.to_datetime(["2024-01-07", "2024-01-06"])))
    assert list(parts.index) == [pd.Timestamp("2024-01-07"), pd.Timestamp("2024-01-06")]
    assert parts["dayofweek"].tolist() == [6, 5] and parts["is_weekend"].tolist() == [True, True]
    assert not any("Target" in c or "/" in c for c in parts.columns)
