# Type stubs of vesmira.utility.guard_rules, written from the signatures its bindings declare.
from typing import Any, Iterable

def check_not_isinstance(obj: Any, data_type: Any, func: str, attached_message: str = ...):
    """Checks that `obj` is an instance of `data_type`.
    
    Returns None; raises InputTypeError(func) naming both types, with `attached_message` appended, otherwise. Raises TypeError when `func` or `attached_message` is not exactly a str."""

def check_not_in_iterable(obj: Any, iterable: Iterable, func: str, attached_message: str = ...):
    """Checks that `obj` is in `iterable` (the container's own `in`).
    
    Returns None; raises InputTypeError(func) naming the value and the allowed values, with `attached_message` appended, otherwise. Raises TypeError when `func` or `attached_message` is not exactly a str."""

def check_datatype_convertible(obj: Any, data_type_conversion: Any, func: str, attached_message: str = ...):
    """Checks that `data_type_conversion(obj)` succeeds (for instance `int`).
    
    Returns None; raises ConversionError(func), with `attached_message` appended, when the conversion raises ValueError or TypeError. Raises TypeError when `func` or `attached_message` is not exactly a str."""

def check_dates_complete(date_series, freq=...):
    """Whether `date_series` holds every date of the range from its first to its last date at frequency `freq` (default "D").
    
    Returns a bool."""
