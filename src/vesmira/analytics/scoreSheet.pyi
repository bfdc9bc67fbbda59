# Type stubs of vesmira.analytics.scoreSheet, written from the signatures its bindings declare.
import orbelan.configuration.global_var_logger
import pandas as pd

class EvaluateModel:
    """Scores the forecasts of one series against its actual values: one row of the score table."""
    def __init__(self, date_true: str, date_pred: str, y_true: str, y_pred: str, upper_95: str, lower_95: str) -> None:
        """The column names: dates, actual values and forecasts of the two tables, and the bounds of the 95% interval."""
    def make_evaluation(self, df_real, df_pred, id_pred: str, verbose: bool = ...):
        """Scores the rows of series `id_pred` of the actual values `df_real` against the forecasts `df_pred`, over their common dates. Returns a one-row DataFrame: id_pred, MAE, MAPE, RMSE, MSE, R2 (two decimals) and Percentage Coverage (0 to 100). Raises ColumnNotFound for a missing column."""
    def forecast_coverage(self, df_real, df_pred) -> float:
        """The share of the common dates whose actual value lies within the 95% interval, 0 to 100. Returns a float."""

def make_evaluations(df_real: pd.DataFrame, df_pred: pd.DataFrame, true_ids: str = ..., pred_ids: str = ..., date_true: str = ..., date_pred: str = ..., y_true: str = ..., y_pred: str = ..., upper_95: str = ..., lower_95: str = ...) -> pd.DataFrame:
    """The score table of every series of an actual-values table against a forecast table: per series the row make_evaluation gives for its rows (without the info line), series of the actual values first, in order of appearance."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
