#pragma once
// The parts of the task engine behind engine.hpp: where tasks run (backends),
// the progress report, and the names the parts share.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <string>

#include "bridge/engine.hpp"

namespace bridge::engine {
namespace py = pybind11;

// The task runner that install() adds to a module, called in the worker as
// _run_task(function, args, seed) and answering
// (result, failure or None, error or None, [(level number, message)], seconds);
// and its batch runner beside it, _run_tasks([(function, args, seed), ...]),
// answering the list of the runner's answers, one task after another.
inline constexpr const char* runner_name = "_run_task";
inline constexpr const char* batch_runner_name = "_run_tasks";

// "<type>: <message>", the one-line account of a failed task.
std::string failure_text(py::handle error);

// Where the tasks of one run go. submit() returns a concurrent.futures.Future
// of runner(*call).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* kind() const = 0;
  virtual std::size_t workers() const = 0;
  // Tasks handed over at once: enough to keep every worker busy.
  virtual std::size_t window() const = 0;
  virtual std::size_t threads_per_task() const = 0;
  // The seconds of work that one hand-over should carry, 0 for one task each: where
  // a hand-over costs the caller a wake-up or a round trip through a scheduler,
  // shorter tasks go out together (each with its own seed, failure report and log
  // records).
  virtual double batch_seconds() const { return 0.0; }
  virtual py::object submit(const py::object& runner, const py::tuple& call) = 0;
  // Whether a broken executor (a worker died) is replaced, which the loop answers
  // by running the tasks that were running again one at a time. Its futures are
  // running() from the moment a worker may hold them.
  virtual bool replaceable() const { return false; }
  // Ends the broken executor and what its workers left; the next submit starts afresh.
  virtual void replace() {}
  // After an interruption, once the tasks in flight are cancelled: ends the workers.
  virtual void abort() {}
};

// Inline with one worker or one task, the caller's Dask cluster when a client is
// active, else local worker processes.
std::unique_ptr<Backend> choose_backend(std::size_t n_jobs, std::size_t tasks);

// The bar, or the log lines at every tenth, of one run.
class ProgressReport {
 public:
  ProgressReport(std::string module, const Progress& progress);
  ~ProgressReport();
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  void advance(std::size_t units);
  void close();

 private:
  std::string module_;
  Progress progress_;
  py::object bar_;  // None without a bar
  std::size_t done_ = 0;
  std::size_t tenths_logged_ = 0;
};

}  // namespace bridge::engine
