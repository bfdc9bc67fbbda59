# Type stubs of vesmira.datapreparation.learner_shaping, written from the signatures its bindings declare.
from typing import Dict, List, Tuple, Union
import orbelan.configuration.global_var_logger
import pandas as pd

class ProphetPreprocess:
    """Model preprocessor of Prophet: hierarchical series, summing matrix and hierarchy tags."""
    def __init__(self, hierarchy: Dict[str, str], time_granularity: str, date_col: str, missing_data_strategy: Union[str, int, Dict[str, Union[str, int]]]) -> None:
        """hierarchy: level name to column name; time_granularity: "H", "D", "W" or "M"; date_col: the date column; missing_data_strategy: how periods without bookings are filled (a strategy name, 0, or {"interpolation": method, "order": n})."""
    def fit(self):
        """Nothing to learn: returns the preprocessor itself."""
    def transform(self, X: pd.DataFrame) -> Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]:
        """Counts the use-case table `X` per node path and period over the whole hierarchy, completes the calendar and fills missing periods. Returns (series, summing matrix, hierarchy tags)."""

class PreprocessBoosting:
    """Per-node feature frames of the boosting reconciler: targets, forecasts, lags, intervals, date parts."""
    def __init__(self, datepart: bool = ..., preds: bool = ..., target: bool = ..., conf_inter: bool = ..., lags: List[int] = ..., n_hier: int = ..., father_preds: bool = ..., sons_preds: bool = ..., father_target: bool = ..., sons_target: bool = ..., divide_target: bool = ...) -> None:
        """Which features the frames carry: date parts, forecasts, targets, interval bounds, the target lags `lags`, and the parent's and children's forecasts or targets over `n_hier` levels; `divide_target` scales targets by the parent's."""
    def transform(self, df_real: pd.DataFrame, df_preds: pd.DataFrame, date_real: str = ..., date_preds: str = ..., values_real: str = ..., values_preds: str = ..., hier_real: str = ..., hier_preds: str = ...) -> List[pd.DataFrame]:
        """One feature frame per node from the observed values `df_real` and the forecasts `df_preds` (column names given by the other arguments). Returns a list of DataFrames, one per node path."""
    @staticmethod
    def get_X_y(df: pd.DataFrame, n_hier: int) -> Tuple[pd.DataFrame, pd.DataFrame]:
        """Splits one feature frame `df` into its features and its target. Returns (X, y)."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
