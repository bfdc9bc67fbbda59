#pragma once
// The per-series work of the models on the package's task engine: the tasks of one
// run, each of one series (by its position among the run's nodes), the progress
// counted in series, and the figures of the run that a model keeps.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "bridge/engine.hpp"

namespace vesmira::models {
namespace py = pybind11;
namespace engine = bridge::engine;

// A task of the task module's function `function`, found there by name, for the
// series at `node`, with the amount of work `size` and the mark `tag`.
engine::Task series_task(const char* function, py::tuple args, std::size_t node, std::size_t size, long tag);

class SeriesRun {
 public:
  // `n_jobs`: the most workers wanted, 0 for every core; `tasks`: how many tasks the
  // run starts with. The tasks run by the task module's runner.
  SeriesRun(std::size_t n_jobs, std::size_t tasks);

  std::size_t workers() const { return engine_.workers(); }
  std::size_t threads_per_task() const { return engine_.threads_per_task(); }

  // Runs `tasks`, those that `more` makes and their follow-ups over the series
  // `nodes`, the progress shown as `bar` over `total` series.
  void run(std::vector<engine::Task> tasks, const py::list& nodes, const engine::OnResult& on_result,
           const char* bar, std::size_t total, const engine::MoreTasks& more = {});

  // The figures of the run, as `fit_stats` and `predict_stats` keep them: the series,
  // the engine and its workers, and the seconds of the whole run, of Prophet
  // (`prophet_seconds`), of the tasks and of the engine itself.
  py::dict stats(std::size_t series, double prophet_seconds) const;

 private:
  engine::Engine engine_;
  engine::Summary summary_;
};

}  // namespace vesmira::models
