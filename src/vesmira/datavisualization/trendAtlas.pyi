# Type stubs of vesmira.datavisualization.trendAtlas, written from the signatures its bindings declare.
from typing import Any, Dict, Optional, Tuple
import matplotlib.pyplot as plt
import orbelan.configuration.global_var_logger
import pandas as pd
import plotly.graph_objects as go

class trendAtlas:
    """Charts and tests of one series: its dates, its values and the labels its charts show."""
    def __init__(self, df: pd.DataFrame, target: str, data: str, regione: str, use_case: str) -> None:
        """df: one series, with the count column `target` and the date column `data`; regione and use_case: the labels of the charts."""
    def plotTimeSeries(self) -> Tuple[go.Figure, go.Figure]:
        """Line chart and mirror chart of the series. Returns (line figure, mirror figure)."""
    def distribution_plot(self) -> go.Figure:
        """Histogram of the series' values. Returns a plotly figure."""
    def plot_day_month(self) -> Tuple[go.Figure, go.Figure]:
        """Sums of the values by weekday and by month. Returns (weekday figure, month figure)."""
    def stationarity(self) -> str:
        """ADF and KPSS stationarity tests of the series. Returns the report text."""
    def autocorrelation(self, n_lags: int = ..., detrend: bool = ...) -> go.Figure:
        """Autocorrelation chart over `n_lags` lags, of the series less its Prophet trend when `detrend`. Returns a plotly figure."""
    def additive_decomposition(self) -> Tuple[pd.Series, Optional[pd.Series], go.Figure]:
        """Prophet additive decomposition of the series. Returns (trend, weekly component or None, components figure)."""
    def boxplots_seasons(self) -> plt.Figure:
        """Box plots of the values by weekday, one per season. Returns a matplotlib figure."""
    def analyzingTimeSeries(self, aggregation_level: str) -> Dict[str, Any]:
        """Runs every diagnostic of the series at `aggregation_level`. Returns a dict of their results by section ("serie_temporale", "aggregazioni", "autocorrelazione", "test_stazionarietà", "decomposizione_additiva"...). Guarded: a failure is logged and ends the process with exit status 1."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
