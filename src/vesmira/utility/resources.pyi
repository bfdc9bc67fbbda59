# Type stubs of vesmira.utility.resources, written from the signatures its bindings declare.
from typing import Any, Dict, Type
from orbelan.configuration.global_var_logger import AWSLoggingHandler
import orbelan.configuration.global_var_logger

def get_configuration(name: str, config_path: str, config_file: str) -> Dict[str, Any]:
    """Reads one section of a TOML file.
    
    name: the section (top-level key); config_path: the folder; config_file: the file's name in it.
    Returns the section as a dict. Raises TypeError for an argument that is not exactly a str or a section that is not a table, Exception "System <name> not found in .conf file" for a missing section, and the reader's errors for a missing or malformed file."""

def log_exception(logger: Type[AWSLoggingHandler] = ...):
    """The exception guard: log_exception(logger)(target) wraps a function, method or class.
    
    A call through the wrapper returns what the target returns; when the target raises, the wrapper logs "There was an Error in <name> -> <traceback>" at error level (when the logger is true) and ends the process with exit status 1. A guarded class is guarded while it is constructed only."""

def get_module_and_function() -> str:
    """The caller name: the dotted module name and the bare name of the calling function, joined by ".".
    
    Raises AttributeError when the caller belongs to no module (code typed interactively)."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
