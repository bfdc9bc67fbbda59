// Restoring the chosen run from the tracking store: its forecasting model always,
// its stored reconciler for a reconciled run, and for a hierarchical one the
// validation and test frames, the summing matrix and the hierarchy tags. Every
// artifact goes through the tracking library's own artifact interface, which
// serves a local store, a tracking server's proxied artifacts and a plain folder
// alike; files are fetched into a folder of the job's own, never written in the
// store.
#include <pybind11/numpy.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/errors.hpp"
#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "job.hpp"
#include "vesmira/core/node_paths.hpp"

namespace vesmira::job {
namespace {

using bridge::fill;

// A name that becomes part of an artifact address may not climb out of its place.
std::string checked_name(const char* what, std::string name) {
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    throw py::value_error(fill(texts::msg_unsafe, {what, name}));
  return name;
}

std::string joined(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// A folder made for this call and removed with everything fetched into it.
class FetchFolder {
 public:
  explicit FetchFolder(py::module_& m) : m_(m), path_(m.attr("tempfile").attr("mkdtemp")()) {}
  FetchFolder(const FetchFolder&) = delete;
  FetchFolder& operator=(const FetchFolder&) = delete;
  ~FetchFolder() {
    try {
      m_.attr("shutil").attr("rmtree")(path_, py::arg("ignore_errors") = true);
    } catch (py::error_already_set&) {
    }
  }

  // The local copy of the artifact `uri`.
  py::object fetch(const std::string& uri) {
    return m_.attr("download_artifacts")(py::arg("artifact_uri") = uri, py::arg("dst_path") = path_);
  }

  // The model logged at `uri`, its files fetched into this folder.
  py::object load_model(const std::string& uri) {
    return m_.attr("load_model")(uri, py::arg("dst_path") = path_);
  }

 private:
  py::module_& m_;
  py::object path_;
};

// The first entry of the run's reconciler folder, in the order the store lists it.
std::string reconciler_entry(py::module_& m, const std::string& folder) {
  py::list listing(m.attr("list_artifacts")(py::arg("artifact_uri") = folder));
  if (listing.empty()) bridge::raise_exception(fill(texts::msg_no_reconciler, {folder}));
  const std::string path = bridge::text_of(listing[0].attr("path"));
  const std::string prefix = std::string(artifacts::reconciler_folder) + "/";
  if (path.rfind(prefix, 0) != 0)
    throw py::value_error(fill(texts::msg_foreign_entry, {artifacts::reconciler_folder, path}));
  return checked_name(texts::subject_entry, path.substr(prefix.size()));
}

// A restored artifact that does not hold what the job needs.
[[noreturn]] void refuse_artifact(const std::string& run, const char* file, const std::string& what) {
  throw py::value_error(fill(texts::msg_artifact, {run, artifacts::data_folder, file, what}));
}

// Up to a few of `names`, for a message.
std::string some_of(const std::vector<std::string>& names) {
  std::string shown;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) shown += (i ? ", " : "") + names[i];
  if (names.size() > 5) shown += ", ... (" + std::to_string(names.size()) + " in all)";
  return shown;
}

// The node paths of every level of the decoded tags, refused unless the tags are an
// object of level name to a list of node paths.
std::vector<std::string> tagged_nodes(const std::string& run, const py::object& decoded) {
  if (!PyDict_Check(decoded.ptr()))
    refuse_artifact(run, artifacts::tags, fill(texts::msg_tags_kind, {bridge::type_name(decoded)}));
  std::vector<std::string> nodes;
  for (auto item : py::reinterpret_borrow<py::dict>(decoded)) {
    if (!PyList_Check(item.second.ptr()))
      refuse_artifact(run, artifacts::tags,
                      fill(texts::msg_level_kind, {bridge::text_of(item.first), bridge::type_name(item.second)}));
    for (auto node : py::reinterpret_borrow<py::list>(item.second)) {
      if (!PyUnicode_Check(node.ptr()))
        refuse_artifact(run, artifacts::tags,
                        fill(texts::msg_level_kind, {bridge::text_of(item.first), "list holding a " + bridge::type_name(node)}));
      nodes.push_back(bridge::text_of(node));
    }
  }
  return nodes;
}

// The summing matrix checked against the node paths of the tags: a row for every
// node that a level names and no other, and each row 1 exactly in the columns of the
// bottom nodes at or under its path, 0 elsewhere.
void check_summing_matrix(const std::string& run, const std::vector<std::string>& nodes, py::object S) {
  if (bridge::has_column(S, py::str(columns::unique_id))) S = S.attr("set_index")(columns::unique_id);
  std::vector<std::string> rows, bottoms;
  for (auto label : S.attr("index")) rows.push_back(bridge::text_of(label));
  for (auto label : S.attr("columns")) bottoms.push_back(bridge::text_of(label));
  const std::set<std::string> row_set(rows.begin(), rows.end()), node_set(nodes.begin(), nodes.end());
  std::vector<std::string> untagged, unmatched;
  for (const auto& row : rows)
    if (!node_set.contains(row)) untagged.push_back(row);
  for (const auto& node : nodes)
    if (!row_set.contains(node)) unmatched.push_back(node);
  if (!unmatched.empty())
    refuse_artifact(run, artifacts::summing_matrix, fill(texts::msg_rows_missing, {some_of(unmatched)}));
  if (!untagged.empty()) refuse_artifact(run, artifacts::tags, fill(texts::msg_rows_untagged, {some_of(untagged)}));
  py::array_t<double, py::array::c_style | py::array::forcecast> values =
      S.attr("to_numpy")(py::arg("dtype") = "float64");
  const auto cell = values.unchecked<2>();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < bottoms.size(); ++c) {
      const bool sums = vesmira::core::on_path(rows[r], bottoms[c]);
      const double found = cell(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c));
      if (found != (sums ? 1.0 : 0.0))
        refuse_artifact(run, artifacts::summing_matrix,
                        fill(texts::msg_row_sum, {rows[r], bridge::text_of(py::float_(found)), bottoms[c],
                                                  sums ? "1" : "0"}));
    }
  }
}

void restore_frames(py::module_& m, const py::object& job, const std::string& artifact_root, FetchFolder& local) {
  const std::string folder = joined(artifact_root, artifacts::data_folder);
  py::object pd = m.attr("pd");
  auto read = [&](const char* name) { return pd.attr("read_parquet")(local.fetch(joined(folder, name))); };
  py::object valid_real = read(artifacts::valid_real);
  py::object valid_pred = read(artifacts::valid_pred);
  py::object test_real = read(artifacts::test_real);
  py::object test_pred = read(artifacts::test_pred);
  job.attr("X_true") = pd.attr("concat")(py::make_tuple(valid_real, test_real));
  job.attr("X_pred") = pd.attr("concat")(py::make_tuple(valid_pred, test_pred));

  py::object text = py::module_::import("pathlib")
                        .attr("Path")(local.fetch(joined(folder, artifacts::tags)))
                        .attr("read_text")(py::arg("encoding") = "utf-8");
  py::object decoded = m.attr("json").attr("loads")(text);
  py::object S = read(artifacts::summing_matrix);
  job.attr("S") = S;
  const std::string run = bridge::text_of(job.attr("run_id"));
  check_summing_matrix(run, tagged_nodes(run, decoded), S);
  py::dict tags;
  py::object np = m.attr("np");
  py::object generic = py::module_::import("builtins").attr("object");
  for (auto item : decoded.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    tags[pair[0]] = np.attr("array")(pair[1], py::arg("dtype") = generic);
  }
  job.attr("tags") = tags;
}

}  // namespace

void restore_run(py::module_& m, const py::object& job, const py::object& best_run) {
  bridge::log_info(module_name, texts::line_retrieving);
  m.attr("check_not_isinstance")(py::arg("obj") = best_run, py::arg("data_type") = m.attr("pd").attr("Series"),
                                 py::arg("func") = bridge::caller_name(module_name, "find_best_run"),
                                 py::arg("attached_message") = texts::msg_not_series);
  py::object run_id = best_run[py::str(columns::run_id)];
  job.attr("run_id") = run_id;
  const std::string run = checked_name(texts::subject_run_id, bridge::text_of(run_id));
  const std::string model = checked_name(texts::subject_model_name, bridge::text_of(job.attr("model_name")));
  FetchFolder local(m);
  job.attr("Model") = local.load_model(artifacts::runs_scheme + run + "/" + model + artifacts::model_suffix);

  const auto method = method_of(job);
  if (method != hierarchical && method != boosting) return;
  const std::string artifact_root = bridge::text_of(best_run[py::str(columns::artifact_uri)]);
  const std::string entry = reconciler_entry(m, joined(artifact_root, artifacts::reconciler_folder));
  job.attr("best_reconciler") =
      local.load_model(artifacts::runs_scheme + run + "/" + artifacts::reconciler_folder + "/" + entry);
  if (method != hierarchical) return;
  restore_frames(m, job, artifact_root, local);
}

}  // namespace vesmira::job
