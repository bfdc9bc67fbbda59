// The task engine as a function of the module (task_map.hpp).
#include "task_map.hpp"

#include <string>
#include <vector>

#include "bridge/engine.hpp"
#include "bridge/function.hpp"
#include "bridge/module.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "../node_tasks/names.hpp"

namespace vesmira::models {
namespace {

using bridge::arg;
namespace engine = bridge::engine;

constexpr const char* map_name = "_map_nodes";
constexpr const char* msg_lengths = "_map_nodes: nodes and sizes need one item per task";

py::object map_nodes(py::object function, py::object task_arguments, py::object node_names, py::object task_sizes,
                     py::object n_jobs) {
  py::list arguments(task_arguments);
  const std::size_t n = arguments.size();
  py::list names = node_names.is_none() ? py::list() : py::list(node_names);
  py::list sizes = task_sizes.is_none() ? py::list() : py::list(task_sizes);
  if ((!names.empty() && names.size() != n) || (!sizes.empty() && sizes.size() != n))
    throw py::value_error(msg_lengths);
  const std::size_t jobs = jobs_wanted(n_jobs, map_name);
  // Tasks of one name belong to one node.
  py::list nodes;
  py::dict node_of;
  std::vector<engine::Task> tasks;
  for (std::size_t i = 0; i < n; ++i) {
    py::object name = names.empty() ? py::object(py::str(std::to_string(i))) : py::object(names[i]);
    if (!node_of.contains(name)) {
      node_of[name] = nodes.size();
      nodes.append(name);
    }
    tasks.push_back({function, py::tuple(arguments[i]), node_of[name].cast<std::size_t>(),
                     sizes.empty() ? 0 : sizes[i].cast<std::size_t>(), static_cast<long>(i)});
  }
  engine::Engine runner(module_name, jobs, n, node_tasks::module_name);
  py::list outcomes;
  for (std::size_t i = 0; i < n; ++i) outcomes.append(py::none());
  const engine::Summary run = runner.run(
      std::move(tasks), nodes,
      [&](const engine::Task& done, const engine::Outcome& outcome) -> engine::FollowUp {
        outcomes[static_cast<std::size_t>(done.tag)] =
            py::make_tuple(outcome.result, outcome.failed() ? py::object(py::str(outcome.failure)) : py::none());
        return {};
      },
      {});
  py::dict summary;
  summary["engine"] = run.engine;
  summary["workers"] = run.workers;
  summary["threads_per_task"] = runner.threads_per_task();
  summary["wall_seconds"] = run.wall_seconds;
  summary["task_seconds"] = run.task_seconds;
  summary["engine_seconds"] = run.engine_seconds;
  return py::make_tuple(outcomes, summary);
}

}  // namespace

void install_task_map(py::module_& m) {
  bridge::ModuleBuilder(m).function(
      {.name = map_name,
       .doc = "Runs function(*arguments[i]) for every i on the package's task engine.",
       .params = {arg("function"), arg("arguments"), arg("nodes", py::none()), arg("sizes", py::none()),
                  arg("n_jobs", py::none())}},
      map_nodes);
}

}  // namespace vesmira::models
