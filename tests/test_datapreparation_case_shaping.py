import pandas as pd
import pytest

from vesmira.datapreparation import case_shaping
from vesmira.datapreparation.case_shaping import TAPreprocess, TCPreprocess, TMPreprocess, TVPreprocess

STEPS = ["clean_df_columns", "column_to_int", "column_to_date", "map_columns", "filter_target_col"]
UNTYPED = [TVPreprocess, TMPreprocess, TAPreprocess]


@pytest.fixture
def steps(monkeypatch, recording_logger):
    record = []
    monkeypatch.setattr(case_shaping, "logger", recording_logger)
    for name in STEPS:
        def step(_name=name, **kwargs):
            record.append((_name, kwargs))
            return f"after {_name}"
        monkeypatch.setattr(case_shaping, name, step)
    return record, recording_logger


def test_teleconsultation_argument_types():
    for args, named in [
        (([], {}, "id", 5), "hierarchy"),
        (({}, None, "id", "d"), "conversion"),
        (({}, {}, None, "d"), "target_col"),
        (({}, {}, "id", b"d"), "date_col"),
    ]:
        with pytest.raises(TypeError, match=named):
            TCPreprocess(*args)
    pre = TCPreprocess(hierarchy={"a": 1}, conversion={2: 3}, target_col="id", date_col="d")
    assert (pre.hierarchy, pre.conversion, pre.target_col, pre.date_col) == ({"a": 1}, {2: 3}, "id", "d")


@pytest.mark.parametrize("cls", UNTYPED)
def test_other_use_cases_take_any_setting(cls):
    pre = cls(None, 5, date_col=None)
    assert (pre.hierarchy, pre.conversion, pre.date_col) == (None, 5, None)
    with pytest.raises(TypeError):
        cls({}, {}, "d", target_col="id")
    with pytest.raises(TypeError):
        cls({}, {})
    assert pre.fit() is pre and pre.fit(None) is pre and pre.fit(X=pd.DataFrame()) is pre
    assert pre.conversion == 5
    with pytest.raises(TypeError):
        pre.fit(pd.DataFrame(), 1)
    assert cls.__init__.__annotations__ == {}


@pytest.mark.parametrize("cls, filtered", [(TCPreprocess, True)] + [(c, False) for c in UNTYPED])
def test_pipeline_order_and_keywords(steps, cls, filtered):
    record, log = steps
    settings = dict(hierarchy={"r": "r"}, conversion={"r": "t"}, date_col="d")
    if filtered:
        settings["target_col"] = "id"
    pre = cls(**settings)
    X = pd.DataFrame({"r": [1]})
    assert pre.transform(X) == ("after filter_target_col" if filtered else "after map_columns")
    assert [name for name, _ in record] == STEPS[: 5 if filtered else 4]
    assert record[0][1]["df"] is X and record[0][1]["hierarchy"] is settings["hierarchy"]
    assert record[1][1] == {"df": "after clean_df_columns", "hierarchy": {"r": "r"}, "conversion": {"r": "t"}}
    assert record[2][1] == {"df": "after column_to_int", "date_col": "d"}
    assert record[3][1] == {"df": "after column_to_date", "hierarchy": {"r": "r"}, "conversion": {"r": "t"}}
    if filtered:
        assert record[4][1] == {"df": "after map_columns", "target_col": "id"}
    assert log.messages("info") == ["Preparing Dataset for Model Specific Preprocessing."]


def test_info_line_is_written_before_a_failing_step(steps, monkeypatch):
    record, log = steps

    def broken(**kwargs):
        raise KeyError("regione")

    monkeypatch.setattr(case_shaping, "clean_df_columns", broken)
    with pytest.raises(KeyError):
        TVPreprocess({}, {}, "d").transform(X=pd.DataFrame())
    assert log.messages("info") == ["Preparing Dataset for Model Specific Preprocessing."]
    assert record == []


def test_teleconsultation_bookings_become_the_use_case_table(monkeypatch, recording_logger):
    import sys
    import types

    constants = types.ModuleType("vesmira.utility.constants")
    constants.code_to_region_name = {"030": "Lombardia", "120": "Lazio"}
    monkeypatch.setitem(sys.modules, "vesmira.utility.constants", constants)
    monkeypatch.setattr(case_shaping, "logger", recording_logger)
    bookings = pd.DataFrame(
        {
            " regione": ["030", "120", "120", "030"],
            "asl ": ["ATS Milano ", "ASL Roma 1", "ASL Roma 1", "ATS Milano"],
            "data_prenotazione": ["2024-01-02 09:30", "2024-01-02 10:00", "2024-01-02 10:00", "2024-01-03 08:00"],
            "id_teleconsulto": ["TC1", "TC2", "TC2", "TC3"],
        }
    )
    pre = TCPreprocess({"regione": "regione", "asl": "asl"}, {"regione": "code_to_region_name"},
                       "id_teleconsulto", "data_prenotazione")
    table = pre.fit().transform(bookings)
    assert table["regione"].tolist() == ["Lombardia", "Lazio", "Lombardia"]
    assert table["asl"].tolist() == ["ATS Milano", "ASL Roma 1", "ATS Milano"]
    assert str(table["data_prenotazione"].dtype) == "datetime64[ns]"
    assert bookings[" regione"].tolist() == ["030", "120", "120", "030"]
