# Type stubs of vesmira.algorithms.models, written from the signatures its bindings declare.
from typing import Dict, List, Optional, Tuple
import lightgbm
import numpy as np
import orbelan.configuration.global_var_logger
import pandas as pd

class ProphetModel:
    """One Prophet model per series of the hierarchy, its hyperparameters chosen on the validation part."""
    def __init__(self, params: dict, config_path: str) -> None:
        """params: the hyperparameter grid (name to list of values); config_path: the configuration folder."""
    def fit(self, X_train: pd.DataFrame, X_val: pd.DataFrame):
        """Fits one Prophet model per series of `X_train` for every combination of the grid and keeps, per series, the one with the lowest error on `X_val`. Returns None."""
    def refit(self, X: pd.DataFrame):
        """Fits every series' chosen model again on `X` (training and validation parts). Returns None."""
    def predict(self, X: pd.DataFrame) -> pd.DataFrame:
        """Forecasts the dates of `X` for every series. Returns a forecast table: id_pred, timestamp, pred_mean, pi_lower_95, pi_upper_95."""
    def score(self, X_true: pd.DataFrame, X_pred: pd.DataFrame) -> pd.DataFrame:
        """Scores the forecasts `X_pred` against the observed values `X_true`. Returns the score table, one row per series."""

class HierarchicalReconcileModel:
    """Coherent forecasts across the hierarchy from one hierarchicalforecast reconciler, named by a reconciler spec (such as MinTrace(method="mint_shrink")) or chosen by best_reconciler."""
    def __init__(self, model_name: str, S: pd.DataFrame, tags: Dict[str, List[str]], reconciler: Optional[str] = ...) -> None:
        """model_name: the base model's name; S: the summing matrix; tags: the hierarchy tags; reconciler: the reconciler written as a call, such as "MinTrace(method=\\"mint_shrink\\")", or None to choose one with best_reconciler."""
    def best_reconciler(self, X_true: pd.DataFrame, X_pred: pd.DataFrame, X_future_true: pd.DataFrame, X_future_pred: pd.DataFrame) -> None:
        """Chooses the reconciler with the lowest RMSE on the future part, the in-sample part giving what the variance-based reconcilers need."""
    def fit(self, X_true: pd.DataFrame, X_pred: pd.DataFrame) -> HierarchicalReconcileModel:
        """Keeps the in-sample observed values and forecasts that the reconciler learns from."""
    def predict(self, X_future_pred: pd.DataFrame, as_output: bool = ...) -> pd.DataFrame:
        """Reconciled forecasts with their 95% interval: the forecast table layout when as_output is true, else hierarchicalforecast's."""
    def fit_predict(self, X_true: pd.DataFrame, X_pred: pd.DataFrame, X_future_pred: pd.DataFrame, as_output: bool = ...) -> pd.DataFrame:
        """fit, then predict. Returns the reconciled forecasts."""
    def score(self, X_true: pd.DataFrame, X_pred: pd.DataFrame) -> Tuple[pd.Series, pd.DataFrame]:
        """Scores reconciled forecasts `X_pred` against `X_true`. Returns (metrics summary, score table)."""

def fit_boosting_node(node: str, features: np.ndarray, target: np.ndarray, params: dict) -> lightgbm.LGBMRegressor:
    """Fits the LightGBM regressor of one series on its feature rows with a known target."""

class BoostingReconcileModel:
    """One LightGBM regressor per bottom series on the boosting feature frames; the bottom predictions summed up the hierarchy by the summing matrix."""
    def __init__(self) -> None:
        """An untrained model; fit trains it."""
    def fit(self, X_true: pd.DataFrame, X_pred: pd.DataFrame, S: Optional[pd.DataFrame] = ..., *, X_val_pred: Optional[pd.DataFrame] = ..., X_train_pred: Optional[pd.DataFrame] = ...) -> BoostingReconcileModel:
        """Trains every bottom series' regressor on its actual values (X_true) and base forecasts (X_pred); S, the summing matrix, defaults to the one the node paths describe. X_val_pred and X_train_pred, the forecasts reconciled afterwards, are not used."""
    def refit(self, X_true: pd.DataFrame, X_pred: pd.DataFrame, S: Optional[pd.DataFrame] = ...) -> None:
        """Trains the regressors again, in place, with S or the summing matrix kept; a series whose fit fails keeps its regressor."""
    def predict(self, X_pred: pd.DataFrame) -> pd.DataFrame:
        """Reconciled forecasts of every series of the summing matrix, as a forecast table."""
    def score(self, X_true: pd.DataFrame, X_pred: pd.DataFrame) -> Tuple[pd.Series, pd.DataFrame]:
        """Scores reconciled forecasts `X_pred` against `X_true`. Returns (metrics summary, score table)."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
