// Where the engine's tasks run: here, on worker processes of this machine
// (a loky executor of the package's own, kept for the whole process, its workers
// forked from this process where that is safe), or on the caller's Dask cluster.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine_parts.hpp"

namespace bridge::engine {
namespace {

constexpr const char* folder_prefix = "vesmira-workers-";
// Seconds an idle local worker waits for work before it ends.
constexpr double idle_seconds = 60.0;
// Thread caps of the numerical libraries, set in a local worker before anything loads.
constexpr const char* thread_variables[] = {"OMP_NUM_THREADS",     "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
                                            "BLIS_NUM_THREADS",    "VECLIB_MAXIMUM_THREADS",
                                            "NUMEXPR_NUM_THREADS"};
constexpr const char* temp_variables[] = {"TMPDIR", "TEMP", "TMP"};

py::object import(const char* name) { return py::module_::import(name); }

// Each task runs here as it is handed over: its future is done when submit returns.
class InlineBackend : public Backend {
 public:
  const char* kind() const override { return "inline"; }
  std::size_t workers() const override { return 1; }
  std::size_t window() const override { return 1; }
  std::size_t threads_per_task() const override { return cores(); }

  py::object submit(const py::object& runner, const py::tuple& call) override {
    py::object future = import("concurrent.futures").attr("Future")();
    future.attr("set_running_or_notify_cancel")();
    try {
      future.attr("set_result")(runner(*call));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      future.attr("set_exception")(e.value());
    }
    return future;
  }
};

// The file in a worker folder that its process holds locked for its whole life:
// the kernel drops the lock when the process ends, however it ends, which is how
// another process tells a folder whose owner is gone. A record lock (fcntl) is the
// process's own: workers forked from it inherit the descriptor, not the lock, so
// they cannot keep a killed owner's folder alive.
constexpr const char* owner_file = ".owner";

// Takes the write lock of the whole file, waiting for it or not.
bool lock_whole_file(int descriptor, bool wait) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(descriptor, wait ? F_SETLKW : F_SETLK, &whole) == 0;
}

void hold_ownership(const std::string& folder) {
  const std::string partial = folder + "/" + owner_file + ".partial";
  const int descriptor = ::open(partial.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return;  // unlocked, the folder is only ever removed by its own process
  // Locked before it is in place, so that no other process finds it unlocked. The
  // descriptor stays open to the end of the process.
  if (!lock_whole_file(descriptor, true) || std::rename(partial.c_str(), (folder + "/" + owner_file).c_str()) != 0)
    ::close(descriptor);
}

// The entries of `folder`, listed before any is removed.
std::vector<std::filesystem::directory_entry> entries_of(const std::filesystem::path& folder) {
  std::error_code failed;
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) entries.push_back(entry);
  return entries;
}

// Removes the worker folders under `temp` that processes killed before their exit
// handlers left behind: those whose owner lock can be taken. The folder of a live
// process, or one without an owner file, stays.
void remove_stale_folders(const std::string& temp) {
  std::error_code failed;
  for (const auto& entry : entries_of(temp)) {
    if (!entry.path().filename().string().starts_with(folder_prefix) || !entry.is_directory(failed)) continue;
    const int descriptor = ::open((entry.path() / owner_file).c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) continue;
    if (lock_whole_file(descriptor, false)) std::filesystem::remove_all(entry.path(), failed);
    ::close(descriptor);
  }
}

// The folder that the local workers take as their temporary folder: everything a
// worker leaves there, killed or not, is removed with it. One per process, removed
// at exit once the workers have ended (loky joins them before the exit handlers
// run); what a killed process left is removed when the next one makes its own.
const std::string& worker_folder() {
  static const std::string folder = [] {
    py::object tempfile = import("tempfile");
    remove_stale_folders(tempfile.attr("gettempdir")().cast<std::string>());
    std::string path = tempfile.attr("mkdtemp")(py::arg("prefix") = folder_prefix).cast<std::string>();
    hold_ownership(path);
    import("atexit").attr("register")(import("shutil").attr("rmtree"), path, true);
    return path;
  }();
  py::object os = import("os");
  if (!os.attr("path").attr("isdir")(folder).cast<bool>()) {
    os.attr("makedirs")(folder, 0700, true);
    hold_ownership(folder);
  }
  return folder;
}

// Empties the worker folder, its owner file kept.
void clear_worker_folder() {
  std::error_code failed;
  for (const auto& entry : entries_of(worker_folder()))
    if (entry.path().filename() != owner_file) std::filesystem::remove_all(entry.path(), failed);
}

// The package's own executor of this process, kept from run to run while its settings
// stay the same; never destroyed, as it may outlive the interpreter's objects at exit. A private executor rather than loky's
// process-wide reusable one, which a caller's own joblib work shares and replaces.
struct SharedExecutor {
  py::object executor;
  std::size_t pool = 0, threads = 0;
  long owner = 0;  // the process that made it
};

// The executor of this process: a worker forked from it inherits the executor of its
// parent, whose threads it lacks, and forgets it (leaks it: it can't be shut down here).
SharedExecutor& shared_executor() {
  static auto* held = new SharedExecutor();
  if (held->executor && held->owner != static_cast<long>(::getpid())) {
    held->executor.release();
    *held = SharedExecutor();
  }
  return *held;
}

// Ends the shared executor's workers (at once with `kill`) and forgets it.
void end_shared_executor(bool kill) {
  SharedExecutor& held = shared_executor();
  if (!held.executor) return;
  py::object executor = std::move(held.executor);
  held.executor = py::object();
  executor.attr("shutdown")(py::arg("wait") = true, py::arg("kill_workers") = kill);
  clear_worker_folder();
}

// Whether the local workers are forked from this process, which spares each of them
// the start of an interpreter and the import of what its tasks need: they start
// with everything this process has loaded, and the first run of a process costs
// what the next ones do. They are forked where the interpreter itself forks its
// processes by default (Linux up to Python 3.13, unless the caller chose another way
// with multiprocessing.set_start_method), when each worker runs one thread (a
// forked worker that starts an OpenMP team of several threads, after this process
// ran one, waits forever: GNU OpenMP keeps no state across a fork; one thread runs
// without a team), and when this process is no worker of a pool itself (loky forks
// no further). Otherwise each worker starts afresh (loky's way: a new interpreter
// that imports the task module and what its tasks bring).
bool may_fork(std::size_t threads) {
  py::object multiprocessing = import("multiprocessing");
  py::object method = multiprocessing.attr("get_start_method")(py::arg("allow_none") = true);
  if (method.is_none()) method = py::list(multiprocessing.attr("get_all_start_methods")())[0];
  return threads == 1 && method.cast<std::string>() == "fork" && multiprocessing.attr("parent_process")().is_none();
}

// What loky's `env` gives a worker that it starts afresh, for a forked worker: the
// variables, the temporary folder they name, and the thread caps of the numerical
// libraries already loaded.
py::object forked_worker_settings(const py::dict& env, std::size_t threads) {
  return py::cpp_function([env, threads] {
    import("os").attr("environ").attr("update")(env);
    import("tempfile").attr("tempdir") = py::none();
    import("threadpoolctl").attr("threadpool_limits")(threads);
  });
}

// Work of one hand-over to the local workers: each hand-over costs the caller's
// process a wake-up of the executor's threads and a pipe write (about 0.2 ms with
// the workers' results coming in), which short tasks (a Prophet fit of a few hundred
// days takes 0.1 s) make a few percent of the run.
constexpr double local_batch_seconds = 0.25;

// Worker processes of this machine: as many as asked for whatever the run's size,
// so that runs of any size share the same workers (their settings are those of
// the executor).
class LocalBackend : public Backend {
 public:
  LocalBackend(std::size_t pool, std::size_t tasks)
      : pool_(pool), busy_(std::min(pool, tasks)), threads_(std::max<std::size_t>(1, cores() / pool)) {}

  const char* kind() const override { return "local"; }
  std::size_t workers() const override { return busy_; }
  // Twice the workers and one: the executor hands a worker that finishes its next
  // task without waiting for the caller's process.
  std::size_t window() const override { return 2 * busy_ + 1; }
  std::size_t threads_per_task() const override { return threads_; }
  double batch_seconds() const override { return local_batch_seconds; }

  py::object submit(const py::object& runner, const py::tuple& call) override {
    return executor().attr("submit")(runner, *call);
  }

  bool replaceable() const override { return true; }
  void replace() override { end_shared_executor(false); }
  void abort() override { end_shared_executor(true); }

 private:
  // The shared executor, made afresh when there is none or its settings differ.
  py::object executor() {
    SharedExecutor& held = shared_executor();
    if (held.executor && held.pool == pool_ && held.threads == threads_) return held.executor;
    end_shared_executor(false);
    py::dict env;
    const std::string threads = std::to_string(threads_);
    for (const char* name : thread_variables) env[name] = threads;
    for (const char* name : temp_variables) env[name] = worker_folder();
    py::dict options;
    options["max_workers"] = pool_;
    options["timeout"] = idle_seconds;
    options["env"] = env;
    if (may_fork(threads_)) {
      options["context"] = import("multiprocessing").attr("get_context")("fork");
      options["initializer"] = forked_worker_settings(env, threads_);
    }
    held.executor = import("joblib.externals.loky.process_executor").attr("ProcessPoolExecutor")(**options);
    held.pool = pool_;
    held.threads = threads_;
    held.owner = static_cast<long>(::getpid());
    return held.executor;
  }

  std::size_t pool_;
  std::size_t busy_;
  std::size_t threads_;
};

// Work of one hand-over to a Dask cluster: its scheduler spends a few hundred
// microseconds on each task and the client a round trip on each result, a few
// milliseconds in all, a few percent of this.
constexpr double dask_batch_seconds = 0.25;

// The cluster of the caller's client: Dask places the tasks, starts its workers
// again when they die and reports the task that kept killing them.
class DaskBackend : public Backend {
 public:
  explicit DaskBackend(const py::object& client)
      : executor_(client.attr("get_executor")(py::arg("pure") = false)) {
    for (auto item : py::dict(client.attr("nthreads")())) workers_ += item.second.cast<std::size_t>();
    workers_ = std::max<std::size_t>(1, workers_);
  }

  const char* kind() const override { return "dask"; }
  std::size_t workers() const override { return workers_; }
  // Twice the threads of the cluster: the round trip to the scheduler is longer.
  std::size_t window() const override { return 2 * workers_; }
  // Dask's workers run one task per thread, each with one thread for the numerical
  // libraries.
  std::size_t threads_per_task() const override { return 1; }
  double batch_seconds() const override { return dask_batch_seconds; }

  py::object submit(const py::object& runner, const py::tuple& call) override {
    return executor_.attr("submit")(runner, *call);
  }

 private:
  py::object executor_;
  std::size_t workers_ = 0;
};

// The caller's active client, only looked for when Dask's distributed library is loaded.
py::object active_client() {
  py::dict modules = import("sys").attr("modules");
  if (!modules.contains("distributed")) return py::none();
  try {
    return modules["distributed"].attr("default_client")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    return py::none();
  }
}

}  // namespace

std::size_t cores() { return import("joblib.externals.loky").attr("cpu_count")().cast<std::size_t>(); }

std::unique_ptr<Backend> choose_backend(std::size_t n_jobs, std::size_t tasks) {
  const std::size_t wanted = n_jobs ? n_jobs : cores();
  if (wanted <= 1 || tasks <= 1) return std::make_unique<InlineBackend>();
  py::object client = active_client();
  if (!client.is_none()) return std::make_unique<DaskBackend>(client);
  return std::make_unique<LocalBackend>(wanted, tasks);
}

}  // namespace bridge::engine
