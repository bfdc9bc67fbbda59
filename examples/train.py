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
    from vesmira.utility import settings_rules

    reference_file = "config_check.toml"
    # Ends the process (status 1) when the configuration does not hold.
    settings_rules.config_parsing(str(CONFIG_DIR), CONFIG_FILE, reference_file)
    return settings_rules.get_configuration(str(CONFIG_DIR), CONFIG_FILE)


def load_bookings(config):
    """Loads the example bookings of the configured use case through the data store."""
    import subprocess

    from vesmira.storehouse.storehouse import Storehouse

    usecase = config["usecase"]["usecase"].lower()
    folder = config["data"]["input_folder"]
    filename = f"{usecase}.{config['data']['file_format']}"
    if not (DATA_DIR / folder / filename).exists():
        logger.info(message=f"Example bookings missing: generating them in {DATA_DIR}")
        subprocess.run([sys.executable, str(EXAMPLES / "generate_bookings.py"), "--out", str(DATA_DIR)], check=True)
    bookings = Storehouse(str(DATA_DIR)).read(filename, folder)
    logger.info(message=f"Bookings of {usecase}: {bookings.shape[0]} rows, {bookings.shape[1]} columns")
    print(f"{usecase} bookings: {bookings.shape}")
    return bookings


def prepare(config, bookings):
    """Prepares the bookings into the hierarchical series, summing matrix and tags."""
    from vesmira.datapreparation.preprocessing import PreprocessingClass

    preprocessing = PreprocessingClass(
        config["usecase"]["usecase"],
        config["model"]["model_name"],
        hierarchy=config["hierarchy"],
        conversion=config["conversion"],
        **config["preprocessing"],
    )
    series, summing_matrix, tags = preprocessing.fit_transform(bookings)
    print(f"Prepared series: {series.shape[0]} rows x {series.shape[1]} columns "
          f"({series['unique_id'].nunique()} series, {series['ds'].nunique()} periods)")
    print(f"Summing matrix: {summing_matrix.shape[0]} nodes x {summing_matrix.shape[1]} bottom nodes")
    print("Hierarchy tags: " + ", ".join(f"{level} ({len(nodes)})" for level, nodes in tags.items()))
    return series, summing_matrix, tags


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
