// The hierarchical series: bookings counted per node of the hierarchy and period
// (in the core), with the summing matrix and the hierarchy tags.
#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/frames.hpp"
#include "bridge/runtime.hpp"
#include "bridge/values.hpp"
#include "common.hpp"
#include "vesmira/core/aggregation.hpp"
#include "vesmira/core/buffer.hpp"
#include "vesmira/core/parallel.hpp"

namespace preparation {
namespace {

// Values of the first level named in the warning about the added top node.
constexpr std::size_t named_values = 10;
// Work per thread in the passes over rows or cells, over the summing matrix's columns
// and over the nodes' paths.
constexpr std::size_t items_per_thread = 200'000;
constexpr std::size_t columns_per_thread = 1'000;
constexpr std::size_t paths_per_thread = 4'000;

struct Level {
  std::string name;
  std::string column;
  std::vector<std::int32_t> codes;  // per path
  py::list values;
  std::vector<std::string> labels;
  std::vector<std::int32_t> rank;
};

// The bookings whose path has a missing value (code -1) in `codes`, counted on every core.
std::size_t missing_values(const std::vector<std::int32_t>& codes, std::span<const std::int32_t> path) {
  if (std::find(codes.begin(), codes.end(), -1) == codes.end()) return 0;
  std::atomic<std::size_t> missing{0};
  vesmira::core::parallel_for(path.size(), vesmira::core::worker_threads(0, path.size(), items_per_thread),
                              [&](std::size_t begin, std::size_t end) {
                                std::size_t found = 0;
                                for (std::size_t i = begin; i < end; ++i)
                                  found += codes[static_cast<std::size_t>(path[i])] < 0;
                                missing += found;
                              });
  return missing;
}

// The labels' indices in label order. They are sorted by their first sixteen bytes
// as two big-endian words, which order like the bytes themselves, and by the whole
// label only where those are equal: the labels are read only then.
std::vector<std::int32_t> label_order(const std::vector<std::string>& labels) {
  struct Entry {
    std::uint64_t head[2];
    std::int32_t index;
  };
  std::vector<Entry> entries(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, labels[i].data(), std::min<std::size_t>(labels[i].size(), sizeof bytes));
    Entry& entry = entries[i];
    entry = {{0, 0}, static_cast<std::int32_t>(i)};
    for (std::size_t b = 0; b < sizeof bytes; ++b) entry.head[b / 8] = entry.head[b / 8] << 8 | bytes[b];
  }
  std::sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
    if (x.head[0] != y.head[0]) return x.head[0] < y.head[0];
    if (x.head[1] != y.head[1]) return x.head[1] < y.head[1];
    return labels[static_cast<std::size_t>(x.index)] < labels[static_cast<std::size_t>(y.index)];
  });
  std::vector<std::int32_t> order(entries.size());
  for (std::size_t r = 0; r < entries.size(); ++r) order[r] = entries[r].index;
  return order;
}

// A level's values: the code of each path's value and the distinct values.
Level read_level(const std::string& name, const std::string& column_name, bridge::Factorized values,
                 std::span<const std::int32_t> path) {
  py::str label(column_name);
  Level level{name, column_name, std::move(values.codes), values.uniques, {}, {}};
  const auto missing = missing_values(level.codes, path);
  if (missing > 0)
    throw py::value_error(fill(msg_missing_levels, {repr_of(label), std::to_string(missing)}));
  for (auto value : level.values) {
    std::string text = bridge::label_text(value);
    if (text.empty() || text.find(path_separator) != std::string::npos)
      throw py::value_error(fill(msg_no_node_name, {repr_of(label), repr_of(value), path_separator}));
    level.labels.push_back(std::move(text));
  }
  // Two values with one label (the number 1 and the text "1") would give one path twice.
  const std::vector<std::int32_t> order = label_order(level.labels);
  level.rank.resize(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    if (r > 0 && level.labels[order[r]] == level.labels[order[r - 1]])
      throw py::value_error(fill(msg_same_label, {repr_of(label), repr_of(py::str(level.labels[order[r]]))}));
    level.rank[order[r]] = static_cast<std::int32_t>(r);
  }
  return level;
}

// "'A', 'B', 'C'" in value order, the first `named_values` of them and how many more.
std::string value_list(const Level& level) {
  std::vector<std::string> sorted(level.labels);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (std::size_t i = 0; i < std::min(sorted.size(), named_values); ++i) {
    if (i > 0) text += ", ";
    text += repr_of(py::str(sorted[i]));
  }
  if (sorted.size() > named_values) text += " and " + std::to_string(sorted.size() - named_values) + " more";
  return text;
}

// The path object of each cell's node, the cells ordered by node: each path takes
// the references of its cells at once, and the slots are filled on every core (the
// array is this call's own: nothing else reads it meanwhile).
py::array paths_of_cells(const py::array& path_array, std::span<const std::int32_t> node) {
  PyObject* const* path = static_cast<PyObject* const*>(path_array.data());
  const auto nodes = static_cast<std::size_t>(path_array.size());
  const unsigned threads = vesmira::core::worker_threads(0, node.size(), items_per_thread);
  const std::vector<std::size_t> begin_of =
      vesmira::core::run_starts(node.size(), nodes, [&](std::size_t i) { return node[i]; }, threads);
  for (std::size_t v = 0; v < nodes; ++v)
    Py_SET_REFCNT(path[v], Py_REFCNT(path[v]) + static_cast<Py_ssize_t>(begin_of[v + 1] - begin_of[v]));
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(node.size())});  // null slots
  PyObject** slot = static_cast<PyObject**>(out.mutable_data());
  vesmira::core::advise_huge_pages(slot, node.size() * sizeof(PyObject*));
  vesmira::core::parallel_for(node.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) slot[i] = path[node[i]];
  });
  return out;
}

// The summing matrix's values, a row per node and a column per bottom node: 1 where
// the row's node is the column's or one of its ancestors. The ones lie on rows far
// apart (a page each, mostly), so first touching their pages is most of the work:
// they are written on every core, from a thread of their own, while the caller's
// thread builds the series frame; values() waits for them.
class SummingValues {
 public:
  explicit SummingValues(const vesmira::core::Aggregation& result)
      : depth_(result.levels.size() - 1), bottom_(result.levels[depth_].parent.size()) {
    for (std::size_t l = 0; l <= depth_; ++l) {
      ancestors_.push_back(vesmira::core::bottom_ancestors(result, l));
      offsets_.push_back(result.offsets[l]);
    }
    matrix_ = np().attr("zeros")(py::make_tuple(result.node_count, bottom_));
    writer_ = std::thread([this, cell = matrix_.mutable_data()] {
      try {
        write(cell);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  SummingValues(const SummingValues&) = delete;
  SummingValues& operator=(const SummingValues&) = delete;
  ~SummingValues() { wait(); }

  py::array_t<double> values() {
    wait();
    if (failure_) std::rethrow_exception(failure_);
    return matrix_;
  }

 private:
  void write(double* cell) const {
    vesmira::core::parallel_for(bottom_, vesmira::core::worker_threads(0, bottom_, columns_per_thread),
                                [&](std::size_t begin, std::size_t end) {
                                  for (std::size_t b = begin; b < end; ++b)
                                    for (std::size_t l = 0; l <= depth_; ++l) {
                                      const auto row = static_cast<std::size_t>(offsets_[l] + ancestors_[l][b]);
                                      cell[row * bottom_ + b] = 1.0;
                                    }
                                });
  }
  void wait() {
    if (!writer_.joinable()) return;
    py::gil_scoped_release release;
    writer_.join();
  }

  std::size_t depth_, bottom_;
  std::vector<std::vector<std::int32_t>> ancestors_;
  std::vector<std::int32_t> offsets_;
  py::array_t<double> matrix_;
  std::exception_ptr failure_;
  std::thread writer_;
};

}  // namespace

namespace {

// The levels below the top node, as the bookings hold them, and the tag of the top
// level: a first level that holds only the top node is the top level itself.
struct Levels {
  std::vector<Level> below_top;
  std::string top_tag = top_node;
  vesmira::core::Buffer<std::int32_t> path;  // per booking: its path, the combination of its values
};

Levels read_levels(py::handle df, const std::vector<std::pair<std::string, std::string>>& configured) {
  std::vector<py::object> columns;
  for (const auto& [name, column_name] : configured)
    columns.push_back(column("generate_time_series", df, py::str(column_name)));
  bridge::RowGroups paths = bridge::group_rows(columns);
  Levels levels;
  levels.path = std::move(paths.group);
  for (std::size_t l = 0; l < configured.size(); ++l)
    levels.below_top.push_back(
        read_level(configured[l].first, configured[l].second, std::move(paths.values[l]), levels.path));
  auto& read = levels.below_top;
  if (!read.empty() && read.front().labels == std::vector<std::string>{top_node}) {
    levels.top_tag = read.front().name;
    read.erase(read.begin());
  } else if (!read.empty() && read.front().labels.size() > 1) {
    bridge::log_warning(module_name, fill(log_top_added, {repr_of(py::str(read.front().name)),
                                                          repr_of(py::str(read.front().column)),
                                                          value_list(read.front())}));
  }
  return levels;
}

// The bookings counted per node and period in the core, the interpreter let go.
vesmira::core::Aggregation aggregate(const Levels& levels, std::span<const std::int64_t> instants,
                                     vesmira::core::Granularity granularity, const std::string& date_col,
                                     const std::string& code) {
  vesmira::core::AggregationInput input;
  input.timestamps = instants;
  input.granularity = granularity;
  for (const auto& level : levels.below_top) input.levels.push_back({level.codes, level.rank});
  input.path = levels.path;
  vesmira::core::Aggregation result;
  py::gil_scoped_release release;
  try {
    result = vesmira::core::aggregate_hierarchy(input);
  } catch (const vesmira::core::PeriodOutOfRange& error) {
    py::gil_scoped_acquire hold;
    period_out_of_range(error, date_col, code);
  } catch (const vesmira::core::MissingInstant&) {
    py::gil_scoped_acquire hold;
    throw py::value_error(fill(msg_no_dates, {repr_of(py::str(date_col))}));
  } catch (const std::invalid_argument& error) {
    py::gil_scoped_acquire hold;
    throw py::value_error(error.what());
  }
  return result;
}

// The node paths, in node order.
std::vector<std::string> node_paths(const vesmira::core::Aggregation& result, const Levels& levels) {
  std::vector<std::string> paths(static_cast<std::size_t>(result.node_count));
  paths[0] = top_node;
  for (std::size_t l = 1; l < result.levels.size(); ++l) {
    const auto& nodes = result.levels[l];
    const auto& labels = levels.below_top[l - 1].labels;
    vesmira::core::parallel_for(
        nodes.parent.size(), vesmira::core::worker_threads(0, nodes.parent.size(), paths_per_thread),
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t j = begin; j < end; ++j) {
            const std::string& parent = paths[result.offsets[l - 1] + nodes.parent[j]];
            const std::string& label = labels[nodes.code[j]];
            std::string& path = paths[result.offsets[l] + j];
            path.reserve(parent.size() + std::char_traits<char>::length(path_separator) + label.size());
            path.append(parent).append(path_separator).append(label);
          }
        });
  }
  return paths;
}

// The series frame: node path, period and count of every cell, over the result's own
// arrays (the frame takes them without copying).
py::object series_frame(vesmira::core::Aggregation& result, const py::array& path_array) {
  py::dict columns;
  columns[id_column] = paths_of_cells(path_array, result.node);
  result.node = {};
  columns[date_column] = bridge::as_datetime64(bridge::to_array(std::move(result.period)));
  columns[value_column] = bridge::to_array(std::move(result.count));
  return pd().attr("DataFrame")(columns, py::arg("copy") = false);
}

// The summing matrix: a row per node, a column per bottom node.
py::object summing_frame(SummingValues& values, const vesmira::core::Aggregation& result,
                         const py::array& path_array) {
  const std::int32_t bottom_offset = result.offsets[result.levels.size() - 1];
  py::array_t<double> matrix = values.values();
  py::object index = pd().attr("Index")(path_array, py::arg("name") = id_column);
  py::object bottom_paths = pd().attr("Index")(path_array[py::slice(bottom_offset, result.node_count, 1)]);
  return pd().attr("DataFrame")(matrix, py::arg("index") = index, py::arg("columns") = bottom_paths);
}

// The hierarchy tags: each level's tag to its node paths (the path objects themselves).
py::dict hierarchy_tags(const vesmira::core::Aggregation& result, const Levels& levels, const py::array& path_array) {
  const std::size_t depth = result.levels.size() - 1;
  PyObject* const* path = static_cast<PyObject* const*>(path_array.data());
  py::dict tags;
  for (std::size_t l = 0; l <= depth; ++l) {
    const std::string key = l == 0 ? levels.top_tag : levels.below_top[l - 1].name;
    const std::size_t begin = static_cast<std::size_t>(result.offsets[l]);
    const std::size_t end = l == depth ? static_cast<std::size_t>(result.node_count)
                                       : static_cast<std::size_t>(result.offsets[l + 1]);
    py::list members(end - begin);
    for (std::size_t j = begin; j < end; ++j) {
      Py_INCREF(path[j]);
      PyList_SET_ITEM(members.ptr(), static_cast<Py_ssize_t>(j - begin), path[j]);
    }
    tags[py::str(key)] = members;
  }
  return tags;
}

}  // namespace

py::object generate_time_series(py::object df, std::string date_col, std::string code, py::dict hierarchy) {
  const auto granularity = granularity_of(code);
  const auto configured = hierarchy_levels(hierarchy);
  py::object dates = column("generate_time_series", df, py::str(date_col));
  for (const auto& [level, name] : configured) column("generate_time_series", df, py::str(name));

  const auto ns = bridge::date_values(dates, date_col);
  const auto instants = bridge::span_of(ns);

  const Levels levels = read_levels(df, configured);
  vesmira::core::Aggregation result = aggregate(levels, instants, granularity, date_col, code);
  SummingValues summing_values(result);
  const std::vector<std::string> paths = node_paths(result, levels);
  // The top node has a cell for every period that holds a booking (its cells come first).
  const auto periods = std::upper_bound(result.node.begin(), result.node.end(), 0) - result.node.begin();

  py::array path_array = bridge::object_array(paths);
  py::object series = series_frame(result, path_array);
  py::object summing = summing_frame(summing_values, result, path_array);
  py::dict tags = hierarchy_tags(result, levels, path_array);
  bridge::log_info(module_name, fill(log_series, {std::to_string(result.node_count), std::to_string(periods),
                                                  std::to_string(instants.size())}));
  return py::make_tuple(series, summing, tags);
}

}  // namespace preparation
