import inspect
import os

import geopandas as gpd
import pandas as pd
import pytest
from shapely.geometry import Point

from vesmira.storehouse import storehouse as sh
from vesmira.storehouse.storehouse import Storehouse

GUARD = "There was an Error in "
READ_LIST = "['.parquet', '.csv']"


@pytest.fixture
def frame():
    return pd.DataFrame({"regione": ["030", "120", "150"], "conteggio": [3, 5, 8]})


@pytest.fixture
def store(tmp_path, frame):
    """A data folder with input/ holding CSV, Parquet and GeoParquet tables, and output/."""
    (tmp_path / "input").mkdir()
    (tmp_path / "output").mkdir()
    frame.to_csv(tmp_path / "input" / "bookings.csv", index=False)
    frame.to_parquet(tmp_path / "input" / "bookings.parquet", engine="fastparquet")
    geo = gpd.GeoDataFrame({"regione": ["Lazio"]}, geometry=[Point(12.5, 41.9)], crs="EPSG:4326")
    geo.to_parquet(tmp_path / "input" / "regioni.parquet")
    return tmp_path


@pytest.fixture
def logged(monkeypatch, recording_logger):
    monkeypatch.setattr(sh, "logger", recording_logger)
    return recording_logger


def spy(monkeypatch, owner, name, result):
    calls = []

    def fake(**kwargs):
        calls.append(kwargs)
        return result

    monkeypatch.setattr(owner, name, fake)
    return calls


# --- the class ------------------------------------------------------------------

def test_module_and_class_surface():
    for name in ["os", "Any", "gpd", "pd", "Self", "InputTypeError", "log_exception", "logger", "Storehouse"]:
        assert hasattr(sh, name), name
    assert Storehouse.__bases__ == (object,)
    assert Storehouse.__qualname__ == "Storehouse" and Storehouse.__module__ == "vesmira.storehouse.storehouse"
    assert Storehouse.__doc__ == (
        "\n    .. deprecated:: 0.2.0\n"
        "    Deprecated since version 0.2.0 in favor of using the library orbelan.\n    ")
    members = [name for name in vars(Storehouse) if not name.startswith("__") or name == "__init__"]
    assert members == ["__init__", "read", "read_geodataframe", "write"]
    assert Storehouse.__init__.__annotations__ == {"data_folder": "str"}
    assert all(getattr(Storehouse, name).__name__ == "wrapper" for name in ["read", "read_geodataframe", "write"])


@pytest.mark.parametrize("folder", [None, 3, __import__("pathlib").Path("."), type("S", (str,), {})("x")])
def test_constructor_refuses_anything_but_text(folder):
    with pytest.raises(TypeError, match="data_folder"):
        Storehouse(folder)


def test_constructor_stores_the_folder_unchanged():
    assert vars(Storehouse(data_folder="no/such/./folder/")) == {"data_folder": "no/such/./folder/"}
    with pytest.raises(TypeError):
        Storehouse()
    with pytest.raises(TypeError):
        Storehouse("a", "b")


# --- reading ------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["bookings.csv", "bookings.parquet"])
def test_read_returns_the_table_and_logs_two_lines(store, frame, logged, name):
    result = Storehouse(str(store)).read(name)
    if name.endswith(".csv"):
        frame = frame.assign(regione=[30, 120, 150])  # the CSV reader's own typing
    pd.testing.assert_frame_equal(result, frame)
    path = os.path.join(str(store), "input", name)
    assert logged.records == [("info", "START loading " + path), ("info", "DONE loading " + path)]


def test_capital_extension_chooses_the_reader_and_keeps_the_name(store, monkeypatch, logged):
    calls = spy(monkeypatch, pd, "read_csv", "frame")
    assert Storehouse(str(store)).read("Bookings.CSV", sep=";") == "frame"
    path = os.path.join(str(store), "input", "Bookings.CSV")
    assert calls == [{"filepath_or_buffer": path, "sep": ";"}]
    assert logged.messages() == ["START loading " + path, "DONE loading " + path]


@pytest.mark.parametrize(
    "extra, engine",
    [({}, "fastparquet"), ({"engine": "pyarrow"}, "pyarrow"), ({"engine": None}, None)],
)
def test_parquet_engine_default(store, monkeypatch, extra, engine):
    calls = spy(monkeypatch, pd, "read_parquet", "frame")
    keywords = dict(extra, columns=["regione"])
    Storehouse(str(store)).read("bookings.parquet", **keywords)
    assert calls == [{"path": os.path.join(str(store), "input", "bookings.parquet"), "engine": engine,
                      "columns": ["regione"]}]
    assert keywords == dict(extra, columns=["regione"])  # the caller's mapping is left alone


def test_read_geodataframe_adds_no_engine(store, monkeypatch):
    calls = spy(monkeypatch, gpd, "read_parquet", "geo")
    Storehouse(str(store)).read_geodataframe("regioni.parquet", columns=["geometry"])
    assert calls == [{"path": os.path.join(str(store), "input", "regioni.parquet"), "columns": ["geometry"]}]


def test_read_geodataframe_reads_geoparquet(store, logged):
    data = Storehouse(str(store))
    geo = data.read_geodataframe("regioni.parquet", in_attr=True)
    assert type(geo) is gpd.GeoDataFrame and list(geo["regione"]) == ["Lazio"]
    assert data.gdf is geo and not hasattr(data, "df")
    assert len(logged.records) == 2


@pytest.mark.parametrize(
    "folder, name, expected",
    [
        ("input", "bookings.csv", "{root}/input/bookings.csv"),
        ("", "bookings.csv", "{root}/bookings.csv"),
        ("/abs", "x.csv", "/abs/x.csv"),
        ("input", "/elsewhere/x.csv", "/elsewhere/x.csv"),
    ],
)
def test_path_rule(store, monkeypatch, folder, name, expected):
    calls = spy(monkeypatch, pd, "read_csv", None)
    Storehouse(str(store)).read(name, folder)
    assert calls[0]["filepath_or_buffer"] == expected.format(root=store)


def test_in_attr_keeps_the_frame_of_the_last_storing_read(store):
    data = Storehouse(str(store))
    first = data.read("bookings.csv", in_attr=True)
    data.read("bookings.parquet", "input", False)
    assert data.df is first
    second = data.read(filename="bookings.parquet", in_attr=True)
    assert data.df is second and not hasattr(data, "gdf")


def run_store(run_forked, folder, call):
    result = run_forked(f"""
        import pandas as pd, geopandas as gpd
        from shapely.geometry import Point
        from vesmira.storehouse.storehouse import Storehouse
        data = Storehouse({str(folder)!r})
        frame = pd.DataFrame({{"a": [1]}})
        {call}
        print("survived")
    """)
    assert result.returncode == 1 and "survived" not in result.stdout, result.stderr
    return result.stderr


# call, method named by the guard, text of the error, progress line logged
GUARDED_READS = [
    ('data.read("t.xlsx")', "read",
     'Exception: File extension ".xlsx" not supported. Supported extensions are ' + READ_LIST, False),
    ('data.read("bookings.XLSX")', "read", 'File extension ".xlsx" not supported', False),
    ('data.read("bookings")', "read", 'File extension "" not supported', False),
    ('data.read(".csv")', "read", 'File extension "" not supported', False),
    ('data.read_geodataframe("bookings.csv")', "read_geodataframe",
     "Supported extensions are ['.parquet']", False),
    ('data.read("bookings.csv", in_attr=1)', "read", "InputTypeError: Storehouse.read", False),
    ('data.read("t.xlsx", "input", None)', "read", "InputTypeError: Storehouse.read", False),
    ('data.read_geodataframe("x.parquet", in_attr=0)', "read_geodataframe",
     "InputTypeError: Storehouse.read_geodataframe", False),
    ('data.read(3)', "read", "'filename'", False),
    ('data.read("bookings.csv", None)', "read", "'folder'", False),
    ('data.read("a.csv", "input", False, "extra")', "read", "positional", False),
    ('data.read("bookings.csv", filepath_or_buffer="x.csv")', "read",
     "multiple values for keyword argument 'filepath_or_buffer'", True),
    ('data.read("bookings.parquet", path="x.parquet")', "read", "multiple values for keyword argument 'path'", True),
    ('data.read("missing.csv")', "read", "FileNotFoundError", True),
    ('data.read("bookings.csv", no_such_keyword=1)', "read", "no_such_keyword", True),
]


@pytest.mark.parametrize("call, method, error, started", GUARDED_READS, ids=[c for c, *_ in GUARDED_READS])
def test_read_failures_end_in_the_guard(store, run_forked, call, method, error, started):
    stderr = run_store(run_forked, store, call)
    assert f"{GUARD}{method} -> " in stderr
    assert error in stderr
    assert ("START loading " in stderr) is started
    assert "DONE loading " not in stderr


def test_missing_data_folder_fails_in_the_reader(tmp_path, run_forked):
    data = Storehouse(str(tmp_path / "absent"))  # accepted
    assert data.data_folder == str(tmp_path / "absent")
    stderr = run_store(run_forked, tmp_path / "absent", 'data.read("bookings.parquet")')
    assert f"{GUARD}read -> " in stderr and "No such file" in stderr


# --- writing -----------------------------------------------------------------------

def test_write_csv_without_index_by_default(store, frame, logged):
    Storehouse(str(store)).write(frame, "out.csv")
    path = os.path.join(str(store), "output", "out.csv")
    assert pd.read_csv(path, dtype=str).columns.tolist() == ["regione", "conteggio"]
    assert logged.records == [("info", "START writing " + path), ("info", "DONE writing " + path)]


@pytest.mark.parametrize(
    "extra, header",
    [({"index": True}, ["", "regione", "conteggio"]), ({"sep": ";"}, ["regione;conteggio"])],
)
def test_write_csv_keywords(store, frame, extra, header):
    keywords = dict(extra)
    Storehouse(str(store)).write(frame, "out.csv", **keywords)
    first_line = (store / "output" / "out.csv").read_text().splitlines()[0]
    assert first_line.split(",") == header
    assert keywords == extra


def test_write_parquet_round_trip_and_capital_extension(store, frame, logged):
    data = Storehouse(str(store))
    data.write(frame, "Out.PARQUET", "")
    path = os.path.join(str(store), "Out.PARQUET")
    pd.testing.assert_frame_equal(pd.read_parquet(path, engine="fastparquet"), frame)
    assert logged.messages() == ["START writing " + path, "DONE writing " + path]


@pytest.mark.parametrize(
    "extra, expected",
    [({}, {"engine": "fastparquet"}), ({"engine": "pyarrow"}, {"engine": "pyarrow"}),
     ({"compression": None}, {"compression": None, "engine": "fastparquet"})],
)
def test_write_parquet_engine_default(store, frame, monkeypatch, extra, expected):
    calls = []

    def to_parquet(self, **keywords):
        calls.append(keywords)
        open(keywords["path"], "wb").close()

    monkeypatch.setattr(pd.DataFrame, "to_parquet", to_parquet)
    Storehouse(str(store)).write(frame, "out.parquet", **extra)
    # The writer writes a partial file beside the target, which then replaces it.
    written = calls[0].pop("path")
    assert os.path.dirname(written) == os.path.join(str(store), "output") and written.endswith(".partial")
    assert calls == [expected]
    assert sorted(os.listdir(store / "output")) == ["out.parquet"]


# A frame whose row 501 can't be written: its text form raises `error`.
FAILING_FRAME = """
class Poison:
    def __init__(self, row, error): self.row, self.error = row, error
    def __str__(self):
        if self.row == 500: raise getattr(__builtins__, self.error)("row 501")
        return str(self.row)
def failing(error):
    return pd.DataFrame({"a": [Poison(i, error) for i in range(1000)], "b": [float(i) for i in range(1000)]})
"""


@pytest.mark.parametrize(
    "name, write",
    [("old.csv", 'data.write(failing("ValueError"), "old.csv", chunksize=100)'),
     ("old.csv", 'data.write(failing("KeyboardInterrupt"), "old.csv", chunksize=100)'),
     ("old.parquet", 'data.write(pd.DataFrame({"a": ["x"] * 500 + [object()] * 500}), "old.parquet", '
                     'row_group_offsets=100)')],
    ids=["csv-error", "csv-interrupted", "parquet-error"],
)
def test_a_failing_write_leaves_the_file_it_replaces_whole(store, run_forked, frame, name, write):
    old = store / "output" / name
    Storehouse(str(store)).write(frame, name)
    before = old.read_bytes()
    stderr = run_store(run_forked, store, f"exec({FAILING_FRAME!r}); {write}")
    assert f"{GUARD}write -> " in stderr and "START writing " in stderr and "DONE writing" not in stderr
    assert old.read_bytes() == before
    assert sorted(os.listdir(store / "output")) == [name]


@pytest.mark.parametrize("extra", [{"mode": "a", "header": False}, {"mode": "w"}])
def test_write_csv_appends_or_replaces_as_asked(store, frame, extra):
    data = Storehouse(str(store))
    data.write(frame, "out.csv")
    (store / "output" / "out.csv").chmod(0o640)
    data.write(frame, "out.csv", **extra)
    rows = pd.read_csv(store / "output" / "out.csv", dtype=str)
    assert len(rows) == (6 if extra["mode"] == "a" else 3)
    assert (store / "output" / "out.csv").stat().st_mode & 0o777 == 0o640
    assert sorted(os.listdir(store / "output")) == ["out.csv"]


GUARDED_WRITES = [
    ('data.write(gpd.GeoDataFrame({"a": [1]}, geometry=[Point(0, 0)]), "g.parquet")',
     "InputTypeError: Storehouse.write", False),
    ('data.write(frame["a"], "s.csv")', "InputTypeError: Storehouse.write", False),
    ('data.write(None, "n.csv")', "InputTypeError: Storehouse.write", False),
    ('data.write(frame, "out.xlsx")', 'File extension ".xlsx" not supported. Supported extensions are '
     + READ_LIST, False),
    ('data.write(frame, "out.csv", "missing")',
     'Exception: Can not write "out.csv" because folder "{root}/missing". Please create it.', False),
    ('data.write(frame, "out.csv", "output/bookings.csv")',
     'Can not write "out.csv" because folder "{root}/output/bookings.csv". Please create it.', False),
    ('data.write(frame, 5)', "'filename'", False),
    ('data.write(frame, "out.csv", path_or_buf="x.csv")', "multiple values for keyword argument 'path_or_buf'",
     True),
    ('data.write(frame, "out.parquet", path="x.parquet")', "multiple values for keyword argument 'path'", True),
    ('data.write(frame, "out.csv", no_such_keyword=1)', "no_such_keyword", True),
]


@pytest.mark.parametrize("call, error, started", GUARDED_WRITES, ids=[c for c, *_ in GUARDED_WRITES])
def test_write_failures_end_in_the_guard(store, run_forked, call, error, started):
    (store / "output" / "bookings.csv").write_text("a\n1\n")
    stderr = run_store(run_forked, store, call)
    assert f"{GUARD}write -> " in stderr
    assert error.format(root=store) in stderr
    assert ("START writing " in stderr) is started
    assert not (store / "missing").exists()
    assert sorted(os.listdir(store / "output")) == ["bookings.csv"] or started


@pytest.mark.parametrize(
    "content, reason",
    [(b"", "it is empty"), (b"PAR1\x00\x01", "it holds 6 bytes, too few for Parquet"),
     (bytes(range(256)) * 40, 'it does not begin and end with the Parquet mark "PAR1"'),
     ("truncated", 'it does not begin and end with the Parquet mark "PAR1"')],
    ids=["empty", "short", "random", "truncated"],
)
@pytest.mark.parametrize("method", ["read", "read_geodataframe"])
def test_a_file_that_is_not_parquet_is_named(store, run_forked, content, reason, method):
    bad = store / "input" / "bad.parquet"
    whole = (store / "input" / "regioni.parquet").read_bytes()
    bad.write_bytes(whole[: len(whole) // 2] if content == "truncated" else content)
    stderr = run_store(run_forked, store, f'data.{method}("bad.parquet")')
    assert f'{GUARD}{method} -> ' in stderr
    assert f'ValueError: "{bad}" is not a valid Parquet file: {reason}' in stderr


def test_zone_aware_bookings_across_the_end_of_summer_time_read_back_at_wall_clock_time(store):
    """Written as CSV, Europe/Rome dates carry two offsets (+02:00, then +01:00); the
    package reads them back at their wall-clock time, as it reads zone-aware dates."""
    from vesmira.datapreparation import utils

    dates = pd.date_range("2024-10-27 00:00", periods=6, freq="h", tz="Europe/Rome")
    data = Storehouse(str(store))
    data.write(pd.DataFrame({"data_prenotazione": dates, "id_prenotazione": range(6)}), "rome.csv")
    lines = (store / "output" / "rome.csv").read_text().splitlines()[1:]
    assert {line.split(",")[0][-6:] for line in lines} == {"+02:00", "+01:00"}
    back = data.read("rome.csv", "output")
    read = utils.column_to_date(df=back, date_col="data_prenotazione")["data_prenotazione"]
    assert read.tolist() == list(dates.tz_localize(None))
