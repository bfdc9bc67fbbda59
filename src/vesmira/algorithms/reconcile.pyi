# Type stubs of vesmira.algorithms.reconcile, written from the signatures its bindings declare.
from typing import Any, Dict, Tuple
from datetime import datetime
import orbelan.configuration.global_var_logger
import pandas as pd

class ReconcileClass:
    """Reconciles forecasts across the hierarchy with a hierarchical or boosting reconciler, in mode "experiment" (a training run) or "job" (the forecast job)."""
    def __init__(self, apply_reconciler: str, mode: str, params: Dict[str, Dict[str, Any]]) -> None:
        """apply_reconciler: "hierarchical" or "boosting"; mode: "experiment" (a training run) or "job" (the forecast job); params: the reconciliation parameters, sections model_specific_params, fit_params, pred_params, score_params, refit_params and refit_params_train (job mode reads model_specific_params and pred_params). Runs the mode's initialisation."""
    def init_reconcile_experiment(self) -> None:
        """Builds the reconciler model of a training run (hierarchical: the reconciler chosen on the validation part). Returns None."""
    def init_reconcile_job(self) -> None:
        """Builds the reconciler model of the forecast job from the recorded reconciler. Returns None."""
    def reconcile_experiment(self) -> Tuple[pd.DataFrame, pd.Series, pd.DataFrame, pd.DataFrame, pd.DataFrame, Any, Dict[str, datetime]]:
        """Reconciles and scores the test part and reconciles the validation and training parts. Returns (reconciled test forecasts, metrics summary, score table, reconciled validation forecasts, reconciled training forecasts, the reconciler to record, timings)."""
    def reconcile_job(self) -> pd.DataFrame:
        """Reconciles the future forecasts. Returns the reconciled forecast table."""
    def fit(self, fit_params: Dict[str, Any], **kwargs):
        """Fits the reconciler model with `fit_params` (and further keywords). Returns the instance."""
    def predict(self, pred_params: Dict[str, Any]) -> pd.DataFrame:
        """The reconciler model's prediction with `pred_params`. Returns a DataFrame."""
    def fit_predict(self, fit_params: Dict[str, Any], pred_params: Dict[str, Any], **kwargs) -> pd.DataFrame:
        """fit with `fit_params`, then predict with `pred_params`. Returns the reconciled forecasts."""
    def score(self, score_params: Dict[str, Any], **kwargs) -> Tuple[pd.DataFrame, pd.Series]:
        """The reconciler model's score with `score_params`. Returns (metrics summary, score table)."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
