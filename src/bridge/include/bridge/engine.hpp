#pragma once
// The task engine of per-node work: many independent tasks, each a module-level
// function of the package with its arguments, run
//   - on the caller's Dask cluster when a `distributed` client is active in this
//     process (the client's own executor; the cluster handles its workers),
//   - else on worker processes shared by the whole process (joblib's loky
//     executor, released after a while idle), forked from this process where that
//     is safe, else started afresh, each capped to its share of the cores for
//     OpenMP and BLAS threads,
//   - else, for one worker, here, one task after another,
// all through one scheduling loop.
//
// What the loop keeps, whatever runs the tasks:
//   - the largest tasks first; the follow-up tasks that a result calls for go
//     ahead of the queue;
//   - a task that raises is a failure report of that task, the others go on;
//   - a worker process that dies (crash, os._exit, killed) fails only the task it
//     was running: finished results are kept, the queued tasks go to fresh
//     workers, and the tasks that workers held run again one at a time, so that
//     only the one that ends its worker fails (on a cluster: the tasks that the
//     cluster gave up on, once it has retried them as it does);
//   - on a cluster, short tasks travel a few at a time (about a quarter second
//     of work each time), so that the scheduler's round trip is a small part of
//     it; each task keeps its seed, failure report and log records;
//   - each task seeds numpy's global random state from one fixed seed sequence,
//     spawned by a stable hash of its node's name and its place among that
//     node's tasks: runs repeat exactly, and nodes draw independent streams;
//   - a task asks for a temporary folder of its own with task_folder(), removed
//     when the task ends; what killed workers leave is removed too;
//   - the log records of the base library's logger made during a task are kept
//     with its result (nothing is written in the worker) and replayed here
//     through the calling module's `logger`, as that module holds it then, in
//     node order; the Prophet back end's loggers are quiet during a task;
//   - progress: a bar on a terminal or in a notebook, otherwise a log line at
//     every tenth of the work;
//   - an interruption (Ctrl-C) cancels the queued tasks, ends the workers and
//     leaves nothing behind; the next run starts afresh;
//   - one run at a time in the process: a run on another thread waits until the
//     one in progress ends, so that runs of any settings never replace the
//     workers, clear the folders or share the random state of each other's tasks.
//
// A task's function and arguments travel to the workers pickled: a module-level
// function of an importable module (package functions pickle by their qualified
// name) and the classes among the arguments travel by reference, which any
// engine can resolve; what a script defines travels by value (cloudpickle).
//
// Use, in a module that runs its tasks here (vesmira/algorithms/models/ does, its
// tasks and runner in a light module of their own that workers import instead):
//   bridge::engine::install(tasks_module);                          // at load: the runner
//   tasks_module.attr("_fit_node") = bridge::make_function(...);    // a task function
//   ...
//   bridge::engine::Engine engine(module_name, n_jobs, tasks.size(), tasks_module_name);
//   // a task that uses threads (LightGBM's num_threads) gets
//   // engine.threads_per_task() among its arguments
//   auto summary = engine.run(std::move(tasks), nodes,
//       [&](const Task& task, const Outcome& outcome) -> FollowUp {
//         ... outcome.failed() ? outcome.failure : outcome.result ...
//         return {{/* follow-up tasks, if any */}, /* units done */ 1};
//       },
//       {"Fitting models", "series", nodes.size()});
//
// Call everything here with the interpreter lock held.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/api.hpp"

namespace bridge::engine {
namespace py = pybind11;

struct Task {
  py::object function;   // called as function(*args) in a worker
  py::tuple args;
  std::size_t node = 0;  // position of the task's node among the run's nodes
  std::size_t size = 0;  // amount of work, for the largest-first order
  long tag = 0;          // the caller's own mark, handed back with the outcome
};

struct Outcome {
  py::object result;     // what the function returned; None when the task failed
  std::string failure;   // empty, or the one-line account "<type>: <message>"
  py::object error;      // the exception itself when it could travel, else None
  double seconds = 0.0;  // the task's time in its worker

  bool failed() const { return !failure.empty(); }
};

struct FollowUp {
  std::vector<Task> tasks;  // run next, ahead of the queue, in this order
  std::size_t done = 0;     // units of progress finished with this result
};

// Called here with every finished task, in no set order.
using OnResult = std::function<FollowUp(const Task&, const Outcome&)>;

// Asked for more tasks whenever few wait to be handed over, for work whose tasks
// take long to make: the first ones run while the later ones are made. Returns the
// next tasks, none once there are no more; they join the end of the queue.
using MoreTasks = std::function<std::vector<Task>()>;

struct Progress {
  std::string description;  // empty: no progress shown
  std::string unit;
  std::size_t total = 0;
};

struct Summary {
  std::string engine;     // "inline", "local" or "dask"
  std::size_t workers = 1;
  double wall_seconds = 0.0;
  double task_seconds = 0.0;    // summed over the tasks, as measured in the workers
  double engine_seconds = 0.0;  // this process's own work: scheduling, pickling, replay
};

class Backend;

class BRIDGE_API Engine {
 public:
  // `module`: the calling module; its `logger` replays the log records.
  // `n_jobs`: the most workers wanted, 0 for every core; `tasks`: how many tasks the
  // run starts with; `runner_module`: the module that holds the task runner (see
  // `install`), the calling module when empty.
  Engine(std::string module, std::size_t n_jobs, std::size_t tasks, std::string runner_module = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const char* kind() const;
  std::size_t workers() const;
  // Threads that one task may use (LightGBM's num_threads, say): its worker's
  // share of the cores.
  std::size_t threads_per_task() const;

  // Runs `tasks`, those that `more` makes and every follow-up until none is left.
  // `nodes` names the nodes of them all in their order (for the seeds and the log
  // order).
  Summary run(std::vector<Task> tasks, const py::list& nodes, const OnResult& on_result,
              const Progress& progress, const MoreTasks& more = {});

 private:
  std::string module_, runner_module_;
  std::unique_ptr<Backend> backend_;
};

// The cores this process may use (affinity and container limits included).
BRIDGE_API std::size_t cores();

// Adds the task runner `_run_task` to `module`, a module whose tasks the engine runs:
// workers find it there by name. The engine's state (the local workers, their
// folder, the turn of runs) is one for the package, whatever module runs tasks.
BRIDGE_API void install(py::module_& module);

// The temporary folder of the task that is running, made on first use and removed
// with everything in it when the task ends. Only for the tasks of the module whose
// runner runs them; raises a runtime error outside a task.
BRIDGE_API std::string task_folder();

}  // namespace bridge::engine
