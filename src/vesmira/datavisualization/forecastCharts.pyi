# Type stubs of vesmira.datavisualization.forecastCharts, written from the signatures its bindings declare.
from typing import List, Optional
import pandas as pd
import plotly.graph_objects as go

def obtain_dataset(df: pd.DataFrame, gerarchia: str, id_pred: str) -> List[pd.DataFrame]:
    """The hierarchy slice of one node: the node's block of the forecast table `df` (series in consecutive blocks of equal length) and its direct children's, one frame per series labelled 0 to m-1, in block order. `gerarchia` names the node by its whole path ("Italia/Nord"; "Italia" selects the top node and the level-2 nodes) or by the last pieces of exactly one path ("Lombardia", "Nord/Lombardia"). Relabels the rows of `df` in place. Returns a list of DataFrames. Raises ValueError when the name selects no node path (naming the closest) or several (naming them)."""

class forecastCharts:
    """Charts of one forecast table's series, named by its column names, for one use case."""
    def __init__(self, id_pred: str, data: str, pred_mean: str, pi_lower: str, pi_upper: str, use_case: str) -> None:
        """The column names of the forecast table (id_pred: node paths, data: dates, pred_mean: point forecast, pi_lower and pi_upper: the 95% interval) and the use-case label of titles and axes; each exactly a str."""
    def plot_pred(self, df_pred: pd.DataFrame, id_pred: Optional[str] = ..., df_real: Optional[pd.DataFrame] = ..., id_pred_real: Optional[str] = ..., data_real: Optional[str] = ..., target: Optional[str] = ..., confidence_interval: bool = ..., vertical_line: Optional[str] = ...) -> List[go.Figure]:
        """Forecast charts of series `id_pred` of `df_pred`, or of every series when it is None or "": the point forecast, the 95% band when `confidence_interval`, a dashed marker line at `vertical_line`, and the observed values of `df_real` (columns `id_pred_real`, `data_real`, `target`) when given. Returns a list of plotly figures, one per series."""
    def plot_hierarchical(self, df_pred: pd.DataFrame, gerarchia: str) -> go.Figure:
        """The forecasts of node `gerarchia` and of its direct children in one chart (see obtain_dataset for how the node is named). Returns a plotly figure. Raises ValueError when the name selects no node or several."""
    def plot_sum_hierarchy(self, df_pred: pd.DataFrame, gerarchia: str) -> go.Figure:
        """The forecast of node `gerarchia` against the row-by-row sum of its direct children's forecasts. Returns a plotly figure. Raises ValueError when the name selects no node or several."""
    def dist_residuals(self, df_pred: pd.DataFrame, df_real: pd.DataFrame, id_pred_real: str, target: str, id_pred: Optional[str] = ...) -> List[go.Figure]:
        """Histograms of the residuals forecast minus actual (pred_mean - target), forecasts and actual values of `df_real` paired by row label; one series `id_pred`, or every series when it is None or "". Returns a list of plotly figures."""
    def plot_residuals(self, df_pred: pd.DataFrame, df_real: pd.DataFrame, id_pred_real: str, target: str, id_pred: Optional[str] = ...) -> go.Figure:
        """Quantile-quantile chart of the residuals actual minus forecast (target - pred_mean) of series `id_pred` against the normal distribution. Returns a plotly figure; leaves the matplotlib figure it drew on open. Raises ValueError when `id_pred` is None."""
