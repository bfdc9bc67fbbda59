// The hierarchy slice of one node: the node's block of a forecast table and the
// blocks of its direct children, each copied out with the row labels 0 to m-1.
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/values.hpp"
#include "chart_methods.hpp"

namespace forecast_charts {
namespace {

std::string_view path_of(const py::handle& id, const py::object& column_name) {
  if (!PyUnicode_Check(id.ptr()))
    throw py::type_error(bridge::fill(msg_path, {bridge::text_of(column_name), bridge::type_name(id),
                                                 py::repr(id).cast<std::string>()}));
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(id.ptr(), &size);
  if (!text) throw py::error_already_set();
  return {text, static_cast<std::size_t>(size)};
}

std::string joined(const py::list& paths) { return py::str(", ").attr("join")(paths).cast<std::string>(); }

// The node path that `name` selects: itself when it is a whole path, else the one path
// it ends (by whole pieces); no path or several is an error naming the candidates.
std::string named_node(const std::vector<std::string_view>& paths, const std::string& name,
                       const py::object& column_name) {
  if (name == vesmira::core::top_node) return name;
  const auto named = vesmira::core::paths_named(paths, name);
  if (named.size() == 1) return std::string(named.front());
  const std::string column = bridge::text_of(column_name);
  py::list candidates;
  if (!named.empty()) {
    for (const std::string_view path : named) candidates.append(py::str(path.data(), path.size()));
    throw py::value_error(bridge::fill(msg_node_several, {name, column, joined(candidates)}));
  }
  for (const std::string_view path : paths) {
    py::str text(path.data(), path.size());
    if (!candidates.contains(text)) candidates.append(text);
  }
  py::list closest = py::module_::import("difflib").attr("get_close_matches")(
      name, candidates, py::arg("n") = closest_paths, py::arg("cutoff") = 0.0);
  throw py::value_error(bridge::fill(msg_node_none, {name, column, joined(closest)}));
}

}  // namespace

py::object obtain_dataset(py::object df, py::str gerarchia, py::str id_name) {
  py::object ids = id_column(df, id_name);
  const auto blocks = ids.attr("nunique")().cast<py::ssize_t>();
  if (blocks == 0) {
    PyErr_SetString(PyExc_ZeroDivisionError,
                    bridge::fill(msg_no_series, {bridge::text_of(id_name)}).c_str());
    throw py::error_already_set();
  }
  const py::ssize_t block_rows = static_cast<py::ssize_t>(py::len(df)) / blocks;

  // Each block is judged by the id of its first row.
  py::array_t<std::int64_t> starts(blocks);
  for (py::ssize_t b = 0; b < blocks; ++b) starts.mutable_data()[b] = b * block_rows;
  py::list first_ids = ids.attr("take")(starts).attr("tolist")();
  std::vector<std::string_view> paths;
  for (py::handle id : first_ids) paths.push_back(path_of(id, id_name));
  const std::string node = named_node(paths, gerarchia.cast<std::string>(), id_name);

  // 0..m-1 once per block; the frame refuses labels of another length and keeps its own.
  py::array_t<std::int64_t> labels(block_rows * blocks);
  std::int64_t* label = labels.mutable_data();
  for (py::ssize_t b = 0; b < blocks; ++b)
    for (py::ssize_t r = 0; r < block_rows; ++r) *label++ = r;
  df.attr("index") = labels;

  py::list slice;
  py::object rows = df.attr("iloc");
  for (py::ssize_t b = 0; b < blocks; ++b) {
    if (!vesmira::core::in_hierarchy_slice(paths[static_cast<std::size_t>(b)], node)) continue;
    slice.append(rows[py::slice(b * block_rows, (b + 1) * block_rows, 1)].attr("copy")());
  }
  return slice;
}

}  // namespace forecast_charts
