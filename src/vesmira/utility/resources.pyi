# Type stubs of vesmira.utility.resources, written from the signatures its bindings declare.
from typing import Any, Dict, Type
from orbelan.configuration.global_var_logger import AWSLoggingHandler
import orbelan.configuration.global_var_logger

def get_configuration(name: str, config_path: str, config_file: str) -> Dict[str, Any]: ...

def log_exception(logger: Type[AWSLoggingHandler] = ...): ...

def get_module_and_function() -> str: ...

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
