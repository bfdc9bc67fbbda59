# Type stubs of vesmira.utility.run_journal, written from the signatures its bindings declare.
from typing import Dict
import logging
import vesmira.utility.run_journal

class Logger(logging.Logger):
    """.. deprecated:: 0.2.0
        Deprecated since version 0.2.0 in favor of using the library orbelan.
    
        Logger class used to manage the log routing and writes logs on different files.
    """
    def __init__(self, format: str = ..., level: int = ...) -> None:
        """Logger initialization, sets default logging format and log level
        
        Parameters
        ----------
        format : str, optional
            layout of a log line, by default "%(asctime)s | %(levelname)s | %(message)s"
        level : int, optional
            lowest level that is logged, by default INFO
        """
    def initialize_logger(self, log_path: str, name: str):
        """Attaches the console output and the daily log files to the named loggers
        
        Parameters
        ----------
        log_path : str
            folder of the log files, created when missing
        name : str
            name of the log, first part of the log files' names
        """
    def info(self, msg: str, extra: Dict = ..., important: bool = ...):
        """Generates a INFO log level row
        
        Parameters
        ----------
        msg : str
            message of the log line
        extra : Dict, optional
            layout fields that the message lacks, by default None
        important : bool, optional
            whether the record is also written to the main log file, by default False
        """
    def error(self, msg: str, extra: Dict = ...):
        """Generates an ERROR log level row
        
        Parameters
        ----------
        msg : str
            message of the log line
        extra : Dict, optional
            layout fields that the message lacks, by default None
        """
    def exception(self, msg: str, extra: Dict = ...):
        """Generates an EXCEPTION log level row
        
        Parameters
        ----------
        msg : str
            message of the log line
        extra : Dict, optional
            layout fields that the message lacks, by default None
        """
    def warning(self, msg: str, extra: Dict = ...):
        """Generates a WARNING log level row
        
        Parameters
        ----------
        msg : str
            message of the log line
        extra : Dict, optional
            layout fields that the message lacks, by default None
        """
    def debug(self, msg: str, extra: Dict = ...):
        """Generates a DEBUG log level row
        
        Parameters
        ----------
        msg : str
            message of the log line
        extra : Dict, optional
            layout fields that the message lacks, by default None
        """

logger: vesmira.utility.run_journal.Logger
