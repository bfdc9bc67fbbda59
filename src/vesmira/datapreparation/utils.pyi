# Type stubs of vesmira.datapreparation.utils, written from the signatures its bindings declare.
from typing import Dict, List, Optional, Tuple, Union
import orbelan.configuration.global_var_logger
import pandas as pd

def clean_df_columns(df: pd.DataFrame, hierarchy: Dict[str, str]) -> pd.DataFrame:
    """A new frame whose column labels and hierarchy texts are trimmed of blanks."""

def column_to_int(df: pd.DataFrame, hierarchy: Dict[str, str], conversion: Dict[str, str]) -> pd.DataFrame:
    """A new frame whose code columns (the conversion table's) hold integers."""

def column_to_date(df: pd.DataFrame, date_col: str) -> pd.DataFrame:
    """A new frame whose date column holds parsed dates."""

def map_columns(df: pd.DataFrame, hierarchy: Dict[str, str], conversion: Dict[str, str]) -> pd.DataFrame:
    """A new frame whose code columns hold the names their conversion table gives."""

def filter_target_col(df: pd.DataFrame, target_col: str) -> pd.DataFrame:
    """The bookings without repeats of one target identifier (first kept)."""

def generate_time_series(df: pd.DataFrame, date_col: str, time_granularity: str, hierarchy: Dict[str, str]) -> Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]:
    """Counts of bookings per node of the hierarchy and period: (series, summing matrix, tags)."""

def completing_calendar(df: pd.DataFrame, time_granularity: str) -> pd.DataFrame:
    """Every series over every period between the first and last dates; new periods hold NaN."""

def missing_data_imputation(missing_data_strategy: Union[str, int, Dict[str, Union[str, int]]], df: pd.DataFrame) -> pd.DataFrame:
    """The series with their missing values filled by the strategy."""

def get_hierarchy_column(df: pd.DataFrame, date_col: str, value_col: str, id_col: str, n_hier: Optional[int] = ..., *, sons: bool = ..., father: bool = ..., type_: str = ...) -> List[pd.DataFrame]:
    """One frame per node (dates as rows), optionally with its father and sons."""

def divide_by_father(df: pd.DataFrame) -> pd.DataFrame:
    """The node's target column divided by its father's."""

def get_lagged_column(df: pd.DataFrame, lags: List[int]) -> pd.DataFrame:
    """The frame's columns shifted by each lag."""

def datepart(dates: pd.Series) -> pd.DataFrame:
    """Calendar features of the dates, one row per date."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
