# Type stubs of vesmira.datavisualization.visualization, written from the signatures its bindings declare.
import orbelan.configuration.global_var_logger
import pandas as pd

class DataVisualization:
    """Counts, charts and dynamic-time-warping distances of the bookings of one use case."""
    def __init__(self, use_case: str, df: pd.DataFrame, target: str = ...) -> None:
        """use_case: the label of the charts; df: the booking table; target: the name of the count column of the counts (default "volumes")."""
    def conteggi(self, level1: str, level2: str = ..., level3: str = ..., freq: str = ...) -> pd.DataFrame:
        """Counts the bookings by up to three level columns, or by a date column bucketed by `freq` (such as "D", "W" or "M"); regions without bookings are appended with a count of 0. Returns the counts table: the levels and the count column `target`. Guarded: a failure is logged and ends the process with exit status 1."""
    def plot(self, df: pd.DataFrame, level1: str, level2: str = ..., level3: str = ...):
        """Sunburst chart of the counts table `df` by `level1` and the further levels. Returns a plotly figure."""
    def boxplot(self, df: pd.DataFrame, variable: str):
        """Box chart of the count column of `df` by the column `variable`. Returns a plotly figure."""
    def DTW(self, df: pd.DataFrame, column: str, data: str, val1: str, val2: str):
        """Dynamic-time-warping comparison of the count series of modalities `val1` and `val2` of column `column` (dates in `data`), each scaled to its maximum. Returns (warping-path figure, normalised distance)."""
    def DTW_distance_matrix(self, df: pd.DataFrame, column: str, data: str):
        """DTW distances between the count series of every modality of `column` (dates in `data`), normalised by the square root of the product of the lengths. Returns (heat-map figure, distance matrix, list of (values, modality) pairs)."""
    def plot_distance_matrix(self, distance_matrix, lista: list):
        """Dendrogram (Ward linkage) of the modalities of a DTW distance matrix and its series list `lista`. Returns a matplotlib figure."""
    def add_geographical_info(self, target: str, region: str, df_geo, region_geo: str):
        """Writes the bookings per region (counts by the booking column `region`) into the region geometry table `df_geo` as column `target`, aligned by the region names of `df_geo[region_geo]` (a name without bookings gets NaN). Returns `df_geo`, changed in place."""
    def plot_geo(self, df, target: str, region_geo: str, confronto: str = ..., express: str = ..., title: str = ...):
        """Choropleth of the region geometry table `df` coloured by column `target` (regions without bookings grey), or by the expression `express` over `target` and the comparison column `confronto` when that is given (such as "target / confronto"). Needs no map download: the regions are drawn on plain axes in the Mercator projection. Returns a plotly figure. Raises ValueError for a refused expression."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
code_to_region_name: dict
