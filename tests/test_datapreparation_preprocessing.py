import pandas as pd
import pytest

from vesmira.datapreparation import preprocessing
from vesmira.datapreparation.case_shaping import TCPreprocess, TVPreprocess
from vesmira.datapreparation.learner_shaping import ProphetPreprocess

SETTINGS = dict(hierarchy={"regione": "regione"}, conversion={}, target_col="id", date_col="data",
                time_granularity="D", missing_data_strategy=0)


class Member:
    """Stands in for a preprocessor: records its construction and calls."""

    events = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.events.append((type(self).__name__, "init", tuple(kwargs)))

    def fit(self):
        self.events.append((type(self).__name__, "fit"))
        return self

    def transform(self, X):
        self.events.append((type(self).__name__, "transform", X))
        return self.result(X)


class Case(Member):
    def result(self, X):
        return "use-case table"


class Model(Member):
    returned = ("X", "S", "tags")

    def result(self, X):
        return self.returned


@pytest.fixture
def members(monkeypatch, recording_logger):
    Member.events = []
    Model.returned = ("X", "S", "tags")
    monkeypatch.setattr(preprocessing, "logger", recording_logger)
    for name in ["TCPreprocess", "TVPreprocess", "TMPreprocess", "TAPreprocess"]:
        monkeypatch.setattr(preprocessing, name, type(name, (Case,), {}))
    monkeypatch.setattr(preprocessing, "ProphetPreprocess", type("ProphetPreprocess", (Model,), {}))
    return recording_logger


@pytest.mark.parametrize(
    "usecase, member, settings",
    [
        ("TeleConsulto", "TCPreprocess", ("hierarchy", "conversion", "target_col", "date_col")),
        ("televisita", "TVPreprocess", ("hierarchy", "conversion", "date_col")),
        ("TELEMONITORAGGIO", "TMPreprocess", ("hierarchy", "conversion", "date_col")),
        ("teleassistenza", "TAPreprocess", ("hierarchy", "conversion", "date_col")),
    ],
)
def test_construction_picks_members_and_hands_settings(members, usecase, member, settings):
    pre = preprocessing.PreprocessingClass(usecase, "PROPHET", unrelated=1, **SETTINGS)
    assert Member.events == [
        (member, "init", settings),
        ("ProphetPreprocess", "init", ("hierarchy", "time_granularity", "date_col", "missing_data_strategy")),
    ]
    assert pre.case_shaping.kwargs["hierarchy"] is SETTINGS["hierarchy"]
    assert pre.learner_shaping.kwargs["hierarchy"] is SETTINGS["hierarchy"]
    assert set(vars(pre)) == {"case_shaping", "learner_shaping"}
    assert members.messages() == [
        f"Instantiated the Preprocessing class for usecase: {usecase} and model: PROPHET."
    ]


def test_calling_orders(members):
    pre = preprocessing.PreprocessingClass(usecase="televisita", model="prophet", **SETTINGS)
    Member.events.clear()
    X = pd.DataFrame()
    assert pre.fit_transform(X) == ("X", "S", "tags")
    assert Member.events == [
        ("TVPreprocess", "fit"), ("TVPreprocess", "transform", X),
        ("ProphetPreprocess", "fit"), ("ProphetPreprocess", "transform", "use-case table"),
    ]
    Member.events.clear()
    assert pre.fit() is None
    assert pre.transform(X=X) == ("X", "S", "tags")
    assert [e[:2] for e in Member.events] == [
        ("TVPreprocess", "fit"), ("ProphetPreprocess", "fit"),
        ("TVPreprocess", "transform"), ("ProphetPreprocess", "transform"),
    ]
    assert len(members.messages()) == 1


@pytest.mark.parametrize("returned, name", [(["X", "S", "tags"], "list"), (pd.DataFrame(), "DataFrame")])
def test_result_must_be_a_tuple(members, returned, name):
    pre = preprocessing.PreprocessingClass("televisita", "prophet", **SETTINGS)
    Model.returned = returned
    for call in (pre.transform, pre.fit_transform):
        Member.events.clear()
        with pytest.raises(TypeError, match=f"^Expected tuple, got {name}$"):
            call(pd.DataFrame())
        assert [e[1] for e in Member.events if e[1] == "transform"] == ["transform", "transform"]
    Model.returned = None
    assert pre.transform(pd.DataFrame()) is None
    with pytest.raises(TypeError):
        pre.transform()


def test_real_members_prepare_bookings(recording_logger):
    pre = preprocessing.PreprocessingClass("Televisita", "Prophet", **SETTINGS)
    assert type(pre.case_shaping) is TVPreprocess and type(pre.learner_shaping) is ProphetPreprocess
    bookings = pd.DataFrame({"regione": ["Lazio", "Sicilia", "Lazio"],
                             "data": ["2024-01-01 10:00", "2024-01-01 11:00", "2024-01-03 09:00"]})
    X, S, tags = pre.fit_transform(bookings)
    assert X["y"].tolist() == [2, 0, 1, 1, 0, 1, 1, 0, 0]
    assert S.shape == (3, 2) and list(tags) == ["Italia", "regione"]
    assert bookings["data"].dtype == object
    with pytest.raises(TypeError):
        TCPreprocess({}, {}, None, "d")


GUARDED = [
    ("None, 'other'", "TypeError", "usecase"),
    ("'televisita', 5", "TypeError", "model"),
    ("'televisita'", "TypeError", "model"),
    ("'televisita', 'prophet', {}", "TypeError", "positional"),
    ("' televisita', 'prophet', **SETTINGS", "Exception: Usecase \" televisita\" not managed by the Preprocessing procedures.", ""),
    ("'TeleVisita', 'Arima', **SETTINGS", "Exception: Model \"Arima\" not managed by the Preprocessing procedures.", ""),
    ("'teleconsulto', 'prophet', hierarchy={}, conversion={}, date_col='d'", "KeyError: 'target_col'", ""),
    ("'teleassistenza', 'prophet'", "KeyError: 'hierarchy'", ""),
    ("'televisita', 'arima'", "KeyError: 'hierarchy'", ""),
    ("'teleconsulto', 'prophet', **dict(SETTINGS, target_col=1)", "TypeError", "target_col"),
    ("'televisita', 'prophet', **dict(SETTINGS, time_granularity=None)", "TypeError", "time_granularity"),
]


@pytest.mark.parametrize("arguments, error, named", GUARDED)
def test_failed_construction_is_logged_and_ends_the_process(run_forked, arguments, error, named):
    child = run_forked(
        f"""
        from vesmira.datapreparation.preprocessing import PreprocessingClass
        SETTINGS = {SETTINGS!r}
        PreprocessingClass({arguments})
        print("constructed")
        """
    )
    assert child.returncode == 1
    assert "constructed" not in child.stdout
    assert "There was an Error in PreprocessingClass -> " in child.stderr
    assert error in child.stderr and named in child.stderr
    assert "Instantiated the Preprocessing class" not in child.stderr
