// The worker's side of the task engine: one task run with its seed, its
// temporary folder and its log records kept, whatever process runs it.
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bridge/function.hpp"
#include "bridge/values.hpp"
#include "engine_parts.hpp"

namespace bridge::engine {
namespace {

constexpr const char* base_logger = "orbelan";
// Loggers of the Prophet back end, quiet while a task runs.
constexpr const char* quiet_loggers[] = {"cmdstanpy", "prophet"};
constexpr const char* task_folder_prefix = "vesmira-task-";
constexpr const char* failure_account = "{}: {}";

py::object import(const char* name) { return py::module_::import(name); }

// The running task's folder: None before the task asks for one; null outside a task.
py::object* running_folder = nullptr;

// Runs `undo`, as best it can: the task's own outcome is what counts.
template <class Undo>
void best_effort(Undo&& undo) noexcept {
  try {
    undo();
  } catch (py::error_already_set&) {
  }
}

// What a task changes in its process, each part undone when the task ends, however
// it ends (a part that fails to start undoes the parts before it).
class SeededRandom {
 public:
  explicit SeededRandom(const py::object& seed) : random_(import("numpy").attr("random")) {
    saved_ = random_.attr("get_state")();
    random_.attr("seed")(seed);
  }
  ~SeededRandom() {
    best_effort([&] { random_.attr("set_state")(saved_); });
  }
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;

 private:
  py::object random_, saved_;
};

class QuietLoggers {
 public:
  QuietLoggers() {
    py::object logging = import("logging");
    for (const char* name : quiet_loggers) {
      py::object logger = logging.attr("getLogger")(name);
      saved_.emplace_back(logger, logger.attr("disabled"));
      logger.attr("disabled") = true;
    }
  }
  ~QuietLoggers() {
    best_effort([&] {
      for (auto& [logger, disabled] : saved_) logger.attr("disabled") = disabled;
    });
  }
  QuietLoggers(const QuietLoggers&) = delete;
  QuietLoggers& operator=(const QuietLoggers&) = delete;

 private:
  std::vector<std::pair<py::object, py::object>> saved_;
};

// The base library's logger keeps the records instead of writing them.
class KeptRecords {
 public:
  KeptRecords() : logger_(import("logging").attr("getLogger")(base_logger)) {
    buffer_ = import("logging.handlers").attr("BufferingHandler")(import("sys").attr("maxsize"));
    handlers_ = logger_.attr("handlers").attr("copy")();
    logger_.attr("addHandler")(buffer_);
    for (auto handler : handlers_) logger_.attr("removeHandler")(handler);
  }
  ~KeptRecords() {
    best_effort([&] {
      for (auto handler : handlers_) logger_.attr("addHandler")(handler);
      logger_.attr("removeHandler")(buffer_);
    });
  }
  KeptRecords(const KeptRecords&) = delete;
  KeptRecords& operator=(const KeptRecords&) = delete;

  // (level number, message) of every record kept so far.
  py::list records() const {
    py::list records;
    for (auto record : buffer_.attr("buffer"))
      records.append(py::make_tuple(record.attr("levelno"), record.attr("getMessage")()));
    return records;
  }

 private:
  py::object logger_, buffer_;
  py::list handlers_;
};

class TaskFolder {
 public:
  TaskFolder() : saved_(running_folder) { running_folder = &folder_; }
  ~TaskFolder() {
    running_folder = saved_;
    best_effort([&] {
      if (!folder_.is_none()) import("shutil").attr("rmtree")(folder_, py::arg("ignore_errors") = true);
    });
  }
  TaskFolder(const TaskFolder&) = delete;
  TaskFolder& operator=(const TaskFolder&) = delete;

 private:
  py::object folder_ = py::none();
  py::object* saved_;
};

struct TaskScope {
  explicit TaskScope(const py::object& seed) : random(seed) {}
  SeededRandom random;
  QuietLoggers quiet;
  KeptRecords kept;
  TaskFolder folder;
};

// The error itself when it pickles (so that it can travel back), else None.
py::object travelling(const py::object& error) {
  try {
    import("pickle").attr("dumps")(error);
    return error;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return py::none();
  }
}

py::object run_task(py::object function, py::object args, py::object seed) {
  const auto started = std::chrono::steady_clock::now();
  py::object result = py::none(), failure = py::none(), error = py::none();
  py::list records;
  {
    TaskScope scope(seed);
    try {
      result = function(*py::tuple(args));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      failure = py::str(failure_text(e.value()));
      error = travelling(e.value());
    }
    records = scope.kept.records();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return py::make_tuple(result, failure, error, records, seconds);
}

py::object run_tasks(py::object calls) {
  py::list answers;
  for (auto call : calls) {
    py::tuple parts = py::reinterpret_borrow<py::tuple>(call);
    answers.append(run_task(parts[0], parts[1], parts[2]));
  }
  return answers;
}

}  // namespace

std::string task_folder() {
  if (running_folder == nullptr) throw std::runtime_error("task_folder() outside a task of the engine");
  if (running_folder->is_none())
    *running_folder = import("tempfile").attr("mkdtemp")(py::arg("prefix") = task_folder_prefix);
  return running_folder->cast<std::string>();
}

std::string failure_text(py::handle error) { return fill(failure_account, {type_name(error), text_of(error)}); }

void install(py::module_& module) {
  const std::string name = py::cast<std::string>(module.attr("__name__"));
  module.attr(runner_name) = make_function(
      {.name = runner_name,
       .module = name,
       .doc = "Runs one task of the engine: function(*args) with its seed, temporary folder and log records.",
       .params = {arg("function"), arg("args"), arg("seed")}},
      run_task);
  module.attr(batch_runner_name) = make_function(
      {.name = batch_runner_name,
       .module = name,
       .doc = "Runs tasks of the engine one after another, each as the task runner runs it.",
       .params = {arg("calls")}},
      run_tasks);
}

}  // namespace bridge::engine
