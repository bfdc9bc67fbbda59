import logging
import os
import time

import pytest

from vesmira.utility import run_journal
from vesmira.utility.run_journal import Logger

DEFAULT_LAYOUT = "%(asctime)s | %(levelname)s | %(message)s"


class Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append((record.levelname, record.getMessage()))


@pytest.fixture
def named_loggers():
    """The two process-wide named loggers, restored after the test."""
    loggers = [logging.getLogger("logger"), logging.getLogger("important_logger")]
    saved = [(lg.handlers[:], lg.level) for lg in loggers]
    captures = []
    for lg in loggers:
        capture = Capture()
        lg.addHandler(capture)
        lg.setLevel(logging.DEBUG)
        captures.append(capture)
    yield captures
    for lg, (handlers, level) in zip(loggers, saved):
        for handler in lg.handlers:
            if handler not in handlers:
                handler.close()
        lg.handlers[:] = handlers
        lg.setLevel(level)


def test_instances_share_the_named_loggers():
    first, second = Logger(), Logger()
    for instance in (first, second, run_journal.logger):
        assert instance.logger is logging.getLogger("logger")
        assert instance.important_logger is logging.getLogger("important_logger")
    assert isinstance(first, logging.getLoggerClass())
    assert (first.format, first.level, first.name, first.log_path) == (DEFAULT_LAYOUT, logging.INFO, None, None)


@pytest.mark.parametrize(
    "kwargs, argument",
    [({"format": None}, "format"), ({"level": True}, "level"), ({"level": 20.0}, "level")],
)
def test_initialiser_tests_its_arguments(kwargs, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        Logger(**kwargs)


def test_record_arguments_are_exactly_typed(named_loggers):
    class Text(str):
        pass

    class Mapping(dict):
        pass

    for kwargs, argument in [
        ({"msg": Text("x")}, "msg"),
        ({"msg": "x", "extra": Mapping()}, "extra"),
        ({"msg": None, "extra": Mapping()}, "msg"),
    ]:
        with pytest.raises(TypeError, match=f"'{argument}'"):
            run_journal.logger.info(**kwargs)
    assert named_loggers[0].records == []


@pytest.mark.parametrize(
    "call, to_logger, to_important",
    [
        (lambda lg: lg.info("m"), [("INFO", "m")], []),
        (lambda lg: lg.info("m", important=1), [("INFO", "m")], [("INFO", "m")]),
        (lambda lg: lg.info("m", important="yes"), [("INFO", "m")], [("INFO", "m")]),
        (lambda lg: lg.info("m", important=""), [("INFO", "m")], []),
        (lambda lg: lg.warning("m"), [("WARNING", "m")], []),
        (lambda lg: lg.debug("m"), [("DEBUG", "m")], []),
        (lambda lg: lg.error("m"), [("ERROR", "m")], [("ERROR", "m")]),
        (lambda lg: lg.exception("m"), [("ERROR", "m")], [("ERROR", "m")]),
        (lambda lg: lg.info("100% done"), [("INFO", "100% done")], []),
    ],
)
def test_routing(named_loggers, call, to_logger, to_important):
    assert call(Logger()) is None
    assert named_loggers[0].records == to_logger
    assert named_loggers[1].records == to_important


def test_extra_fields_reach_the_record(named_loggers):
    seen = []
    named_loggers[0].emit = lambda record: seen.append(record.user)
    Logger().info("m", extra={"user": "ana"})
    assert seen == ["ana"]


def test_documentation_texts():
    assert Logger.info.__doc__.startswith("Generates a INFO log level row")
    assert Logger.__init__.__doc__.startswith("Logger initialization, sets default logging format and log level")
    assert "by default INFO" in Logger.__init__.__doc__
    assert Logger.debug.__annotations__ == {"msg": "str", "extra": "Dict"}


def file_names(named_logger):
    return [os.path.basename(h.baseFilename) for h in named_logger.handlers if hasattr(h, "baseFilename")]


def stream_handlers(named_logger):
    return [h for h in named_logger.handlers if type(h) is logging.StreamHandler]


def test_initialize_logger_creates_the_daily_files(named_loggers, tmp_path):
    folder = tmp_path / "a" / "b"
    journal = Logger()
    journal.initialize_logger(str(folder), "run")
    stamp = time.strftime("%Y%m%d")
    assert sorted(os.listdir(folder)) == sorted([f"run_verbose_{stamp}.log", f"run_{stamp}.log"])
    assert journal.logging_folder == str(folder) and journal.name == "run"
    assert file_names(journal.logger) == [f"run_verbose_{stamp}.log"]
    assert file_names(journal.important_logger) == [f"run_{stamp}.log"]

    journal.debug("hidden")
    journal.info("shown", important=True)
    for handler in journal.logger.handlers + journal.important_logger.handlers:
        handler.flush()
    verbose = (folder / f"run_verbose_{stamp}.log").read_text()
    important = (folder / f"run_{stamp}.log").read_text()
    assert "hidden" not in verbose and "| INFO | shown" in verbose
    assert "| INFO | shown" in important


def test_second_call_with_the_same_name_attaches_nothing(named_loggers, tmp_path, capsys):
    Logger().initialize_logger(str(tmp_path / "one"), "run")
    Logger().initialize_logger(str(tmp_path / "two"), "run")
    logger = logging.getLogger("logger")
    assert len(stream_handlers(logger)) == 1
    assert len(file_names(logger)) == 1 and len(file_names(logging.getLogger("important_logger"))) == 1
    assert len(os.listdir(tmp_path / "two")) == 2


def test_another_name_adds_outputs(named_loggers, tmp_path):
    Logger().initialize_logger(str(tmp_path), "run")
    Logger().initialize_logger(str(tmp_path), "other")
    assert len(stream_handlers(logging.getLogger("logger"))) == 2
    assert len(file_names(logging.getLogger("logger"))) == 2


def test_existing_handlers_decide_what_is_attached(named_loggers, tmp_path):
    stamp = time.strftime("%Y%m%d")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    logger = logging.getLogger("logger")
    logger.addHandler(logging.StreamHandler())
    logger.addHandler(logging.FileHandler(elsewhere / f"run_verbose_{stamp}.log"))
    Logger().initialize_logger(str(tmp_path / "logs"), "run")
    assert len(stream_handlers(logger)) == 1  # only the caller's own stream handler
    assert file_names(logging.getLogger("important_logger")) == [f"run_{stamp}.log"]


def test_initialize_logger_tests_its_arguments(tmp_path):
    journal = Logger()
    with pytest.raises(TypeError, match="'log_path'"):
        journal.initialize_logger(None, None)
    with pytest.raises(TypeError, match="'name'"):
        journal.initialize_logger(str(tmp_path), 3)
    assert journal.name is None
