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
    def __init__(self, data_folder: str) -> None: ...
    def read(self, filename: str, folder: str = ..., in_attr: bool = ..., **kwargs: Any) -> pd.DataFrame: ...
    def read_geodataframe(self, filename: str, folder: str = ..., in_attr: bool = ..., **kwargs: Any) -> gpd.GeoDataFrame: ...
    def write(self, data: pd.DataFrame, filename: str, folder: str = ..., **kwargs: Any) -> None: ...

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
