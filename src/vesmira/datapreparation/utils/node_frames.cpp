// Per-node frames of the boosting features: a node's series beside its father's and
// sons', shares of the father, lags and calendar features. Float64 values are spread
// natively over one grid of every node's dates (what the pivot of the table gives);
// other values, and tables that the grid refuses, go through pandas' pivot.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "bridge/blocks.hpp"
#include "bridge/frames.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "vesmira/core/node_paths.hpp"
#include "vesmira/core/observed_series.hpp"

namespace preparation {
namespace {

namespace core = vesmira::core;
using bridge::text_of;

constexpr const char* father_tag = "father_";
constexpr const char* son_tag = "son_";
constexpr const char* lag_tag = "_lag_";
constexpr const char* msg_missing_paths = "Column {} holds {} missing node paths; every row needs its node";
constexpr const char* msg_same_text = "Column {} holds the node path {} as values of different types";

// The node codes and paths of the node path column, with the tree of the paths: every
// row needs its node, and distinct values need distinct texts.
struct NodeColumn {
  std::vector<std::int32_t> codes;
  std::vector<std::string> paths;  // as numbered by the codes
  core::NodeTree tree;
};

NodeColumn node_column(const py::object& ids, py::handle id_col) {
  bridge::Factorized factorized = bridge::factorize(ids);
  const auto missing = std::count(factorized.codes.begin(), factorized.codes.end(), -1);
  if (missing > 0) throw py::value_error(fill(msg_missing_paths, {repr_of(id_col), std::to_string(missing)}));
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (auto id : factorized.uniques) {
    paths.push_back(text_of(id));
    if (!seen.insert(paths.back()).second) throw py::value_error(fill(msg_same_text, {repr_of(id_col), repr_of(id)}));
  }
  core::NodeTree tree = core::node_tree(paths);
  return {std::move(factorized.codes), std::move(paths), std::move(tree)};
}

// The frames wanted: the nodes of level `level` (none: every level), in node order,
// each with its members (itself, its father, its sons) and their labels.
struct Member {
  std::size_t node;
  std::string label;
};

std::vector<std::vector<Member>> frames_wanted(const NodeColumn& nodes, py::handle level, const std::string& word,
                                               bool father, bool sons) {
  const core::NodeTree& tree = nodes.tree;
  std::vector<std::vector<Member>> frames;
  for (const std::size_t j : tree.order) {
    if (!level.is_none() && tree.level[j] != level.cast<std::size_t>()) continue;
    std::vector<Member> members{{j, word + "_" + nodes.paths[j]}};
    if (father && tree.father[j])
      members.push_back({*tree.father[j], word + "_" + father_tag + nodes.paths[*tree.father[j]]});
    if (sons)
      for (const std::size_t son : tree.sons[j]) members.push_back({son, word + "_" + son_tag + nodes.paths[son]});
    frames.push_back(std::move(members));
  }
  return frames;
}

// The column labels of every frame wanted: slices of one index of them all (slicing
// costs a fraction of building an index).
std::vector<py::object> labels_of(const std::vector<std::vector<Member>>& wanted, py::handle name) {
  std::vector<std::string> labels;
  for (const auto& members : wanted)
    for (const Member& member : members) labels.push_back(member.label);
  py::object all = bridge::text_index(labels, name);
  std::vector<py::object> slices;
  py::ssize_t at = 0;
  for (const auto& members : wanted) {
    const auto end = at + static_cast<py::ssize_t>(members.size());
    slices.push_back(all[py::slice(at, end, 1)]);
    at = end;
  }
  return slices;
}

// The frames from the grid of every node's dates, for float64 values whose every row
// has a date and each node a date once; nothing otherwise.
std::optional<py::list> grid_frames(const bridge::Contiguous<std::int64_t>& ns, const py::object& values_column,
                                    const NodeColumn& ids, const std::vector<std::vector<Member>>& wanted,
                                    py::handle date_col, py::handle id_col) {
  py::object dtype = values_column.attr("dtype");
  if (!py::isinstance<py::dtype>(dtype) || !py::dtype::of<double>().equal(dtype)) return std::nullopt;
  const auto values = bridge::column_array<double>(values_column);
  const std::size_t count = ids.paths.size();
  core::DateGrid grid;
  core::Buffer<double> cells;
  try {
    py::gil_scoped_release release;
    grid = core::date_grid(ids.codes, count, bridge::span_of(ns));
    cells = core::spread(bridge::span_of(values), ids.codes, count, grid);
  } catch (const core::RowError&) {
    return std::nullopt;  // the pivot keeps a missing date, or names a repeated one
  }
  const std::size_t height = grid.dates.size();
  py::object index = pd().attr("DatetimeIndex")(bridge::as_datetime64(bridge::to_array(std::move(grid.dates))),
                                                py::arg("name") = date_col);
  const auto labels = labels_of(wanted, id_col);
  py::list frames;
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    const auto& members = wanted[f];
    const std::size_t width = members.size();
    core::Buffer<double> block(height * width);
    for (std::size_t m = 0; m < width; ++m) {
      const double* series = cells.data() + members[m].node * height;
      for (std::size_t r = 0; r < height; ++r) block[r * width + m] = series[r];
    }
    frames.append(bridge::block_frame(std::move(block), index, labels[f]));
  }
  return frames;
}

// The frames from pandas' pivot of the table, nodes by their codes.
py::list pivot_frames(const bridge::Contiguous<std::int64_t>& ns, const py::object& values_column,
                      const NodeColumn& ids, const std::vector<std::vector<Member>>& wanted, py::handle date_col,
                      py::handle value_col, py::handle id_col) {
  py::dict three;
  three[date_col] = bridge::as_datetime64(ns);
  three[value_col] = values_column.attr("array");
  three[id_col] = bridge::to_array(std::vector<std::int32_t>(ids.codes));
  py::object wide = pd().attr("DataFrame")(three).attr("pivot")(py::arg("index") = date_col, py::arg("columns") = id_col,
                                                                py::arg("values") = value_col);
  const auto labels = labels_of(wanted, id_col);
  py::list frames;
  for (std::size_t f = 0; f < wanted.size(); ++f) {
    py::list codes;
    for (const Member& member : wanted[f]) codes.append(py::int_(member.node));
    frames.append(wide[codes].attr("set_axis")(labels[f], py::arg("axis") = 1));
  }
  return frames;
}

}  // namespace

py::object get_hierarchy_column(py::object df, py::object date_col, py::object value_col, py::object id_col,
                                py::object level, py::object with_sons, py::object with_father, py::str type_) {
  const char* function = "get_hierarchy_column";
  const bool sons = bridge::truth(with_sons), father = bridge::truth(with_father);
  const std::string word = type_.cast<std::string>();
  // The three columns, the dates by the package's date rule.
  const auto ns = bridge::date_values(column(function, df, date_col), text_of(date_col));
  py::object values = column(function, df, value_col), ids_column = column(function, df, id_col);
  if (!level.is_none() && level.cast<long long>() < 1)
    throw py::value_error(fill(msg_level_count, {repr_of(level)}));
  const NodeColumn ids = node_column(ids_column, id_col);
  const auto wanted = frames_wanted(ids, level, word, father, sons);
  if (auto frames = grid_frames(ns, values, ids, wanted, date_col, id_col)) return *frames;
  return pivot_frames(ns, values, ids, wanted, date_col, value_col, id_col);
}

py::object divide_by_father(py::object frame) {
  py::list labels(frame.attr("columns"));
  if (py::len(labels) == 0) throw py::value_error("divide_by_father: the frame holds no column");
  const std::string node = text_of(labels[0]);
  std::optional<std::size_t> father_at;
  for (std::size_t c = 0; c < labels.size(); ++c) {
    const std::string text = text_of(labels[c]);
    const auto at = text.find(std::string("_") + father_tag);
    if (at != std::string::npos && text.find('_') == at) father_at = c;
  }
  if (!father_at) {
    if (node.find('/') == std::string::npos) return frame.attr("copy")();  // the top node has no father
    throw py::value_error(fill(msg_no_father, {repr_of(labels[0])}));
  }
  // The node's share of its father; a share of nothing (a division by 0) is missing.
  const bool distinct = frame.attr("columns").attr("is_unique").cast<bool>();  // else labels name several columns
  if (const auto values = distinct ? bridge::float64_block(frame) : std::nullopt) {
    const std::size_t width = labels.size(), rows = static_cast<std::size_t>(values->shape(0));
    const double* in = values->data();
    core::Buffer<double> out(in, in + values->size());
    for (std::size_t r = 0; r < rows; ++r) {
      const double share = in[r * width] / in[r * width + *father_at];
      out[r * width] = std::isinf(share) ? bridge::missing_number : share;
    }
    return bridge::block_frame(std::move(out), frame.attr("index"), frame.attr("columns"));
  }
  py::object out = frame.attr("copy")();
  py::object ratio = frame[labels[0]].attr("__truediv__")(frame[labels[*father_at]]);
  out[labels[0]] = ratio.attr("replace")(py::make_tuple(np().attr("inf"), np().attr("inf").attr("__neg__")()),
                                         np().attr("nan"));
  return out;
}

py::object get_lagged_column(py::object frame, py::object lags) {
  if (!PyList_Check(lags.ptr())) throw py::type_error(fill(msg_lags_kind, {repr_of(lags)}));
  std::vector<std::size_t> steps;
  for (auto lag : lags) {
    if (!PyLong_Check(lag.ptr()) || PyBool_Check(lag.ptr()) || lag.cast<long long>() < 1)
      throw py::value_error(fill(msg_lag, {repr_of(lag)}));
    steps.push_back(lag.cast<std::size_t>());
  }
  std::vector<std::string> names;
  for (auto label : frame.attr("columns"))
    for (auto lag : lags) names.push_back(text_of(label) + lag_tag + text_of(lag));
  const bool distinct = std::unordered_set<std::string>(names.begin(), names.end()).size() == names.size();
  if (const auto values = distinct && !names.empty() ? bridge::float64_block(frame) : std::nullopt) {
    // Each column shifted down by each lag, the first rows missing.
    const std::size_t rows = static_cast<std::size_t>(values->shape(0)), width = static_cast<std::size_t>(values->shape(1));
    const std::size_t out_width = width * steps.size();
    const double* in = values->data();
    core::Buffer<double> out(rows * out_width);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < width; ++c)
        for (std::size_t l = 0; l < steps.size(); ++l)
          out[r * out_width + c * steps.size() + l] = r < steps[l] ? bridge::missing_number : in[(r - steps[l]) * width + c];
    return bridge::block_frame(std::move(out), frame.attr("index"), bridge::text_index(names));
  }
  py::dict columns;
  for (auto label : frame.attr("columns"))
    for (auto lag : lags)
      columns[py::str(text_of(label) + lag_tag + text_of(lag))] = frame[label].attr("shift")(lag);
  return pd().attr("DataFrame")(columns, py::arg("index") = frame.attr("index"));
}

py::object datepart(py::object series) {
  py::object label = py::getattr(series, "name", py::none());
  const std::string name = label.is_none() ? "dates" : text_of(label);
  py::object dates = pd().attr("DatetimeIndex")(bridge::as_datetime64(bridge::date_values(series, name)));
  py::dict columns;
  for (const char* part : {"year", "quarter", "month", "day", "dayofweek", "dayofyear", "hour",
                           "is_month_start", "is_month_end"})
    columns[part] = dates.attr(part);
  columns["weekofyear"] = dates.attr("isocalendar")()["week"].attr("to_numpy")();
  columns["is_weekend"] = dates.attr("dayofweek").attr("__ge__")(5);
  return pd().attr("DataFrame")(columns, py::arg("index") = dates);
}

}  // namespace preparation
