"""Pages rendered by headless Chromium (Debian's `chromium`) with no network: a PNG of
the page and the script errors it reported."""
import os
import re
import shutil
import subprocess
import tempfile

import pytest

# Every request that would leave the machine fails at once: no name resolves and no proxy answers.
OFFLINE = ["--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
           "--host-resolver-rules=MAP * ~NOTFOUND"]
CONSOLE_LINE = re.compile(r':CONSOLE[^\]]*\] "(.*)", source: (.*)')


def chromium():
    """The browser, installed by `make test`; a run outside CI without it skips."""
    path = shutil.which("chromium")
    if path is None:
        if os.environ.get("CI"):
            pytest.fail("chromium is missing: `make test` installs it")
        pytest.skip("chromium is not installed (make test installs it)")
    return path


def render(page, png, width=1000, height=800):
    """Renders `page` (a file) to `png` offline; returns the console messages that report
    a script error."""
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run(
            [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--enable-logging=stderr", f"--user-data-dir={profile}", *OFFLINE,
             f"--window-size={width},{height}", "--virtual-time-budget=10000", f"--screenshot={png}",
             page.resolve().as_uri()],
            capture_output=True, text=True, timeout=120)
    assert png.exists(), run.stderr[-2000:]
    messages = [m.group(1) for m in map(CONSOLE_LINE.search, run.stderr.splitlines()) if m]
    return [m for m in messages if "Error" in m or "Uncaught" in m]
