# Type stubs of orbelan.configuration.global_var_logger, written from the signatures its bindings declare.
import orbelan.configuration.global_var_logger

class AWSLoggingHandler:
    """The process-wide logger: records go to standard error as time, level and message."""
    def __init__(self) -> None:
        """Attaches standard error to the "orbelan" logging facility once, at info level."""
    def info(self, *, message: str) -> None:
        """Logs `message` at info level."""
    def warning(self, *, message: str) -> None:
        """Logs `message` at warning level."""
    def error(self, *, message: str) -> None:
        """Logs `message` at error level."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
