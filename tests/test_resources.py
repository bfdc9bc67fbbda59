import inspect
import os
import traceback

import pytest

from vesmira.utility import resources
from vesmira.utility.resources import get_configuration, get_module_and_function, log_exception

RESOURCES = "vesmira.utility.resources"


# --- exception guard -------------------------------------------------------------------


def test_guard_returns_the_result_unchanged_and_logs_nothing(recording_logger):
    guard = log_exception(recording_logger)
    assert guard(lambda x, *, y: (x, y))(1, y=2) == (1, 2)
    assert guard(lambda: None)() is None
    assert recording_logger.records == []


def test_guard_logs_one_error_line_and_raises_an_exit_request(recording_logger):
    def failing(value):
        raise ValueError(f"bad {value}")

    with pytest.raises(SystemExit) as exit_info:
        log_exception(recording_logger)(failing)(7)

    assert exit_info.value.code == 1
    assert isinstance(exit_info.value.__context__, ValueError)
    [(level, message)] = recording_logger.records
    assert level == "error"
    head = "There was an Error in failing -> "
    assert message.startswith(head)
    rendered = "".join(traceback.format_exception(ValueError, exit_info.value.__context__,
                                                  exit_info.value.__context__.__traceback__))
    assert message[len(head):] == rendered
    assert message.endswith("ValueError: bad 7\n")


@pytest.mark.parametrize("raised", [SystemExit(3), KeyboardInterrupt()])
def test_guard_catches_exit_requests_and_interruptions(recording_logger, raised):
    def stop():
        raise raised

    with pytest.raises(SystemExit) as exit_info:
        log_exception(recording_logger)(stop)()
    assert exit_info.value.code == 1
    assert exit_info.value.__context__ is raised
    assert type(raised).__name__ in recording_logger.messages("error")[0].splitlines()[-1]


def test_guard_names_the_bare_method_and_binds_as_a_method(recording_logger):
    class Store:
        @log_exception(recording_logger)
        def read(self, name):
            if name == "bad":
                raise KeyError(name)
            return self, name

    store = Store()
    assert store.read("ok") == (store, "ok")
    with pytest.raises(SystemExit):
        store.read("bad")
    assert recording_logger.messages()[0].startswith("There was an Error in read -> ")


def test_guarded_class_is_guarded_only_while_constructed(recording_logger):
    class Model:
        def __init__(self, fail):
            if fail:
                raise RuntimeError("no model")

        def predict(self):
            raise ValueError("later")

    Guarded = log_exception(recording_logger)(Model)
    instance = Guarded(False)
    assert type(instance) is Model
    with pytest.raises(ValueError):
        instance.predict()
    assert recording_logger.records == []

    with pytest.raises(SystemExit):
        Guarded(True)
    assert recording_logger.messages()[0].startswith("There was an Error in Model -> ")


def test_nested_guards_log_twice(recording_logger):
    guard = log_exception(recording_logger)
    inner = guard(lambda: 1 / 0)
    outer = guard(lambda: inner())
    with pytest.raises(SystemExit):
        outer()
    first, second = recording_logger.messages()
    assert first.endswith("ZeroDivisionError: division by zero\n")
    assert second.endswith("SystemExit: 1\n")


def test_a_failing_logger_reaches_the_caller_without_exit():
    class BrokenLogger:
        def error(self, *, message):
            raise OSError("log sink down")

    def failing():
        raise ValueError("original")

    with pytest.raises(OSError) as error_info:
        log_exception(BrokenLogger())(failing)()
    assert isinstance(error_info.value.__context__, ValueError)


def test_false_logger_logs_nothing():
    class FalseLogger:
        def __bool__(self):
            return False

        def error(self, *, message):  # pragma: no cover - must not be called
            raise AssertionError("logged")

    with pytest.raises(SystemExit):
        log_exception(FalseLogger())(lambda: 1 / 0)()


def test_logger_is_captured_when_the_decorator_is_made(recording_logger, monkeypatch):
    decorator = log_exception(recording_logger)
    monkeypatch.setattr(resources, "logger", None)
    with pytest.raises(SystemExit):
        decorator(lambda: 1 / 0)()
    assert len(recording_logger.records) == 1


def test_identity_of_the_decorator_and_wrapper():
    decorator = log_exception()
    wrapper = decorator(len)
    expected = [
        (decorator, "decorator", "log_exception.<locals>.decorator"),
        (wrapper, "wrapper", "log_exception.<locals>.decorator.<locals>.wrapper"),
    ]
    for function, name, qualname in expected:
        assert function.__name__ == name
        assert function.__qualname__ == qualname
        assert function.__module__ == RESOURCES
        assert function.__doc__ is None
        assert function.__annotations__ == {}
        assert not hasattr(function, "__wrapped__")
    assert str(inspect.signature(decorator)) == "(func)"
    assert str(inspect.signature(wrapper)) == "(*args, **kwargs)"
    assert str(inspect.signature(log_exception)) == "(logger: 'Type[AWSLoggingHandler]' = None)"


def test_shared_logger_is_the_base_librarys_object():
    from orbelan.configuration import global_var_logger

    assert resources.logger is global_var_logger.logger
    assert isinstance(resources.logger, resources.AWSLoggingHandler)
    assert bool(resources.logger)


@pytest.mark.parametrize(
    "body, status, stderr_has",
    [
        ("raise ValueError('boom')", 1, ["There was an Error in failing -> Traceback", "ValueError: boom"]),
        ("import sys; sys.exit(3)", 1, ["There was an Error in failing -> ", "SystemExit: 3"]),
        ("return 5", 0, []),
    ],
)
def test_guarded_process_exit_status(run_forked, body, status, stderr_has):
    result = run_forked(
        f"""
        from vesmira.utility.resources import log_exception, logger

        @log_exception(logger)
        def failing():
            {body}

        print(failing())
        """
    )
    assert result.returncode == status, result.stderr
    for text in stderr_has:
        assert text in result.stderr
    assert result.stderr.count("There was an Error in") == (1 if stderr_has else 0)


def test_guard_without_logger_ends_the_process_silently(run_forked):
    result = run_forked(
        """
        from vesmira.utility.resources import log_exception
        log_exception()(lambda: 1 / 0)()
        """
    )
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "")


# --- caller name -----------------------------------------------------------------------


class Caller:
    def method(self):
        return get_module_and_function(), get_module_and_function()


def test_caller_name_of_a_method_and_a_nested_function():
    def nested():
        return get_module_and_function()

    first, second = Caller().method()
    assert first == second == f"{__name__}.method"
    assert nested() == f"{__name__}.nested"
    assert inspect.signature(get_module_and_function).return_annotation == "str"


def test_caller_name_of_code_made_from_text_raises_attribute_error():
    with pytest.raises(AttributeError):
        exec("get_module_and_function()", {"get_module_and_function": get_module_and_function})


# --- TOML section reader ---------------------------------------------------------------

TOML = """
top_value = 1
[data]
folder = "bookings"
[data.nested]
deep = true
[empty]
[\"with.dot\"]
x = 1
[[runs]]
id = 1
"""


@pytest.fixture
def config_dir(tmp_path):
    (tmp_path / "run.toml").write_text(TOML)
    return str(tmp_path)


def test_reads_one_section(config_dir):
    assert get_configuration("data", config_dir, "run.toml") == {"folder": "bookings", "nested": {"deep": True}}
    assert get_configuration("empty", config_dir + os.sep, "run.toml") == {}
    assert get_configuration("with.dot", config_dir, "run.toml") == {"x": 1}
    first = get_configuration("data", config_dir, "run.toml")
    assert first is not get_configuration("data", config_dir, "run.toml")


@pytest.mark.parametrize(
    "name, file_name, error, text",
    [
        ("data", "RUN.toml", Exception, "File RUN.toml not found in {dir} please double check that the filename is correct."),
        ("data", "sub/run.toml", Exception, "File sub/run.toml not found in {dir} please double check that the filename is correct."),
        ("missing", "run.toml", Exception, "System missing not found in .conf file"),
        ("data.nested", "run.toml", Exception, "System data.nested not found in .conf file"),
        ("top_value", "run.toml", TypeError, "dict"),
        ("runs", "run.toml", TypeError, "dict"),
    ],
)
def test_reader_failures(config_dir, name, file_name, error, text):
    with pytest.raises(error) as error_info:
        get_configuration(name, config_dir, file_name)
    if error is Exception:
        assert type(error_info.value) is Exception
        assert str(error_info.value) == text.format(dir=config_dir)
    else:
        assert text in str(error_info.value)


def test_reader_absolute_path_and_missing_folder(config_dir):
    with pytest.raises(Exception, match="not found in"):
        get_configuration("data", config_dir, os.path.join(config_dir, "run.toml"))
    with pytest.raises(FileNotFoundError):
        get_configuration("data", "", "run.toml")


@pytest.mark.parametrize("position, argument", [(0, "name"), (1, "config_path"), (2, "config_file")])
def test_reader_tests_argument_types(config_dir, position, argument):
    class Text(str):
        pass

    args = ["data", config_dir, "run.toml"]
    args[position] = Text(args[position])
    with pytest.raises(TypeError, match=f"'{argument}'"):
        get_configuration(*args)
    args[position] = None
    with pytest.raises(TypeError, match=f"'{argument}'"):
        get_configuration(*args)
    assert str(inspect.signature(get_configuration)) == (
        "(name: 'str', config_path: 'str', config_file: 'str') -> 'Dict[str, Any]'"
    )
