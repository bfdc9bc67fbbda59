// The per-series work of the models on the task engine (series_run.hpp).
#include "series_run.hpp"

#include <utility>

#include "bridge/runtime.hpp"
#include "common.hpp"
#include "../node_tasks/names.hpp"

namespace vesmira::models {
namespace {

constexpr const char* progress_unit = "series";

}  // namespace

engine::Task series_task(const char* function, py::tuple args, std::size_t node, std::size_t size, long tag) {
  return {bridge::module_global(node_tasks::module_name, function), std::move(args), node, size, tag};
}

SeriesRun::SeriesRun(std::size_t n_jobs, std::size_t tasks)
    : engine_(module_name, n_jobs, tasks, node_tasks::module_name) {}

void SeriesRun::run(std::vector<engine::Task> tasks, const py::list& nodes, const engine::OnResult& on_result,
                    const char* bar, std::size_t total, const engine::MoreTasks& more) {
  summary_ = engine_.run(std::move(tasks), nodes, on_result, {bar, progress_unit, total}, more);
}

py::dict SeriesRun::stats(std::size_t series, double prophet_seconds) const {
  py::dict stats;
  stats["series"] = series;
  stats["engine"] = summary_.engine;
  stats["workers"] = summary_.workers;
  stats["wall_seconds"] = summary_.wall_seconds;
  stats["prophet_seconds"] = prophet_seconds;
  stats["task_seconds"] = summary_.task_seconds;
  stats["engine_seconds"] = summary_.engine_seconds;
  return stats;
}

}  // namespace vesmira::models
