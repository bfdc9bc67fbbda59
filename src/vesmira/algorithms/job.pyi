# Type stubs of vesmira.algorithms.job, written from the signatures its bindings declare.
from typing import Optional, Tuple
import orbelan.configuration.global_var_logger
import pandas as pd

class JobClass:
    """Turns the recorded runs of one model into forecasts of future periods."""
    def __init__(self, model_name: str, time_granularity: str, mlflow_runs: pd.DataFrame, apply_reconciler: str) -> None:
        """model_name: the recorded model's name; time_granularity: "H", "D", "W" or "M"; mlflow_runs: the runs table of the model (mlflow.search_runs); apply_reconciler: "hierarchical", "boosting" or "" for none."""
    def find_best_run(self, decision_function: str):
        """Scores every run whose logged models fit the reconciliation setting with the expression `decision_function` over its metrics (such as "rmse*0.5 + mae*0.5"), takes the lowest and restores its model, reconciler and data frames. Returns None."""
    def make_future_dataset(self, start_date: str, num_forecast_periods: int):
        """Builds the future date grid of every series: `num_forecast_periods` periods from `start_date`. Returns None."""
    def predict(self, start_date: str, num_forecast_periods: int, decision_function: str = ...) -> Tuple[pd.DataFrame, Optional[pd.DataFrame]]:
        """Runs the whole job: find_best_run, make_future_dataset, forecast and, when a reconciler is set, reconcile. Returns the pair (forecast table, reconciled forecast table or None); declared as a DataFrame for callers that read the annotation."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
