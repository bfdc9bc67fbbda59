import inspect

import pandas as pd
import pytest

from vesmira.utility import guard_rules
from vesmira.utility.exceptions import ColumnNotFound, ConversionError, InputTypeError
from vesmira.utility.guard_rules import (
    check_dates_complete,
    check_datatype_convertible,
    check_not_in_iterable,
    check_not_isinstance,
)

FUNC = "callers.module.function"


class Text(str):
    pass


@pytest.mark.parametrize(
    "obj, data_type",
    [(True, int), (3, int), ("x", (int, str)), ({}, dict)],
)
def test_instance_check_passes(obj, data_type):
    assert check_not_isinstance(obj=obj, data_type=data_type, func=FUNC) is None


@pytest.mark.parametrize(
    "obj, data_type, attached, message",
    [
        ("x", int, "", "Type input obj <class 'str'> must be <class 'int'>"),
        (1.5, (int, str), "use a whole number", "Type input obj <class 'float'> must be (<class 'int'>, <class 'str'>) - use a whole number"),
    ],
)
def test_instance_check_fails(obj, data_type, attached, message):
    with pytest.raises(InputTypeError) as error_info:
        check_not_isinstance(obj=obj, data_type=data_type, func=FUNC, attached_message=attached)
    assert error_info.value.func == FUNC
    assert error_info.value.message == message


@pytest.mark.parametrize(
    "obj, iterable, passes",
    [
        ("a", ["a", "b"], True),
        ("key", {"key": "value"}, True),
        ("value", {"key": "value"}, False),
        ("ell", "hello", True),
        (3, (1, 2), False),
    ],
)
def test_membership_check(obj, iterable, passes):
    if passes:
        assert check_not_in_iterable(obj=obj, iterable=iterable, func=FUNC) is None
        return
    with pytest.raises(InputTypeError) as error_info:
        check_not_in_iterable(obj=obj, iterable=iterable, func=FUNC, attached_message="see the reference")
    assert error_info.value.message == (
        f"Invalid value for {obj}. Value not found in {iterable} - see the reference"
    )


def test_membership_message_formats_lists_with_quotes():
    with pytest.raises(InputTypeError) as error_info:
        check_not_in_iterable(obj="W", iterable=["H", "D"], func=FUNC)
    assert error_info.value.message == "Invalid value for W. Value not found in ['H', 'D']"
    assert FUNC in str(error_info.value)


@pytest.mark.parametrize("conversion", [lambda value: None, lambda value: 0, int])
def test_convertible_check_ignores_the_result(conversion):
    assert check_datatype_convertible(obj="12", data_type_conversion=conversion, func=FUNC) is None


def test_convertible_check_turns_value_and_type_errors_into_conversion_errors():
    with pytest.raises(ConversionError) as error_info:
        check_datatype_convertible(obj="twelve", data_type_conversion=int, func=FUNC, attached_message="why")
    assert error_info.value.message == "The object twelve cannot be converted into data type <class 'int'> - why"
    assert isinstance(error_info.value.__context__, ValueError)
    with pytest.raises(ConversionError):
        check_datatype_convertible(obj=None, data_type_conversion=float, func=FUNC)


def test_convertible_check_lets_other_errors_through():
    def lookup(value):
        return {}[value]

    with pytest.raises(KeyError):
        check_datatype_convertible(obj="k", data_type_conversion=lookup, func=FUNC)


@pytest.mark.parametrize(
    "check, first, second",
    [
        (check_not_isinstance, "obj", "data_type"),
        (check_not_in_iterable, "obj", "iterable"),
        (check_datatype_convertible, "obj", "data_type_conversion"),
    ],
)
def test_func_and_attached_message_are_exactly_text(check, first, second):
    valid = {first: 1, second: int}
    for wrong in (None, Text(FUNC)):
        with pytest.raises(TypeError, match="'func'"):
            check(**valid, func=wrong)
    with pytest.raises(TypeError, match="'attached_message'"):
        check(**valid, func=FUNC, attached_message=None)
    signature = inspect.signature(check)
    assert list(signature.parameters) == [first, second, "func", "attached_message"]
    assert signature.parameters["func"].annotation == "str"
    assert signature.parameters["attached_message"].default == ""


@pytest.mark.parametrize(
    "dates, freq, complete",
    [
        (["2024-01-01", "2024-01-02", "2024-01-03"], "D", True),
        (["2024-01-01", "2024-01-03"], "D", False),
        (["2024-01-01", "2024-01-02", "2024-01-03"] * 2, "D", True),
        (["2024-01-01 00:00", "2024-01-02 12:00", "2024-01-03 00:00"], "D", True),
        (["2024-01-01", None, "2024-01-02"], "D", True),
        (["2024-01-31", "2024-02-29", "2024-03-31"], "M", True),
    ],
)
def test_dates_complete(dates, freq, complete):
    assert check_dates_complete(pd.Series(pd.to_datetime(dates)), freq=freq) is complete


def test_dates_complete_refuses_series_without_dates():
    with pytest.raises(ValueError):
        check_dates_complete(pd.Series([], dtype="datetime64[ns]"))


def test_module_binds_its_imports():
    assert guard_rules.pd is pd
    assert guard_rules.InputTypeError is InputTypeError


def test_typed_error_texts_name_the_caller_and_the_columns():
    frame = pd.DataFrame({"a": [1], "b": [2]})
    error = ColumnNotFound(func="scoring", column="y", data=frame)
    assert "scoring" in str(error) and "'y'" in str(error) and "['a', 'b']" in str(error)
    assert str(InputTypeError("Storehouse.read")) == "Storehouse.read"
    assert str(ConversionError(func="f", message="m")) == "f: m"


@pytest.mark.parametrize(
    "setup, call",
    [
        ("class Odd:\n    def __repr__(self): raise RuntimeError('failed')\n    __str__ = __repr__",
         "check_not_in_iterable(obj=Odd(), iterable=[1], func='f')"),
        ("class Odd:\n    def __format__(self, spec): raise RuntimeError('failed')",
         "check_datatype_convertible(obj=Odd(), data_type_conversion=int, func='f')"),
        ("class Meta(type):\n    def __repr__(cls): raise RuntimeError('failed')\nclass Odd(metaclass=Meta): pass",
         "check_not_isinstance(obj=Odd(), data_type=int, func='f')"),
        ("class Meta(type):\n    def __instancecheck__(cls, obj): raise RuntimeError('failed')\n"
         "class Odd(metaclass=Meta): pass",
         "check_not_isinstance(obj=1, data_type=Odd, func='f')"),
        ("class Odd:\n    @property\n    def __class__(self): raise RuntimeError('failed')",
         "check_not_isinstance(obj=Odd(), data_type=int, func='f')"),
        ("class Odd:\n    def __contains__(self, item): raise RuntimeError('failed')",
         "check_not_in_iterable(obj=1, iterable=Odd(), func='f')"),
    ],
    ids=["repr", "format", "type repr", "instancecheck", "class lookup", "contains"],
)
def test_errors_of_the_values_own_methods_reach_the_caller(run_forked, setup, call):
    result = run_forked(
        "from vesmira.utility.guard_rules import *\n" + setup + "\n"
        "try:\n    " + call + "\nexcept RuntimeError as error:\n    print('raised', error)\n"
    )
    assert (result.returncode, result.stdout) == (0, "raised failed\n"), result.stderr
