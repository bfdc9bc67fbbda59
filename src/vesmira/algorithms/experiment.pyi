# Type stubs of vesmira.algorithms.experiment, written from the signatures its bindings declare.
from typing import Dict, List, Optional, Tuple, Union
import orbelan.configuration.global_var_logger
import pandas as pd

class ExperimentClass:
    """Fits, uses, refits and scores a forecasting model as one experiment."""
    def __init__(self, model: str, params: Dict[str, Union[Dict[str, Union[int, float, str]], List[str]]], config_path: str) -> None:
        """model: "prophet"; params: the hyperparameters section of the configuration (a grid of values per name); config_path: the configuration folder."""
    def check_consistency(self, X: pd.DataFrame):
        """Checks that `X` is a DataFrame with the columns unique_id, ds and y. Returns None; raises InputTypeError otherwise."""
    def fit(self, X_train: pd.DataFrame, X_val: pd.DataFrame, y=...):
        """Fits the model on the training part `X_train`, choosing hyperparameters on the validation part `X_val`. Returns None."""
    def refit(self, X: pd.DataFrame):
        """Fits the chosen models again on `X`. Returns None."""
    def predict(self, X: pd.DataFrame, y=...):
        """Forecasts the dates of `X`. Returns the forecast table (id_pred, timestamp, pred_mean, pi_lower_95, pi_upper_95)."""
    def fit_predict(self, X_train: pd.DataFrame, X_val: pd.DataFrame, X_test: pd.DataFrame):
        """fit on `X_train` and `X_val`, then predict `X_test`. Returns the forecast table of the test part."""
    def create_hyperparameters_table(self, hyperparameters: dict) -> dict:
        """The chosen hyperparameters of every series, ready to record. Returns a dict."""
    def score(self, X_true: pd.DataFrame, X_pred: pd.DataFrame, y=..., full_scoring: bool = ...) -> Tuple[pd.Series, Optional[pd.DataFrame]]:
        """Scores the forecast table `X_pred` against the observed values `X_true`. Returns (metrics summary, score table), the table None when `full_scoring` is false. Raises InputTypeError for a missing forecast column."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
