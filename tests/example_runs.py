"""The example scripts run as a user runs them, in a folder of their own."""
import os
import pathlib
import shutil
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
SCRIPTS = ["train.py", "forecast.py", "configuration.py", "tracking.py", "diagnostics.py", "exploration.py", "forecast_charts.py", "generate_bookings.py"]


def copy_examples(folder, method):
    """The scripts and configuration under `folder`, with reconciliation `method`, a
    hierarchy of country and regions and Prophet's default settings (quick fits)."""
    for script in SCRIPTS:
        shutil.copy(EXAMPLES / script, folder / script)
    shutil.copytree(EXAMPLES / "config", folder / "config")
    config = folder / "config" / "config.toml"
    lines = []
    section = None
    for line in config.read_text().splitlines():
        if line.startswith("["):
            section = line
        elif section == "[hyperparameters]" and line.strip():
            continue
        elif section == "[hierarchy]" and line.split("=")[0].strip() in ("provincia", "asl"):
            continue
        elif line.startswith("apply_reconciler"):
            line = f'apply_reconciler = "{method}"'
        lines.append(line)
    config.write_text("\n".join(lines) + "\n")
    return folder


def run_script(folder, script, *args, tracking_uri=None):
    """Runs one script of `folder`; MLFLOW_TRACKING_URI is set only when given."""
    env = {k: v for k, v in os.environ.items() if k != "MLFLOW_TRACKING_URI"}
    if tracking_uri:
        env["MLFLOW_TRACKING_URI"] = tracking_uri
    return subprocess.run([sys.executable, str(folder / script), *args], capture_output=True, text=True,
                          cwd=folder, env=env, timeout=600)
