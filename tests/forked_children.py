"""Child processes forked from one interpreter that has already imported the package's
modules: each snippet runs in a process of its own, as `python -c` runs it (its own
`__main__`, working folder, environment and exit status), without paying again for the
imports (about 3 s a child). For snippets whose checks do not depend on what is imported:
a test of what loading a module does runs in a fresh interpreter (`run_child`)."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap

# What the snippets import; each of them is loaded once, in the server.
PRELOADED = [
    "geopandas", "shapely.geometry",
    "vesmira.utility.resources", "vesmira.utility.guard_rules", "vesmira.utility.settings_rules",
    "vesmira.storehouse.storehouse", "vesmira.datapreparation.preprocessing", "vesmira.algorithms.experiment",
    "vesmira.algorithms.job", "vesmira.algorithms.reconcile", "vesmira.datavisualization.trendAtlas",
    "vesmira.datavisualization.visualization",
]

# The server: reads one request (a JSON line) at a time from its standard input, runs it
# in a forked process and answers on its standard output with the exit status and what
# the process printed.
SERVER = r"""
import atexit, importlib, json, os, select, signal, sys, tempfile, traceback, types

answers = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
for name in json.loads(sys.argv[1]):
    importlib.import_module(name)


def exit_status(stop):
    # What the interpreter makes of SystemExit's code.
    if stop.code is None:
        return 0
    if isinstance(stop.code, int):
        return stop.code & 0xFF
    print(stop.code, file=sys.stderr)
    return 1


def execute(code):
    main = types.ModuleType("__main__")
    sys.modules["__main__"] = main
    sys.argv = ["-c"]
    try:
        exec(compile(code, "<string>", "exec"), main.__dict__)
        status = 0
    except SystemExit as stop:
        status = exit_status(stop)
    except BaseException as error:
        traceback.print_exception(type(error), error, error.__traceback__.tb_next)
        status = -signal.SIGINT if isinstance(error, KeyboardInterrupt) else 1
    atexit._run_exitfuncs()
    sys.stdout.flush()
    sys.stderr.flush()
    if status == -signal.SIGINT:  # as the interpreter ends on an uncaught interrupt
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    return status


def run(request):
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            os.dup2(out.fileno(), 1)
            os.dup2(err.fileno(), 2)
            os.chdir(request["cwd"])
            os.environ.clear()
            os.environ.update(request["env"])
            status = execute(request["code"])
        finally:
            os._exit(status)
    ended = os.pidfd_open(pid)
    timed_out = not select.select([ended], [], [], request["timeout"])[0]
    if timed_out:
        os.kill(pid, signal.SIGKILL)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    os.close(ended)
    texts = []
    for stream in (out, err):
        stream.seek(0)
        texts.append(stream.read().decode("utf-8", "replace"))
        stream.close()
    return {"returncode": status, "stdout": texts[0], "stderr": texts[1], "timed_out": timed_out}


for line in sys.stdin:
    if line == "quit\n":  # the end: processes forked by the caller may keep the pipe open, so EOF may not come
        break
    answers.write(json.dumps(run(json.loads(line))) + "\n")
    answers.flush()
"""


class ForkServer:
    """One server interpreter, started on the first snippet."""

    def __init__(self):
        self.process = None
        self.log = tempfile.TemporaryFile()

    def run(self, code, cwd=None, timeout=600):
        if self.process is None:
            self.process = subprocess.Popen([sys.executable, "-c", SERVER, json.dumps(PRELOADED)], text=True,
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        code = textwrap.dedent(code)
        request = {"code": code, "cwd": str(cwd or os.getcwd()), "env": dict(os.environ), "timeout": timeout}
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            self.log.seek(0)
            raise RuntimeError("the fork server ended:\n" + self.log.read().decode("utf-8", "replace")[-3000:])
        answer = json.loads(answer)
        if answer["timed_out"]:
            raise subprocess.TimeoutExpired(["-c", code], timeout, answer["stdout"], answer["stderr"])
        return subprocess.CompletedProcess(["-c", code], answer["returncode"], answer["stdout"], answer["stderr"])

    def close(self):
        if self.process is not None:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=60)
        self.log.close()
