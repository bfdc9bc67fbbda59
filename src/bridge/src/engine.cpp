// The task engine's scheduling loop, one for every backend (see engine.hpp).
#include "bridge/engine.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "engine_parts.hpp"

namespace bridge::engine {
namespace {

// The entropy of every run's seed sequence: fixed, so that runs repeat exactly.
constexpr std::uint64_t seed_entropy = 0x7665736d697261;
// Words of numpy's legacy seed drawn from each task's sequence.
constexpr int seed_words = 4;
// Seconds between checks for an interruption while tasks run.
constexpr double poll_seconds = 0.5;
constexpr const char* msg_worker_died = "{}: the worker process ended abruptly (exit code {})";
constexpr const char* msg_first_line = "{}: {}";
// How loky's error lists the exit codes of the workers that ended.
constexpr const char* loky_exit_codes = "exit codes of the workers are {";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

py::object import(const char* name) { return py::module_::import(name); }

// FNV-1a of the node's name: the same in every process, unlike the interpreter's
// hash of a text.
std::uint64_t stable_hash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The exit codes in loky's "... exit codes of the workers are {EXIT(3), SIGKILL(-9)}".
std::vector<std::string> exit_codes(const std::string& text) {
  std::vector<std::string> codes;
  const auto at = text.find(loky_exit_codes);
  if (at == std::string::npos) return codes;
  const auto close = text.find('}', at);
  for (auto start = text.find('(', at); start < close; start = text.find('(', start + 1)) {
    const auto end = text.find(')', start);
    if (end > close) break;
    codes.push_back(text.substr(start + 1, end - start - 1));
  }
  return codes;
}

// The account of the task that broke the executor when it ran alone: "<type>: the
// worker process ended abruptly (exit code 3)" for a worker that died, else the
// error's own first line.
std::string death_account(const py::object& error) {
  const std::string text = text_of(error);
  const std::vector<std::string> codes = exit_codes(text);
  if (codes.empty()) return fill(msg_first_line, {type_name(error), text.substr(0, text.find('\n'))});
  std::string listed;
  for (std::size_t i = 0; i < codes.size(); ++i) listed += (i ? ", " : "") + codes[i];
  return fill(msg_worker_died, {type_name(error), listed});
}

// Log records of the base library, replayed through the calling module's logger.
void replay(const std::string& module, const py::list& records) {
  if (records.empty()) return;
  py::object logger = module_global(module, "logger");
  for (auto item : records) {
    py::tuple record = py::reinterpret_borrow<py::tuple>(item);
    const int level = record[0].cast<int>();
    const char* method = level >= 40 ? "error" : level >= 30 ? "warning" : "info";
    logger.attr(method)(py::arg("message") = record[1]);
  }
}

class Scheduler {
 public:
  Scheduler(const std::string& module, const std::string& runner_module, Backend& backend, const py::list& nodes,
            const OnResult& on_result, const Progress& progress, const MoreTasks& more)
      : module_(module), backend_(backend), nodes_(nodes), on_result_(on_result), more_(more), progress_(module, progress),
        runner_(module_global(runner_module, runner_name)), outstanding_(nodes.size(), 0), ordinals_(nodes.size(), 0),
        logs_(nodes.size()) {
    if (backend_.batch_seconds() > 0) batch_runner_ = module_global(runner_module, batch_runner_name);
    broken_type_ = import("concurrent.futures").attr("BrokenExecutor");
    done_ = import("queue").attr("SimpleQueue")();
    empty_type_ = import("queue").attr("Empty");
    seed_sequence_ = import("numpy").attr("random").attr("SeedSequence");
    node_hashes_.reserve(nodes.size());
    for (auto node : nodes) node_hashes_.push_back(stable_hash(text_of(node)));
  }

  Summary run(std::vector<Task> tasks) {
    const auto started = Clock::now();
    try {
      for (auto& task : tasks) pending_.push_back(add(std::move(task)));
      // Largest first, so that the last tasks of the run are short ones.
      std::stable_sort(pending_.begin(), pending_.end(),
                       [&](std::size_t x, std::size_t y) { return entries_[x].task.size > entries_[y].task.size; });
      while (true) {
        fill();
        if (in_flight_.empty()) break;
        step();
      }
      progress_.close();
    } catch (...) {
      abort();
      throw;
    }
    replay_finished_nodes();
    Summary summary;
    summary.engine = backend_.kind();
    summary.workers = backend_.workers();
    summary.wall_seconds = seconds_since(started);
    summary.task_seconds = task_seconds_;
    summary.engine_seconds = std::max(0.0, summary.wall_seconds - waiting_seconds_);
    return summary;
  }

 private:
  struct Entry {
    Task task;
    py::object seed;
    bool seen_running = false;  // seen in a worker's hands
    int breaks = 0;             // executors broken while it was in flight
  };

  // The tasks of one hand-over, in the order they were made.
  using Ids = std::vector<std::size_t>;

  std::size_t add(Task task) {
    if (task.node >= nodes_.size()) throw std::out_of_range("engine task for an unknown node");
    py::object sequence = seed_sequence_(
        seed_entropy, py::arg("spawn_key") = py::make_tuple(node_hashes_[task.node], ordinals_[task.node]++));
    ++outstanding_[task.node];
    entries_.push_back({std::move(task), sequence.attr("generate_state")(seed_words)});
    return entries_.size() - 1;
  }

  // Hands tasks over, in batches where the backend wants them. After a worker died,
  // the tasks that it may have held (all those in flight with a local executor;
  // those of the hand-overs that a cluster gave up on) run one at a time, and
  // nothing else meanwhile.
  void fill() {
    while (in_flight_.empty() && !suspects_.empty()) {
      alone_ = true;
      const std::size_t id = suspects_.front();
      suspects_.pop_front();
      submit({id});
    }
    if (alone_ && !in_flight_.empty()) return;
    alone_ = false;
    while (more_ && pending_.size() < 2 * backend_.window()) {
      std::vector<Task> next = more_();
      if (next.empty()) more_ = nullptr;
      for (auto& task : next) pending_.push_back(add(std::move(task)));
    }
    while (py::len(in_flight_) < backend_.window() && !pending_.empty()) {
      const std::size_t most = batch_size();
      Ids ids{pending_.front()};
      pending_.pop_front();
      while (ids.size() < most && !pending_.empty()) {
        ids.push_back(pending_.front());
        pending_.pop_front();
      }
      submit(ids);
    }
  }

  // Tasks per hand-over: as many as make the backend's batch of work at the mean
  // time of the tasks finished so far (one each until one has finished), and few
  // enough that the queue still goes out in two hand-overs per worker, so that the
  // last ones are short.
  std::size_t batch_size() const {
    const double batch = backend_.batch_seconds();
    if (batch <= 0 || timed_tasks_ == 0) return 1;
    const double mean = std::max(task_seconds_ / static_cast<double>(timed_tasks_), 1e-6);
    const auto wanted = static_cast<std::size_t>(std::ceil(batch / mean));
    const std::size_t spread = pending_.size() / (2 * backend_.workers());
    return std::max<std::size_t>(1, std::min(wanted, spread));
  }

  void submit(const Ids& ids) {
    const auto started = Clock::now();
    py::object future;
    try {
      future = ids.size() == 1 ? backend_.submit(runner_, call_of(ids[0])) : backend_.submit(batch_runner_, batch_of(ids));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      for (std::size_t id : ids) finish(id, {py::none(), failure_text(e.value()), e.value(), 0.0}, py::list());
      return;
    }
    // A task run here is work of the task, not of the engine.
    if (runs_here_) waiting_seconds_ += seconds_since(started);
    py::tuple key(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) key[i] = ids[i];
    in_flight_[future] = key;
    future.attr("add_done_callback")(done_.attr("put"));
  }

  py::tuple call_of(std::size_t id) const {
    const Entry& entry = entries_[id];
    return py::make_tuple(entry.task.function, entry.task.args, entry.seed);
  }

  // The batch runner's arguments: one list of calls, pickled together, so that what
  // the tasks share (a series' data for each of its candidates) travels once.
  py::tuple batch_of(const Ids& ids) const {
    py::list calls;
    for (std::size_t id : ids) calls.append(call_of(id));
    return py::make_tuple(calls);
  }

  // Waits for a task in flight to finish and takes every one that has.
  void step() {
    std::vector<std::size_t> broken;
    py::object broken_error = py::none();
    take(wait_done(), broken, broken_error);
    if (broken.empty()) {
      if (backend_.replaceable()) note_running();
      return;
    }
    // The executor is broken: every other task in flight ends with it.
    while (!in_flight_.empty()) take(wait_done(), broken, broken_error);
    std::sort(broken.begin(), broken.end());
    if (alone_) {
      for (std::size_t id : broken) finish(id, {py::none(), death_account(broken_error), py::none(), 0.0}, py::list());
    } else {
      // The tasks that a worker held run again alone; the others simply again, unless
      // they saw an executor break before (a task that ends its worker at once may
      // die before it is seen running).
      std::vector<std::size_t> again;
      for (std::size_t id : broken) {
        Entry& entry = entries_[id];
        ++entry.breaks;
        if (entry.seen_running || entry.breaks > 1)
          suspects_.push_back(id);
        else
          again.push_back(id);
      }
      pending_.insert(pending_.begin(), again.begin(), again.end());
    }
    backend_.replace();
  }

  void note_running() {
    for (auto item : in_flight_)
      if (item.first.attr("running")().cast<bool>())
        for (std::size_t id : item.second.cast<Ids>()) entries_[id].seen_running = true;
  }

  // The futures of hand-overs in flight that are done, in the order their tasks
  // were made: waits a while for the first one (the futures report to the queue
  // when done).
  std::vector<std::pair<Ids, py::object>> wait_done() {
    std::vector<std::pair<Ids, py::object>> finished;
    const auto started = Clock::now();
    try {
      py::object future = done_.attr("get")(py::arg("timeout") = poll_seconds);
      waiting_seconds_ += seconds_since(started);
      while (true) {
        if (in_flight_.contains(future)) finished.emplace_back(in_flight_[future].cast<Ids>(), future);
        if (done_.attr("empty")().cast<bool>()) break;
        future = done_.attr("get_nowait")();
      }
    } catch (py::error_already_set& e) {
      if (!e.matches(empty_type_.ptr())) throw;
      waiting_seconds_ += seconds_since(started);
    }
    std::sort(finished.begin(), finished.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return finished;
  }

  void take(const std::vector<std::pair<Ids, py::object>>& finished, std::vector<std::size_t>& broken,
            py::object& broken_error) {
    for (const auto& [ids, future] : finished) {
      in_flight_.attr("pop")(future);
      py::object error = future.attr("exception")();
      if (error.is_none()) {
        py::object result = future.attr("result")();
        if (ids.size() == 1) {
          finish_answer(ids[0], result);
        } else {
          py::list answers(result);
          for (std::size_t i = 0; i < ids.size(); ++i) finish_answer(ids[i], answers[i]);
        }
      } else if (PyObject_IsInstance(error.ptr(), PyExc_KeyboardInterrupt)) {
        // A worker was interrupted with this process (Ctrl-C reaches the whole group).
        raise(error);
      } else if (backend_.replaceable() && PyObject_IsInstance(error.ptr(), broken_type_.ptr())) {
        broken.insert(broken.end(), ids.begin(), ids.end());
        broken_error = error;
      } else if (!alone_ && !backend_.replaceable()) {
        // The hand-over failed as a whole, not one of its tasks (the cluster gave up
        // on a worker that died, and on what it held): its tasks run again at the end,
        // one at a time, so that a failure is the one task's that causes it.
        suspects_.insert(suspects_.end(), ids.begin(), ids.end());
      } else {
        for (std::size_t id : ids) finish(id, {py::none(), failure_text(error), error, 0.0}, py::list());
      }
    }
  }

  // A task's answer from the runner.
  void finish_answer(std::size_t id, const py::handle& answer) {
    py::tuple parts = py::reinterpret_borrow<py::tuple>(answer);
    ++timed_tasks_;
    finish(id, {parts[0], parts[1].is_none() ? std::string() : text_of(parts[1]), parts[2], parts[4].cast<double>()},
           parts[3]);
  }

  void finish(std::size_t id, Outcome outcome, const py::list& records) {
    const Task task = entries_[id].task;  // add() below may move the entries
    if (!records.empty()) logs_[task.node].emplace_back(id, records);
    task_seconds_ += outcome.seconds;
    FollowUp up = on_result_(task, outcome);
    for (auto it = up.tasks.rbegin(); it != up.tasks.rend(); ++it) pending_.push_front(add(std::move(*it)));
    --outstanding_[task.node];
    progress_.advance(up.done);
    replay_finished_nodes();
  }

  // The log records of every node whose tasks, and those of every earlier node,
  // are done: node by node, and within a node task by task as they were made.
  void replay_finished_nodes() {
    while (replayed_ < nodes_.size() && outstanding_[replayed_] == 0) {
      auto& logs = logs_[replayed_];
      std::sort(logs.begin(), logs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (const auto& [id, records] : logs) replay(module_, records);
      logs.clear();
      ++replayed_;
    }
  }

  // After an interruption or an error: nothing queued runs, the workers end.
  void abort() noexcept {
    try {
      progress_.close();
      for (auto item : in_flight_) item.first.attr("cancel")();
      in_flight_.clear();
      backend_.abort();
    } catch (py::error_already_set&) {
      // The error that ended the run is the one to report.
    }
  }

  const std::string& module_;
  Backend& backend_;
  py::list nodes_;
  const OnResult& on_result_;
  MoreTasks more_;  // empty once it has no more
  ProgressReport progress_;
  py::object runner_, batch_runner_, broken_type_, seed_sequence_;
  py::object done_, empty_type_;  // the futures of finished tasks, as they finish
  std::vector<std::uint64_t> node_hashes_;
  std::vector<std::size_t> outstanding_, ordinals_;
  std::vector<std::vector<std::pair<std::size_t, py::list>>> logs_;  // per node: (task, records)
  std::size_t replayed_ = 0;
  std::vector<Entry> entries_;
  std::deque<std::size_t> pending_, suspects_;
  py::dict in_flight_;  // future -> the ids of its tasks
  bool alone_ = false;
  const bool runs_here_ = std::string_view(backend_.kind()) == "inline";
  double task_seconds_ = 0.0, waiting_seconds_ = 0.0;
  std::size_t timed_tasks_ = 0;  // tasks whose time the runner measured
};

// One run of the engine at a time in this process: the runs of other threads wait
// their turn. The local workers, their folder and the executor's settings are the
// process's, and a task run here seeds the process's random state and takes its
// loggers; runs side by side would replace and clear them under each other. A
// run inside a run of the same thread (a task run here that runs tasks) is part of
// its turn. The wait lets other threads run, and an interruption end it.
class RunTurn {
 public:
  RunTurn() {
    const std::thread::id me = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      if (state().depth > 0 && state().owner == me) {
        ++state().depth;
        return;
      }
    }
    for (;;) {
      bool taken = false;
      {
        py::gil_scoped_release unlocked;
        std::unique_lock<std::mutex> lock(state().mutex);
        taken = state().free.wait_for(lock, std::chrono::duration<double>(poll_seconds),
                                      [] { return state().depth == 0; });
        if (taken) {
          state().owner = me;
          state().depth = 1;
        }
      }
      if (taken) return;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  ~RunTurn() {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (--state().depth == 0) state().free.notify_one();
  }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable free;
    std::thread::id owner;
    int depth = 0;
  };
  // Never destroyed: a thread may still wait while the interpreter ends.
  static State& state() {
    static auto* held = new State();
    return *held;
  }
};

}  // namespace

Engine::Engine(std::string module, std::size_t n_jobs, std::size_t tasks, std::string runner_module)
    : module_(std::move(module)),
      runner_module_(runner_module.empty() ? module_ : std::move(runner_module)),
      backend_(choose_backend(n_jobs, tasks)) {}

Engine::~Engine() = default;

const char* Engine::kind() const { return backend_->kind(); }
std::size_t Engine::workers() const { return backend_->workers(); }
std::size_t Engine::threads_per_task() const { return backend_->threads_per_task(); }

Summary Engine::run(std::vector<Task> tasks, const py::list& nodes, const OnResult& on_result,
                    const Progress& progress, const MoreTasks& more) {
  const RunTurn turn;
  return Scheduler(module_, runner_module_, *backend_, nodes, on_result, progress, more).run(std::move(tasks));
}

}  // namespace bridge::engine
