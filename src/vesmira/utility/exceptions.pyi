# Type stubs of vesmira.utility.exceptions, written from the signatures its bindings declare.

class InputTypeError(Exception):
    """A value of the wrong type or outside its allowed values."""
    def __init__(self, func, message=...) -> None:
        """Stores the arguments under attributes of the same names; the error text names the caller and the problem."""
    def __reduce__(self): ...

class ConversionError(Exception):
    """A value that can't be converted into the requested type."""
    def __init__(self, func, message=...) -> None:
        """Stores the arguments under attributes of the same names; the error text names the caller and the problem."""
    def __reduce__(self): ...

class ColumnNotFound(Exception):
    """A column missing from a data frame."""
    def __init__(self, func, column, data) -> None:
        """Stores the arguments under attributes of the same names; the error text names the caller and the problem."""
    def __reduce__(self): ...
