// Progress of a run: tqdm's bar on a terminal or in a notebook, else a log line
// through the calling module's logger at every tenth of the work.
#include <algorithm>
#include <string>
#include <utility>

#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "engine_parts.hpp"

namespace bridge::engine {
namespace {

// "<description>: 40% (80 of 200 series)"
constexpr const char* line_tenth = "{}: {}% ({} of {} {})";

py::object import(const char* name) { return py::module_::import(name); }

bool stderr_is_terminal() {
  try {
    py::object stream = import("sys").attr("stderr");
    return !stream.is_none() && stream.attr("isatty")().cast<bool>();
  } catch (py::error_already_set&) {
    return false;
  }
}

// tqdm.auto (imported first) chose its notebook bar: this process is a notebook's kernel.
bool in_notebook() {
  return !import("tqdm.autonotebook").attr("tqdm").is(import("tqdm.std").attr("tqdm"));
}

}  // namespace

ProgressReport::ProgressReport(std::string module, const Progress& progress)
    : module_(std::move(module)), progress_(progress), bar_(py::none()) {
  if (progress_.description.empty() || progress_.total == 0) return;
  py::object tqdm_auto = import("tqdm.auto");
  if (!stderr_is_terminal() && !in_notebook()) return;
  bar_ = tqdm_auto.attr("tqdm")(py::arg("total") = progress_.total, py::arg("desc") = progress_.description,
                                py::arg("unit") = progress_.unit, py::arg("file") = import("sys").attr("stderr"),
                                py::arg("leave") = false);
}

ProgressReport::~ProgressReport() {
  try {
    close();
  } catch (py::error_already_set&) {
  }
}

void ProgressReport::advance(std::size_t units) {
  if (units == 0 || progress_.description.empty() || progress_.total == 0) return;
  done_ += units;
  if (!bar_.is_none()) {
    bar_.attr("update")(units);
    return;
  }
  const std::size_t tenths = std::min<std::size_t>(10, done_ * 10 / progress_.total);
  if (tenths <= tenths_logged_) return;
  tenths_logged_ = tenths;
  log_info(module_, fill(line_tenth, {progress_.description, std::to_string(done_ * 100 / progress_.total),
                                     std::to_string(done_), std::to_string(progress_.total), progress_.unit}));
}

void ProgressReport::close() {
  if (bar_.is_none()) return;
  py::object bar = bar_;
  bar_ = py::none();
  bar.attr("close")();
}

}  // namespace bridge::engine
