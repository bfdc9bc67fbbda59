// What the parts of the model module share: input errors and worker counts (common.hpp).
#include "common.hpp"

#include "bridge/errors.hpp"
#include "bridge/runtime.hpp"

namespace vesmira::models {
namespace {

constexpr const char* msg_n_jobs = "n_jobs must be None or an integer of at least 1";

}  // namespace

void raise_input_error(const std::string& function, const std::string& message) {
  throw bridge::InputTypeError(bridge::caller_name(module_name, function), message);
}

bool is_integer(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

std::size_t jobs_wanted(const py::object& n_jobs, const std::string& function) {
  if (n_jobs.is_none()) return 0;
  if (!is_integer(n_jobs) || n_jobs.cast<long long>() < 1) raise_input_error(function, msg_n_jobs);
  return n_jobs.cast<std::size_t>();
}

}  // namespace vesmira::models
