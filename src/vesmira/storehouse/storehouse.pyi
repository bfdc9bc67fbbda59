# Type stubs of vesmira.storehouse.storehouse, written from the signatures its bindings declare.
from typing import Any
import geopandas as gpd
import orbelan.configuration.global_var_logger
import pandas as pd

class Storehouse:
    """
        .. deprecated:: 0.2.0
        Deprecated since version 0.2.0 in favor of using the library orbelan.
        """
    def __init__(self, data_folder: str) -> None:
        """Binds the store to the data folder `data_folder`."""
    def read(self, filename: str, folder: str = ..., in_attr: bool = ..., **kwargs: Any) -> pd.DataFrame:
        """Reads the CSV or Parquet file `filename` of `folder` (default "input") under the data folder into a DataFrame, kept as `self.df` too when `in_attr`.
        
        Extra keyword arguments go to the pandas reader. An extension other than .csv or .parquet raises InputTypeError. Guarded: a failure is logged and ends the process with exit status 1."""
    def read_geodataframe(self, filename: str, folder: str = ..., in_attr: bool = ..., **kwargs: Any) -> gpd.GeoDataFrame:
        """Reads the GeoParquet file `filename` of `folder` (default "input") under the data folder into a GeoDataFrame, kept as `self.gdf` too when `in_attr`.
        
        Extra keyword arguments go to the geopandas reader. Guarded: a failure is logged and ends the process with exit status 1."""
    def write(self, data: pd.DataFrame, filename: str, folder: str = ..., **kwargs: Any) -> None:
        """Writes `data` as the CSV or Parquet file `filename` of `folder` (default "output") under the data folder.
        
        Extra keyword arguments go to the pandas writer. An extension other than .csv or .parquet raises InputTypeError. Guarded: a failure is logged and ends the process with exit status 1."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
