# Type stubs of vesmira.datapreparation.case_shaping, written from the signatures its bindings declare.
from typing import Dict
import orbelan.configuration.global_var_logger
import pandas as pd

class TCPreprocess:
    """Preprocessor of remote consultations: the pipeline, then one booking per target identifier."""
    def __init__(self, hierarchy: Dict[str, str], conversion: Dict[str, str], target_col: str, date_col: str) -> None:
        """hierarchy: level name to column name; conversion: column name to type name; date_col: the booking date column (teleconsulto also takes target_col, the identifier shared by one consultation's bookings)."""
    def fit(self, X: pd.DataFrame = ...):
        """Nothing to learn: returns the preprocessor itself."""
    def transform(self, X: pd.DataFrame) -> pd.DataFrame:
        """The use-case table of the booking table `X`: hierarchy columns converted and named, dates parsed, rows without a date dropped. Returns a new DataFrame."""

class TVPreprocess:
    """Preprocessor of remote visits."""
    def __init__(self, hierarchy, conversion, date_col) -> None:
        """hierarchy: level name to column name; conversion: column name to type name; date_col: the booking date column (teleconsulto also takes target_col, the identifier shared by one consultation's bookings)."""
    def fit(self, X: pd.DataFrame = ...):
        """Nothing to learn: returns the preprocessor itself."""
    def transform(self, X: pd.DataFrame) -> pd.DataFrame:
        """The use-case table of the booking table `X`: hierarchy columns converted and named, dates parsed, rows without a date dropped. Returns a new DataFrame."""

class TMPreprocess:
    """Preprocessor of remote monitoring."""
    def __init__(self, hierarchy, conversion, date_col) -> None:
        """hierarchy: level name to column name; conversion: column name to type name; date_col: the booking date column (teleconsulto also takes target_col, the identifier shared by one consultation's bookings)."""
    def fit(self, X: pd.DataFrame = ...):
        """Nothing to learn: returns the preprocessor itself."""
    def transform(self, X: pd.DataFrame) -> pd.DataFrame:
        """The use-case table of the booking table `X`: hierarchy columns converted and named, dates parsed, rows without a date dropped. Returns a new DataFrame."""

class TAPreprocess:
    """Preprocessor of remote assistance."""
    def __init__(self, hierarchy, conversion, date_col) -> None:
        """hierarchy: level name to column name; conversion: column name to type name; date_col: the booking date column (teleconsulto also takes target_col, the identifier shared by one consultation's bookings)."""
    def fit(self, X: pd.DataFrame = ...):
        """Nothing to learn: returns the preprocessor itself."""
    def transform(self, X: pd.DataFrame) -> pd.DataFrame:
        """The use-case table of the booking table `X`: hierarchy columns converted and named, dates parsed, rows without a date dropped. Returns a new DataFrame."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
