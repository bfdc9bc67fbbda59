# Type stubs of vesmira.datapreparation.preprocessing, written from the signatures its bindings declare.
from typing import Dict, List, Tuple
import orbelan.configuration.global_var_logger
import pandas as pd

class PreprocessingClass:
    """Chains the use-case preprocessor and the model preprocessor into one pipeline."""
    def __init__(self, usecase: str, model: str, **kwargs) -> None:
        """usecase: one of "teleconsulto", "televisita", "telemonitoraggio", "teleassistenza" (any case); model: "prophet"; settings (keywords): hierarchy, conversion, date_col, time_granularity, missing_data_strategy, and target_col for teleconsulto, as the configuration's preprocessing tables hold them. Raises Exception for a use case or model not served, KeyError for a missing setting."""
    def fit(self) -> None:
        """Fits both preprocessors. Returns None."""
    def transform(self, X: pd.DataFrame) -> Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]:
        """Turns the booking table `X` into the preprocessing result. Returns (series, summing matrix, hierarchy tags): the series as unique_id (node path) index with ds and y, the 0/1 summing matrix, and the level name to node paths mapping."""
    def fit_transform(self, X: pd.DataFrame) -> Tuple[pd.DataFrame, pd.DataFrame, Dict[str, List[str]]]:
        """Fits both preprocessors and transforms the booking table `X`. Returns (series, summing matrix, hierarchy tags), as transform."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
