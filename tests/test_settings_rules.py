import collections
import datetime
import inspect
import pathlib
import textwrap

import pytest
import tomli

from vesmira.utility import settings_rules as sr
from vesmira.utility.exceptions import ConversionError, InputTypeError

EXAMPLE_CONFIG = pathlib.Path(__file__).resolve().parents[1] / "examples" / "config"
MODULE = "vesmira.utility.settings_rules"

SIX_LINES = [
    "Check Config Sections - OK",
    "Check Config Section <usecase> - OK",
    "Check Config Section <model> - OK",
    "Check Config Section <hyperparameters> - OK",
    "Check Config Section <Preprocessing> - OK",
    "Check Config Section <Forecasting - Preprocessig> - OK",
]

CONFIG = textwrap.dedent(
    """
    [usecase]
    usecase = "televisita"
    [model]
    model_name = "prophet"
    apply_reconciler = "hierarchical"
    [hyperparameters]
    changepoint_prior_scale = [0.01, 0.1]
    seasonality_prior_scale = { min = 0.1, max = 10.0, count = 3 }
    [preprocessing]
    missing_data_strategy = 0
    time_granularity = "D"
    target_col = "id_teleconsulto"
    date_col = "data_prenotazione"
    [validation_test_split]
    validation_obs = 10
    test_obs = 3
    [forecasting]
    num_forecast_periods = 3
    start_date = "2025-01-01"
    [hierarchy]
    paese = "paese"
    regione = "regione"
    """
)

REFERENCE = textwrap.dedent(
    """
    [usecase]
    usecase = ["televisita", "teleconsulto"]
    [model]
    model_name = "prophet"
    apply_reconciler = ["hierarchical", "boosting", ""]
    [hyperparameters]
    possible_hyperparameters = ["changepoint_prior_scale", "seasonality_prior_scale"]
    [preprocessing]
    missing_data_strategy_strings = ["ffill"]
    missing_data_strategy_dict_keys = ["interpolation", "order"]
    allowed_interpolation_methods = ["linear"]
    time_granularity = ["H", "D", "W", "M"]
    [validation_test_split]
    [forecasting]
    [hierarchy]
    [conversion]
    """
)


def write_pair(folder, config=CONFIG, reference=REFERENCE):
    (folder / "config_check").mkdir(exist_ok=True)
    (folder / "run.toml").write_text(config)
    (folder / "config_check" / "ref.toml").write_text(reference)
    return folder


def caller(function):
    return f"{MODULE}.{function}"


# --- the module ------------------------------------------------------------------

FUNCTIONS = [
    ("get_configuration", {"config_path": "str", "config_file": "str", "return": "Dict[str, Any]"}),
    ("config_reading", {"config_dict": "Dict[str, str]", "config_dict_parsing": "Dict[str, str]",
                        "return": "Tuple[dict, dict]"}),
    ("config_key_parsing", {"config_file": "Dict[str, Any]", "config_file_parsing": "Dict[str, Any]"}),
    ("check_usecases", {"usecase": "str", "possible_usecases": "List[str]"}),
    ("check_model", {"model_name": "str", "reference_model_name": "str", "apply_reconciler": "str",
                     "reference_apply_reconciler": "List[str]"}),
    ("check_hyperparameters", {"hyperparameters": "List[str]", "possible_hyperparameters": "List[str]"}),
    ("check_hyperparameters_value",
     {"hyperparameters": "Dict[str, Union[List[str], Dict[str, Union[int, float]]]]"}),
    ("check_missing_data_strategy", {"missing_data_strategy": "Union[str, int, dict]",
                                     "possible_strategies": "List[str]", "possible_dictionary_keys": "List[str]",
                                     "possible_interpolation_methods": "List[str]"}),
    ("check_time_granularity", {"time_granularity": "str", "possible_time_granularities": "List[str]"}),
    ("check_preprocessing", {"target_col": "str", "date_col": "str"}),
    ("check_split_forecasting", {"time_granularity": "str", "validation_obs": "int", "test_obs": "int",
                                 "num_forecast_periods": "int", "start_date": "str"}),
    ("check_hierarchy", {"hierarchy": "Dict[str, str]"}),
    ("check_conversion", {"conversion": "Dict[str, str]"}),
]


def test_module_binds_its_imports_then_fourteen_functions_in_order():
    names = list(vars(sr))
    imported = ["Dict", "Any", "List", "Tuple", "Union", "tomli", "os", "pd", "InputTypeError",
                "check_not_in_iterable", "check_not_isinstance", "check_datatype_convertible",
                "get_module_and_function", "log_exception", "logger"]
    assert all(name in names for name in imported)
    functions = [name for name in names if name.startswith(("get_configuration", "config_", "check_"))
                 and name not in imported]
    assert functions == [name for name, _ in FUNCTIONS] + ["config_parsing"]
    assert sr.InputTypeError is InputTypeError


@pytest.mark.parametrize("name, annotations", FUNCTIONS, ids=[n for n, _ in FUNCTIONS])
def test_declared_types_and_required_arguments(name, annotations):
    function = getattr(sr, name)
    assert function.__name__ == name and function.__module__ == MODULE
    assert function.__annotations__ == annotations
    parameters = inspect.signature(function).parameters.values()
    assert [p.name for p in parameters] == [k for k in annotations if k != "return"]
    assert all(p.default is inspect.Parameter.empty for p in parameters)


def test_config_parsing_is_the_guards_wrapper():
    assert sr.config_parsing.__name__ == "wrapper"
    assert not getattr(sr.config_parsing, "__annotations__", {})


class StrChild(str):
    pass


class ListChild(list):
    pass


# function, arguments in order, the argument the type error must name
ARGUMENT_TESTS = [
    ("get_configuration", [pathlib.Path("."), "a.toml"], "config_path"),
    ("get_configuration", [".", None], "config_file"),
    ("config_reading", [collections.OrderedDict(), {}], "config_dict"),
    ("config_reading", [{}, None], "config_dict_parsing"),
    ("config_key_parsing", [[], {}], "config_file"),
    ("check_usecases", ["televisita", "televisita"], "possible_usecases"),
    ("check_usecases", [StrChild("televisita"), ["televisita"]], "usecase"),
    ("check_model", ["prophet", "prophet", None, [""]], "apply_reconciler"),
    ("check_model", [None, 1, "", [""]], "model_name"),
    ("check_hyperparameters", [("a",), ["a"]], "hyperparameters"),
    ("check_hyperparameters_value", [[("a", [1])]], "hyperparameters"),
    ("check_missing_data_strategy", [0, ["ffill"], ("interpolation",), ["linear"]], "possible_dictionary_keys"),
    ("check_missing_data_strategy", [0, [], [], ListChild()], "possible_interpolation_methods"),
    ("check_time_granularity", ["D", "D"], "possible_time_granularities"),
    ("check_preprocessing", ["y", None], "date_col"),
    ("check_preprocessing", [1, None], "target_col"),
    ("check_split_forecasting", ["D", True, 3, 3, "2025-01-01"], "validation_obs"),
    ("check_split_forecasting", ["D", 10, 3.0, 3, "2025-01-01"], "test_obs"),
    ("check_split_forecasting", ["D", 10, 3, 3, datetime.date(2025, 1, 1)], "start_date"),
    ("check_hierarchy", [collections.OrderedDict(a="b")], "hierarchy"),
    ("check_conversion", [None], "conversion"),
]


@pytest.mark.parametrize("name, args, named", ARGUMENT_TESTS)
def test_exact_type_argument_test_names_the_first_refused_argument(name, args, named):
    with pytest.raises(TypeError, match=f"'{named}'") as error:
        getattr(sr, name)(*args)
    assert not isinstance(error.value, InputTypeError)


def test_missing_and_surplus_arguments_are_type_errors():
    with pytest.raises(TypeError):
        sr.check_usecases("televisita")
    with pytest.raises(TypeError):
        sr.check_preprocessing("a", "b", "c")
    with pytest.raises(TypeError):
        sr.check_preprocessing(target_col="a", date_col="b", other="c")


# --- reading the files --------------------------------------------------------------

def test_get_configuration_returns_the_whole_document(tmp_path):
    write_pair(tmp_path)
    document = sr.get_configuration(str(tmp_path), "run.toml")
    assert document == tomli.loads(CONFIG)
    assert list(document) == ["usecase", "model", "hyperparameters", "preprocessing",
                              "validation_test_split", "forecasting", "hierarchy"]


@pytest.mark.parametrize("name", ["RUN.toml", "run", "config_check/ref.toml"])
def test_get_configuration_name_must_be_a_listed_entry(tmp_path, name):
    write_pair(tmp_path)
    with pytest.raises(Exception) as error:
        sr.get_configuration(str(tmp_path), name)
    assert type(error.value) is Exception
    assert str(error.value) == (f"File {name} not found in {tmp_path} "
                                "please double check that the filename is correct.")


def test_get_configuration_file_errors(tmp_path):
    write_pair(tmp_path)
    with pytest.raises(FileNotFoundError):
        sr.get_configuration(str(tmp_path / "absent"), "run.toml")
    with pytest.raises(IsADirectoryError):
        sr.get_configuration(str(tmp_path), "config_check")
    (tmp_path / "broken.toml").write_text("[usecase\n")
    with pytest.raises(tomli.TOMLDecodeError):
        sr.get_configuration(str(tmp_path), "broken.toml")
    (tmp_path / "empty.toml").write_text("")
    assert sr.get_configuration(str(tmp_path), "empty.toml") == {}


def test_get_configuration_reads_the_file_anew(tmp_path):
    write_pair(tmp_path)
    assert sr.get_configuration(str(tmp_path), "run.toml")["usecase"]["usecase"] == "televisita"
    (tmp_path / "run.toml").write_text(CONFIG.replace('"televisita"', '"teleconsulto"'))
    assert sr.get_configuration(str(tmp_path), "run.toml")["usecase"]["usecase"] == "teleconsulto"


def test_config_reading_pairs_configuration_and_reference(tmp_path):
    write_pair(tmp_path)
    location = {"config_path": str(tmp_path), "config_file": "run.toml", "ignored": 1}
    configuration, reference = sr.config_reading(location, {"config_path": str(tmp_path), "config_file": "ref.toml"})
    assert configuration == tomli.loads(CONFIG) and reference == tomli.loads(REFERENCE)


def test_config_reading_errors(tmp_path):
    write_pair(tmp_path)
    with pytest.raises(KeyError, match="config_path"):  # the folder is looked up before the file
        sr.config_reading({}, {})
    with pytest.raises(Exception, match="File none.toml not found"):  # configuration reported first
        sr.config_reading({"config_path": str(tmp_path), "config_file": "none.toml"},
                          {"config_path": str(tmp_path), "config_file": "nor.toml"})
    with pytest.raises(Exception, match=f"File run.toml not found in {tmp_path / 'config_check'} "):
        sr.config_reading({"config_path": str(tmp_path), "config_file": "run.toml"},
                          {"config_path": str(tmp_path), "config_file": "run.toml"})
    with pytest.raises(KeyError, match="config_file"):
        sr.config_reading({"config_path": str(tmp_path)}, {})
    with pytest.raises(TypeError, match="'config_path'"):
        sr.config_reading({"config_path": 3, "config_file": "run.toml"}, {})


@pytest.mark.parametrize(
    "config, reference",
    [({}, {"usecase": 1}), ({"usecase": {}}, {"usecase": 1, "model": 2, "extra": 3})],
)
def test_config_key_parsing_passes(config, reference):
    assert sr.config_key_parsing(config, reference) is None


@pytest.mark.parametrize(
    "config, message",
    [
        ({"usecase": 1, "model": 2, "hierarchy": 3},
         "Invalid value for hierarchy. Value not found in dict_keys(['usecase', 'model'])"),
        ({"Usecase": 1}, "Invalid value for Usecase. Value not found in dict_keys(['usecase', 'model'])"),
    ],
)
def test_config_key_parsing_refuses_unknown_top_level_keys(config, message):
    with pytest.raises(InputTypeError) as error:
        sr.config_key_parsing(config, {"usecase": {}, "model": {}})
    assert error.value.func == caller("config_key_parsing")
    assert error.value.message == message


# --- section checks -------------------------------------------------------------------

@pytest.mark.parametrize(
    "check, value, allowed, passes",
    [
        ("check_usecases", "televisita", ["teleassistenza", "televisita"], True),
        ("check_usecases", "Televisita", ["teleassistenza", "televisita"], False),
        ("check_usecases", "televisita ", ["televisita"], False),
        ("check_time_granularity", "D", ["H", "D"], True),
        ("check_time_granularity", "d", ["H", "D"], False),
        ("check_time_granularity", "D", [], False),
    ],
)
def test_membership_checks(check, value, allowed, passes):
    if passes:
        assert getattr(sr, check)(value, allowed) is None
        return
    with pytest.raises(InputTypeError) as error:
        getattr(sr, check)(value, allowed)
    assert error.value.func == caller(check)
    assert error.value.message == f"Invalid value for {value}. Value not found in {allowed}"


@pytest.mark.parametrize(
    "model_name, reconciler, allowed, message",
    [
        ("prophet", "hierarchical", ["hierarchical", "boosting", ""], None),
        ("prophet", "", ["hierarchical", "boosting", ""], None),
        ("prophet", "", ["hierarchical"], "Invalid value for . Value not found in ['hierarchical']"),
        ("arima", "bottom_up", ["hierarchical"], "Invalid value for bottom_up. Value not found in ['hierarchical']"),
        ("Prophet", "boosting", ["boosting"], "model_name Prophet MUST be equal to reference_model_name prophet"),
    ],
)
def test_check_model(model_name, reconciler, allowed, message):
    if message is None:
        assert sr.check_model(model_name, "prophet", reconciler, allowed) is None
        return
    with pytest.raises(InputTypeError) as error:
        sr.check_model(model_name=model_name, reference_model_name="prophet",
                       apply_reconciler=reconciler, reference_apply_reconciler=allowed)
    assert error.value.func == caller("check_model") and error.value.message == message


@pytest.mark.parametrize(
    "names, allowed, message",
    [
        ([], [], None),
        (["a", StrChild("b")], ["a", "b"], None),
        (["a", 5], ["a"], "Type input obj <class 'int'> must be <class 'str'>"),
        (["c", 5], ["a"], "Invalid value for c. Value not found in ['a']"),
    ],
)
def test_check_hyperparameters(names, allowed, message):
    if message is None:
        assert sr.check_hyperparameters(names, allowed) is None
        return
    with pytest.raises(InputTypeError) as error:
        sr.check_hyperparameters(names, allowed)
    assert error.value.func == caller("check_hyperparameters") and error.value.message == message


@pytest.mark.parametrize(
    "settings, passes",
    [
        ({}, True),
        ({"a": [1, "x", None], "b": {"min": 0.1, "max": 1, "count": 2}, "c": ListChild([1])}, True),
        ({"a": [1], "b": 3, "c": "text"}, False),
        ({"a": "additive"}, False),
        ({"a": (1, 2)}, False),
    ],
)
def test_check_hyperparameters_value(settings, passes):
    if passes:
        assert sr.check_hyperparameters_value(settings) is None
        return
    with pytest.raises(InputTypeError) as error:
        sr.check_hyperparameters_value(settings)
    assert error.value.func == caller("check_hyperparameters_value")
    assert error.value.message == "The hyperparameters to specify must be List or Dict"


TEN = list(range(10))


@pytest.mark.parametrize(
    "settings, message",
    [
        ({"n_changepoints": {"min": 0, "max": 1, "count": 1_000_000_000_000}},
         "Hyperparameter n_changepoints range {'min': 0, 'max': 1, 'count': 1000000000000}: count gives "
         "1000000000000 values, more than the grid's limit of 10000 combinations"),
        ({"changepoint_range": {"min": 0.1, "max": 0.9, "step": 1e-300}},
         "Hyperparameter changepoint_range range {'min': 0.1, 'max': 0.9, 'step': 1e-300}: step 1e-300 gives "),
        ({"changepoint_range": {"min": float("nan"), "max": 0.9, "count": 3}}, "min must be a finite number"),
        ({"changepoint_range": {"min": 0.1, "max": float("inf"), "count": 3}}, "max must be a finite number"),
        ({"changepoint_range": {"min": 0.1, "max": 0.5, "step": float("nan")}}, "step must be a number greater than 0"),
        ({"changepoint_range": {"min": 0.1, "max": 0.5}}, "give exactly one of count and step"),
        ({"growth": []}, "Hyperparameter growth has an empty list of choices"),
        ({"growth": ListChild()}, "Hyperparameter growth has an empty list of choices"),
        ({f"h{k}": TEN for k in range(8)},
         "The hyperparameters give 100000000 combinations (h0: 10 x h1: 10 x h2: 10 x h3: 10 x h4: 10 x h5: 10 x "
         "h6: 10 x h7: 10), more than the grid's limit of 10000 combinations"),
    ],
)
def test_check_hyperparameters_value_refuses_grids_that_cannot_run(settings, message):
    with pytest.raises(InputTypeError) as error:
        sr.check_hyperparameters_value(settings)
    assert error.value.func == caller("check_hyperparameters_value")
    assert message in error.value.message


@pytest.mark.parametrize("check", ["check_hierarchy", "check_conversion"])
@pytest.mark.parametrize(
    "table, refused",
    [({}, None), ({1: "a", None: StrChild("b")}, None), ({"a": "x", "b": True, "c": 3}, bool),
     ({"a": 2}, int)],
)
def test_check_hierarchy_and_conversion(check, table, refused):
    if refused is None:
        assert getattr(sr, check)(table) is None
        return
    with pytest.raises(InputTypeError) as error:
        getattr(sr, check)(table)
    assert error.value.func == caller(check)
    assert error.value.message == f"Type input obj {refused} must be <class 'str'>"


def test_check_preprocessing_accepts_two_texts():
    assert sr.check_preprocessing("id_teleconsulto", "data_prenotazione") is None


# --- missing-data strategy ----------------------------------------------------------

STRINGS, KEYS, METHODS = ["ffill", "mean"], ["interpolation", "order"], ["linear", "spline"]
ZERO = "Invalid value for missing_data_strategy. It must be equal to 0"
KIND = ("Invalid type for 'missing_data_strategy' in 'settings_rules.check_missing_data_strategy'. "
        "It must be str or int or dict")


@pytest.mark.parametrize(
    "strategy, error, message",
    [
        ("ffill", None, None),
        (0, None, None),
        (False, None, None),
        ({"interpolation": "spline", "order": 3}, None, None),
        ({"order": True, "interpolation": "linear"}, InputTypeError,
         "Invalid value for order: True. The interpolation order must be an integer, not a boolean"),
        ("Ffill", InputTypeError, "Invalid value for Ffill. Value not found in ['ffill', 'mean']"),
        (1, TypeError, ZERO),
        (-1, TypeError, ZERO),
        (True, TypeError, ZERO),
        (0.0, TypeError, KIND),
        (None, TypeError, KIND),
        (["ffill"], TypeError, KIND),
        (datetime.date(2024, 1, 1), TypeError, KIND),
        ({"method": "linear"}, InputTypeError,
         "Invalid value for method. Value not found in ['interpolation', 'order']"),
        ({"interpolation": "cubic", "order": 2}, InputTypeError,
         "Invalid value for cubic. Value not found in ['linear', 'spline']"),
        ({"interpolation": "linear", "order": 2.0}, InputTypeError,
         "Type input obj <class 'float'> must be <class 'int'>"),
        ({"interpolation": "linear", "order": "2"}, InputTypeError,
         "Type input obj <class 'str'> must be <class 'int'>"),
        ({}, KeyError, "interpolation"),
        ({"order": 1}, KeyError, "interpolation"),
        ({"interpolation": "linear"}, KeyError, "order"),
    ],
)
def test_check_missing_data_strategy(strategy, error, message):
    if error is None:
        assert sr.check_missing_data_strategy(strategy, STRINGS, KEYS, METHODS) is None
        return
    with pytest.raises(error) as raised:
        sr.check_missing_data_strategy(missing_data_strategy=strategy, possible_strategies=STRINGS,
                                       possible_dictionary_keys=KEYS, possible_interpolation_methods=METHODS)
    if error is InputTypeError:
        assert raised.value.func == caller("check_missing_data_strategy")
        assert raised.value.message == message
    elif error is KeyError:
        assert raised.value.args == (message,)
    else:
        assert type(raised.value) is TypeError and str(raised.value) == message


def test_text_strategy_ignores_the_other_lists_and_tables_need_both_keys():
    assert sr.check_missing_data_strategy("mean", ["mean"], [], []) is None
    with pytest.raises(InputTypeError, match="Invalid value for order"):
        sr.check_missing_data_strategy({"interpolation": "linear", "order": 1}, [], ["interpolation"], ["linear"])


# --- split and forecast horizon -------------------------------------------------------

@pytest.mark.parametrize(
    "granularity, validation, test, horizon, message",
    [
        ("D", 10, 3, 3, None),
        ("H", 30, 6, 6, None),
        ("M", 5, 2, 2, None),
        ("Q", 5, 2, 2, None),
        ("D", 10, 0, 3, "Validation size 10, Test size 0 and Future forecast periods 3 MUST be greater than 0."),
        ("D", 10, 12, -1, "Validation size 10, Test size 12 and Future forecast periods -1 MUST be greater than 0."),
        ("D", 10, 10, 3, "Validation size 10 MUST be greater than Test size 10 and Future forecast periods 3"),
        ("D", 10, 3, 10, "Validation size 10 MUST be greater than Test size 3 and Future forecast periods 10"),
        ("D", 10, 4, 3, "Validation size 10 MUST be greater than Test size 4 and Future forecast periods 3 "
                        "of at least 7 for time granularity D"),
        ("H", 30, 6, 7, "Validation size 30 MUST be greater than Test size 6 and Future forecast periods 7 "
                        "of at least 24 for time granularity H"),
        ("W", 5, 2, 2, "Validation size 5 MUST be greater than Test size 2 and Future forecast periods 2 "
                       "of at least 4 for time granularity W"),
        ("d", 4, 2, 1, "Validation size 4 MUST be greater than Test size 2 and Future forecast periods 1 "
                       "of at least 3 for time granularity d"),
    ],
)
def test_check_split_forecasting(granularity, validation, test, horizon, message):
    arguments = dict(time_granularity=granularity, validation_obs=validation, test_obs=test,
                     num_forecast_periods=horizon, start_date="2025-01-01")
    if message is None:
        assert sr.check_split_forecasting(**arguments) is None
        return
    with pytest.raises(InputTypeError) as error:
        sr.check_split_forecasting(**arguments)
    assert error.value.func == caller("check_split_forecasting") and error.value.message == message


@pytest.mark.parametrize("start_date", ["", "now", "today", "NaT"])
def test_start_date_must_be_a_date(start_date):
    with pytest.raises(InputTypeError) as error:
        sr.check_split_forecasting("D", 10, 3, 3, start_date)
    assert error.value.func == caller("check_split_forecasting")
    assert error.value.message == (f"Invalid value for start_date: {start_date!r}. It must be the first date of "
                                   'the forecast, such as "2025-01-01"')


def test_start_date_is_tested_before_the_sizes():
    with pytest.raises(ConversionError) as error:
        sr.check_split_forecasting("D", 0, 0, 0, "not a date")
    assert error.value.func == caller("check_split_forecasting")


# --- the validation run ------------------------------------------------------------

def test_example_configuration_validates(monkeypatch, recording_logger):
    monkeypatch.setattr(sr, "logger", recording_logger)
    assert sr.config_parsing(str(EXAMPLE_CONFIG), "config.toml", "config_check.toml") is None
    assert recording_logger.records == [("info", line) for line in SIX_LINES]


def test_valid_pair_with_extra_sections_logs_the_six_lines(tmp_path, monkeypatch, recording_logger):
    config = CONFIG + '[conversion]\nregione = "code_to_region_name"\n[general]\nproject = 5\n'
    write_pair(tmp_path, config, REFERENCE + "[general]\n")
    monkeypatch.setattr(sr, "logger", recording_logger)
    assert sr.config_parsing(str(tmp_path), "run.toml", "ref.toml") is None
    assert recording_logger.messages("info") == SIX_LINES


def test_checks_receive_keywords_looked_up_by_the_run(tmp_path, monkeypatch, recording_logger):
    write_pair(tmp_path)
    calls = []
    for name in ["check_usecases", "check_model", "check_hyperparameters", "check_hyperparameters_value",
                 "check_missing_data_strategy", "check_time_granularity", "check_preprocessing",
                 "check_split_forecasting", "check_hierarchy", "check_conversion"]:
        monkeypatch.setattr(sr, name, lambda *args, _name=name, **kwargs: calls.append((_name, args, kwargs)))
    monkeypatch.setattr(sr, "logger", recording_logger)
    sr.config_parsing(str(tmp_path), "run.toml", "ref.toml")
    assert [name for name, _, _ in calls] == ["check_usecases", "check_model", "check_hyperparameters",
                                              "check_hyperparameters_value", "check_missing_data_strategy",
                                              "check_time_granularity", "check_preprocessing", "check_hierarchy",
                                              "check_split_forecasting"]
    assert all(args == () for _, args, _ in calls)
    by_name = {name: kwargs for name, _, kwargs in calls}
    assert by_name["check_hyperparameters"] == {
        "hyperparameters": ["changepoint_prior_scale", "seasonality_prior_scale"],
        "possible_hyperparameters": ["changepoint_prior_scale", "seasonality_prior_scale"]}
    assert by_name["check_split_forecasting"] == {
        "time_granularity": "D", "validation_obs": 10, "test_obs": 3, "num_forecast_periods": 3,
        "start_date": "2025-01-01"}
    assert by_name["check_missing_data_strategy"]["possible_dictionary_keys"] == ["interpolation", "order"]
    assert by_name["check_hierarchy"] == {"hierarchy": {"paese": "paese", "regione": "regione"}}


def run_parsing(run_forked, folder, arguments='FOLDER, "run.toml", "ref.toml"'):
    result = run_forked(f"""
        from vesmira.utility.settings_rules import config_parsing
        FOLDER = {str(folder)!r}
        config_parsing({arguments})
        print("survived")
    """)
    logged = [line for line in SIX_LINES if line in result.stderr]
    return result, logged


# config text, reference text, lines logged before the failure, text of the error
# ({file} stands for the configuration's path)
FAILING_RUNS = [
    (CONFIG + "[other]\n", REFERENCE, 0, "InputTypeError: vesmira.utility.settings_rules.config_key_parsing"),
    (CONFIG, REFERENCE.replace("[forecasting]", ""), 0, "Invalid value for forecasting"),
    (CONFIG.replace('apply_reconciler = "hierarchical"', "").replace('"prophet"', '"arima"'), REFERENCE, 2,
     "KeyError: '{file}: the table [model] has no key apply_reconciler; expected text, the reconciliation method "
     "(\"\" for none)'"),
    (CONFIG.replace('time_granularity = "D"', 'time_granularity = "Q"'), REFERENCE, 4, "Invalid value for Q"),
    (CONFIG.replace('start_date = "2025-01-01"', "start_date = 2025-01-01"), REFERENCE, 5,
     "TypeError: {file}: [forecasting] start_date must be text, a date in quotes such as \"2025-01-01\", found the "
     "unquoted TOML date 2025-01-01"),
    (CONFIG.replace("validation_obs = 10", "validation_obs = true"), REFERENCE, 5,
     "TypeError: {file}: [validation_test_split] validation_obs must be an integer number of periods, found bool True"),
    (CONFIG.replace("test_obs = 3", "test_obs = 4"), REFERENCE, 5, "of at least 7 for time granularity D"),
    (CONFIG.replace("[usecase]\nusecase", "usecase = 3\n[x]\ny"), REFERENCE + "[x]\n", 1,
     "TypeError: {file}: [usecase] must be a table, found int 3"),
    # What a run needs, named with the file, the table and the key.
    (CONFIG.replace("missing_data_strategy = 0\n", ""), REFERENCE, 4,
     "KeyError: '{file}: the table [preprocessing] has no key missing_data_strategy; expected text, 0 or a table "
     "{{interpolation = \"<method>\", order = <integer>}}'"),
    (CONFIG.replace("[forecasting]\nnum_forecast_periods = 3", "[x]\nnum_forecast_periods = 3"),
     REFERENCE + "[x]\n", 5, "KeyError: '{file} has no table [forecasting]'"),
    (CONFIG.replace("missing_data_strategy = 0", "missing_data_strategy = 1.5"), REFERENCE, 4,
     "TypeError: {file}: [preprocessing] missing_data_strategy must be text, 0 or a table"),
    (CONFIG.replace("model_name = \"prophet\"", "model_name = [\"prophet\"]"), REFERENCE, 2,
     "TypeError: {file}: [model] model_name must be text, the forecasting model, found list ['prophet']"),
    # Values that pass the checks' kinds but make the run impossible.
    (CONFIG.replace("[hierarchy]\npaese = \"paese\"\nregione = \"regione\"\n", ""), REFERENCE, 4,
     "KeyError: '{file} has no table [hierarchy]'"),
    (CONFIG.replace("[hierarchy]\npaese = \"paese\"\nregione = \"regione\"\n", "[hierarchy]\n"), REFERENCE, 4,
     "InputTypeError: vesmira.utility.settings_rules.config_parsing: {file}: the table [hierarchy] names no level"),
    (CONFIG.replace('regione = "regione"', "regione = 2"), REFERENCE, 4,
     "TypeError: {file}: [hierarchy] regione must be text, the booking column of the level, found int 2"),
    (CONFIG + "[conversion]\nregione = 5\n", REFERENCE, 4,
     "TypeError: {file}: [conversion] regione must be text, the table of vesmira.utility.constants"),
    (CONFIG.replace('start_date = "2025-01-01"', 'start_date = "now"'), REFERENCE, 5,
     "Invalid value for start_date: 'now'"),
    (CONFIG.replace("missing_data_strategy = 0", 'missing_data_strategy = {interpolation = "linear", order = true}'),
     REFERENCE, 4, "Invalid value for order: True. The interpolation order must be an integer, not a boolean"),
    (CONFIG.replace("count = 3 }", "count = 1000000000000 }"), REFERENCE, 3,
     "count gives 1000000000000 values, more than the grid's limit of 10000 combinations"),
    (CONFIG.replace("changepoint_prior_scale = [0.01, 0.1]", "changepoint_prior_scale = []"), REFERENCE, 3,
     "Hyperparameter changepoint_prior_scale has an empty list of choices"),
]


@pytest.mark.parametrize("config, reference, passed, error", FAILING_RUNS)
def test_failing_run_ends_the_process_in_the_guard(tmp_path, run_forked, config, reference, passed, error):
    write_pair(tmp_path, config, reference)
    result, logged = run_parsing(run_forked, tmp_path)
    assert result.returncode == 1 and "survived" not in result.stdout
    assert "There was an Error in config_parsing -> " in result.stderr
    assert error.format(file=tmp_path / "run.toml") in result.stderr
    assert logged == SIX_LINES[:passed]


def test_argument_test_runs_inside_the_guard(tmp_path, run_forked):
    write_pair(tmp_path)
    result, logged = run_parsing(run_forked, tmp_path, 'FOLDER, __import__("pathlib").Path("run.toml"), "ref.toml"')
    assert result.returncode == 1 and logged == []
    assert "There was an Error in config_parsing -> " in result.stderr and "'config_filename'" in result.stderr
    result, _ = run_parsing(run_forked, tmp_path, "FOLDER")
    assert result.returncode == 1 and "There was an Error in config_parsing" in result.stderr
