"""The example configuration, validated as the package validates a run's
configuration, with the [data] section that the example scripts read besides."""
import pathlib

from vesmira.utility import settings_rules

CONFIG_FILE = "config.toml"
REFERENCE_FILE = "config_check.toml"
DATA_KEYS = {"input_folder": "the folder of the bookings under the data folder",
             "file_format": '"csv" or "parquet"'}


def validate_configuration(config_dir):
    """Validates the run configuration against its reference file; returns the configuration.
    Ends the process (status 1) when the configuration does not hold."""
    settings_rules.config_parsing(str(config_dir), CONFIG_FILE, REFERENCE_FILE)
    config = settings_rules.get_configuration(str(config_dir), CONFIG_FILE)
    path = pathlib.Path(config_dir) / CONFIG_FILE
    data = config.get("data")
    if not isinstance(data, dict):
        expected = ", ".join(f"{key} ({meaning})" for key, meaning in DATA_KEYS.items())
        raise SystemExit(f"{path} has no table [data]: expected {expected}")
    for key, meaning in DATA_KEYS.items():
        if not isinstance(data.get(key), str):
            raise SystemExit(f"{path}: [data] {key} must be text, {meaning}; found {data.get(key)!r}")
    return config
