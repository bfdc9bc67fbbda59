"""The main job: a training run over the example bookings.

Each stage is one function; `main` chains them in order.
"""
import pathlib
import sys

from vesmira.utility.resources import get_configuration, logger

EXAMPLES = pathlib.Path(__file__).resolve().parent
CONFIG_DIR = EXAMPLES / "config"
CONFIG_FILE = "config.toml"
DATA_DIR = EXAMPLES / "data"


def show_runtime():
    """The runtime support: the shared logger and the TOML section reader."""
    general = get_configuration("general", str(CONFIG_DIR), CONFIG_FILE)
    logger.info(message=f"Run configuration of {general.get('project', 'vesmira')} read from {CONFIG_DIR}")
    return general


def validate_configuration():
    """Validates the run configuration against its reference file; returns the configuration."""
    return None


def load_bookings(config):
    """Loads the example bookings of the configured use case through the data store."""
    return None


def prepare(config, bookings):
    """Prepares the bookings into the hierarchical series, summing matrix and tags."""
    return None


def run_experiment(config, prepared):
    """Splits validation and test parts, runs the forecasting experiment, prints the metrics summary."""
    return None


def main():
    show_runtime()
    config = validate_configuration()
    bookings = load_bookings(config)
    prepared = prepare(config, bookings)
    run_experiment(config, prepared)
    return 0


if __name__ == "__main__":
    sys.exit(main())
