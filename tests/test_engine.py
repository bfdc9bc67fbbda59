"""The task engine of the per-node work, over small fake tasks (`models._map_nodes`)."""
import os
import pickle
import signal
import subprocess
import sys
import time

import pytest

from vesmira.algorithms import models, node_tasks
from vesmira.utility import resources

SHARED_LOGGER = resources.logger


def napping(i, seconds=0.05):
    start = time.monotonic()
    time.sleep(seconds)
    return i, start, os.getpid()


def failing_on(i, bad):
    if i == bad:
        raise ValueError(f"no {i}")
    return i


def killed_on(i, bad):
    if i == bad:
        os.kill(os.getpid(), signal.SIGKILL)
    time.sleep(0.02)
    return i


def chatty(i):
    SHARED_LOGGER.info(message=f"task {i}")
    SHARED_LOGGER.warning(message=f"careful {i}")
    return i


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_a_failing_task_is_reported_and_the_others_go_on(n_jobs):
    outcomes, summary = models._map_nodes(failing_on, [(i, 2) for i in range(5)], n_jobs=n_jobs)
    assert summary["engine"] == ("inline" if n_jobs == 1 else "local")
    assert outcomes == [(0, None), (1, None), (None, "ValueError: no 2"), (3, None), (4, None)]


@pytest.mark.slow
def test_a_killed_worker_fails_only_the_task_it_ran():
    outcomes, _ = models._map_nodes(killed_on, [(i, 3) for i in range(8)], n_jobs=2)
    assert outcomes[3] == (None, "TerminatedWorkerError: the worker process ended abruptly (exit code -9)")
    assert [o for k, o in enumerate(outcomes) if k != 3] == [(i, None) for i in range(8) if i != 3]
    # Fresh workers take the next run.
    assert models._map_nodes(killed_on, [(i, -1) for i in range(3)], n_jobs=2)[0] == [(0, None), (1, None), (2, None)]


def test_the_engine_keeps_its_workers_apart_from_a_callers_joblib_work():
    from joblib.externals.loky import get_reusable_executor

    theirs = get_reusable_executor(max_workers=2)
    assert theirs.submit(abs, -1).result() == 1
    assert models._map_nodes(napping, [(i, 0.0) for i in range(4)], n_jobs=3)[1]["engine"] == "local"
    assert get_reusable_executor(max_workers=2) is theirs  # neither replaced nor shut down
    assert theirs.submit(abs, -2).result() == 2


def test_largest_tasks_first():
    sizes = [3, 9, 1, 7, 5, 8, 2, 6, 4, 0]
    by_size = sorted(range(len(sizes)), key=lambda i: -sizes[i])
    here, _ = models._map_nodes(napping, [(i, 0.0) for i in range(10)], sizes=sizes, n_jobs=1)
    assert sorted(range(10), key=lambda i: here[i][0][1]) == by_size
    # Two workers take the tasks from one queue in that order, whenever each of them is up.
    spread, _ = models._map_nodes(napping, [(i,) for i in range(10)], sizes=sizes, n_jobs=2)
    for worker in {pid for (_, _, pid), _ in spread}:
        taken = sorted((start, i) for (i, start, pid), _ in spread if pid == worker)
        ranks = [by_size.index(i) for _, i in taken]
        assert ranks == sorted(ranks)


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_log_lines_are_replayed_through_the_callers_logger_in_node_order(monkeypatch, recording_logger, n_jobs):
    monkeypatch.setattr(models, "logger", recording_logger)
    # The smallest run first, and node B holds two tasks.
    nodes = ["B", "A", "B", "C"]
    models._map_nodes(chatty, [(i,) for i in range(4)], nodes=nodes, sizes=[1, 2, 3, 4], n_jobs=n_jobs)
    assert recording_logger.records == [
        (level, f"{text} {i}") for i in (0, 2, 1, 3) for level, text in (("info", "task"), ("warning", "careful"))]


# Set in this process only: a worker forked from it sees it, one started afresh does not.
FORKED_FROM_HERE = []


def worker_settings(_):
    import tempfile

    import threadpoolctl

    return (bool(FORKED_FROM_HERE), os.path.basename(tempfile.gettempdir()), os.environ["OMP_NUM_THREADS"],
            {library["num_threads"] for library in threadpoolctl.threadpool_info()})


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 4, reason="needs 4 cores or more")
def test_workers_of_one_thread_are_forked_and_get_the_settings_of_fresh_ones(monkeypatch):
    """Workers that run one thread each are forked from the caller's process (they start
    with what it has loaded); workers of several threads start afresh; both get the
    worker folder as their temporary folder and the engine's thread caps."""
    monkeypatch.setattr(sys.modules[__name__], "FORKED_FROM_HERE", [True])
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", "4")
    for n_jobs, forked, threads in [(4, True, 1), (2, False, 2)]:
        outcomes, summary = models._map_nodes(worker_settings, [(i,) for i in range(2)], n_jobs=n_jobs)
        assert summary["threads_per_task"] == threads
        for (was_forked, temp, omp, caps), failure in outcomes:
            assert failure is None and was_forked == forked
            assert temp.startswith("vesmira-workers-") and omp == str(threads) and caps <= {threads}


def test_tasks_travel_by_reference():
    for function in (node_tasks._fit_series, node_tasks._run_task, models.ProphetModel.fit):
        assert pickle.loads(pickle.dumps(function)) is function


STALE_RUN = """
import os, signal, sys, tempfile, time
from vesmira.algorithms import models, node_tasks
models._map_nodes(abs, [(-1,), (-2,), (-3,)], n_jobs=2)
print(sorted(name for name in os.listdir(tempfile.gettempdir()) if name.startswith("vesmira-workers-")), flush=True)
if sys.argv[1] == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
if sys.argv[1] == "alive":
    time.sleep(120)
"""


@pytest.mark.slow
def test_stale_worker_folders_are_removed_at_start(tmp_path):
    """The worker folder of a killed process is removed when the next process makes
    its own; the folder of a live process, or one of unknown owner, stays."""
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = dict(os.environ, TMPDIR=str(temp))
    command = [sys.executable, "-c", STALE_RUN]

    def folders():
        return {name for name in os.listdir(temp) if name.startswith("vesmira-workers-")}

    # Not through pipes: the killed process's workers would hold them open until they end.
    with open(tmp_path / "killed.log", "w") as log:
        killed = subprocess.run(command + ["killed"], env=env, stdout=log, stderr=log, timeout=300)
    assert killed.returncode == -signal.SIGKILL, (tmp_path / "killed.log").read_text()
    (stale,) = folders()
    (temp / "vesmira-workers-unknown").mkdir()
    alive = subprocess.Popen(command + ["alive"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        alive.stdout.readline()  # its folder is made, the stale one gone
        (live,) = folders() - {stale, "vesmira-workers-unknown"}
        assert stale not in folders()
        ended = subprocess.run(command + ["ends"], env=env, capture_output=True, text=True, timeout=300)
        assert ended.returncode == 0, ended.stderr
        assert folders() == {live, "vesmira-workers-unknown"}
    finally:
        alive.kill()
        alive.wait()


def drawing(i, bad):
    import numpy as np

    if i == bad:
        os._exit(3)
    SHARED_LOGGER.info(message=f"task {i}")
    time.sleep(0.002)
    return float(np.random.random())


def test_short_tasks_go_to_a_dask_cluster_in_batches_each_task_its_own(monkeypatch, recording_logger):
    """Short tasks travel to the cluster several at a time; each keeps its seed, its
    failure report and its log lines, and a batch whose worker died goes again task by
    task, so that only the task that kills its worker fails."""
    distributed = pytest.importorskip("distributed")
    import dask

    monkeypatch.setattr(models, "logger", recording_logger)
    arguments = [(i, 70) for i in range(120)]
    expected, _ = models._map_nodes(drawing, [(i, -1) for i in range(120)], n_jobs=1)
    local_lines = list(recording_logger.records)
    recording_logger.records.clear()
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1,
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client, distributed.get_task_stream(client) as stream:
        outcomes, summary = models._map_nodes(drawing, arguments)
    assert summary["engine"] == "dask"
    assert outcomes[70][0] is None and outcomes[70][1].startswith("KilledWorker")
    assert [o for k, o in enumerate(outcomes) if k != 70] == [o for k, o in enumerate(expected) if k != 70]
    assert recording_logger.records == [line for line in local_lines if line[1] != "task 70"]
    assert sum(task["key"].startswith("_run_tasks-") for task in stream.data) >= 2
    assert len(stream.data) < len(arguments) / 2
