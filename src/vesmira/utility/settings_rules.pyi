# Type stubs of vesmira.utility.settings_rules, written from the signatures its bindings declare.
from typing import Any, Dict, List, Tuple, Union
import orbelan.configuration.global_var_logger

def get_configuration(config_path: str, config_file: str) -> Dict[str, Any]:
    """Reads the whole TOML file `config_file` of the folder `config_path`.
    
    Returns the document as a dict of sections."""

def config_reading(config_dict: Dict[str, str], config_dict_parsing: Dict[str, str]) -> Tuple[dict, dict]:
    """Reads the configuration file and its reference file.
    
    config_dict and config_dict_parsing: each {"config_path": folder, "config_file": name}. Returns the pair (configuration, reference)."""

def config_key_parsing(config_file: Dict[str, Any], config_file_parsing: Dict[str, Any]):
    """Checks that every top-level key of the configuration `config_file` is a key of the reference `config_file_parsing`.
    
    Returns None; raises InputTypeError for the first unknown key."""

def check_usecases(usecase: str, possible_usecases: List[str]):
    """Checks that `usecase` is one of `possible_usecases`. Returns None; raises InputTypeError otherwise."""

def check_model(model_name: str, reference_model_name: str, apply_reconciler: str, reference_apply_reconciler: List[str]):
    """Checks the model name against the reference model name and `apply_reconciler` against its allowed values.
    
    Returns None; raises InputTypeError at the first mismatch."""

def check_hyperparameters(hyperparameters: List[str], possible_hyperparameters: List[str]):
    """Checks that every name of `hyperparameters` is one of `possible_hyperparameters`.
    
    Returns None; raises InputTypeError for the first unknown name."""

def check_hyperparameters_value(hyperparameters: Dict[str, Union[List[str], Dict[str, Union[int, float]]]]):
    """Checks the values of the hyperparameter grid: each entry a list of texts or a table of numbers.
    
    Returns None; raises InputTypeError at the first value of another kind."""

def check_missing_data_strategy(missing_data_strategy: Union[str, int, dict], possible_strategies: List[str], possible_dictionary_keys: List[str], possible_interpolation_methods: List[str]):
    """Checks the missing-data strategy: one of `possible_strategies`, the integer 0, or a table {"interpolation": one of `possible_interpolation_methods`, "order": int} with the keys of `possible_dictionary_keys`.
    
    Returns None; raises InputTypeError at the first problem."""

def check_time_granularity(time_granularity: str, possible_time_granularities: List[str]):
    """Checks that `time_granularity` is one of `possible_time_granularities`. Returns None; raises InputTypeError otherwise."""

def check_preprocessing(target_col: str, date_col: str):
    """Checks the target and date column names of the preprocessing table. Returns None; raises InputTypeError for a value that is not a str."""

def check_split_forecasting(time_granularity: str, validation_obs: int, test_obs: int, num_forecast_periods: int, start_date: str):
    """Checks that the split and the forecast horizon fit together: `start_date` a date text, `validation_obs`, `test_obs` and `num_forecast_periods` above 0, and the validation part larger than the test part and the horizon by the gap of `time_granularity`.
    
    Returns None; raises InputTypeError at the first rule that fails."""

def check_hierarchy(hierarchy: Dict[str, str]):
    """Checks a hierarchy table: a dict of level names to column names, all texts. Returns None; raises InputTypeError otherwise."""

def check_conversion(conversion: Dict[str, str]):
    """Checks a conversion table: a dict of column names to type names, all texts. Returns None; raises InputTypeError otherwise."""

def config_parsing(config_path: str, config_filename: str, config_filename_parsing: str):
    """Validates a run's configuration against its reference file.
    
    config_path: the configuration folder; config_filename: the configuration file in it; config_filename_parsing: the reference file in its sub-folder "config_check". Returns None. Guarded: a failed check is logged and ends the process with exit status 1."""

logger: orbelan.configuration.global_var_logger.AWSLoggingHandler
