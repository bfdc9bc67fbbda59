import importlib.util
import pathlib

import pandas as pd
import pytest

from vesmira.storehouse.storehouse import Storehouse

GENERATOR = pathlib.Path(__file__).resolve().parents[1] / "examples" / "generate_bookings.py"
USE_CASES = ["televisita", "teleconsulto", "telemonitoraggio", "teleassistenza"]
HIERARCHY = ["paese", "regione", "provincia", "asl"]
# The bookings are written once: the module's tests run on one worker of a parallel run.
pytestmark = pytest.mark.xdist_group("example_bookings")


@pytest.fixture(scope="module")
def bookings_folder(tmp_path_factory):
    spec = importlib.util.spec_from_file_location("generate_bookings", GENERATOR)
    generator = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generator)
    root = tmp_path_factory.mktemp("data")
    generator.write_bookings(root)
    return root


@pytest.mark.parametrize("usecase", USE_CASES)
def test_example_bookings_load_through_the_store(bookings_folder, usecase):
    data = Storehouse(str(bookings_folder))
    table = data.read(f"{usecase}.parquet")
    as_csv = data.read(f"{usecase}.csv", parse_dates=["data_prenotazione"], dtype={"regione": str})
    pd.testing.assert_frame_equal(table, as_csv)

    assert {"id_prenotazione", "data_prenotazione", *HIERARCHY} <= set(table.columns)
    assert table["id_prenotazione"].is_unique and table["data_prenotazione"].is_monotonic_increasing
    assert set(table["paese"]) == {"Italia"}
    assert table["regione"].str.fullmatch(r"\d{3}").all()
    # every province and health authority sits in one region, and one province per authority
    assert (table.groupby("provincia")["regione"].nunique() == 1).all()
    assert (table.groupby("asl")["provincia"].nunique() == 1).all()
    assert 3000 <= len(table) <= 50000

    daily = table.set_index("data_prenotazione").resample("D").size()
    assert (daily == 0).sum() >= 3  # days without any booking
    weekday = daily.groupby(daily.index.dayofweek).mean()
    assert weekday[6] < 0.2 * weekday[0]  # Sundays are quiet
    assert ("id_teleconsulto" in table.columns) is (usecase == "teleconsulto")


def test_teleconsultations_are_booked_more_than_once(bookings_folder):
    table = Storehouse(str(bookings_folder)).read("teleconsulto.parquet")
    sizes = table.groupby("id_teleconsulto").size()
    assert sizes.max() > 1 and (sizes == 1).any()
    assert (table.groupby("id_teleconsulto")["asl"].nunique() == 1).all()
