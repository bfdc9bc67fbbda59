// The tree of a hierarchy's node paths and its summing matrix (node_paths.hpp).
#include "vesmira/core/node_paths.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace vesmira::core {

// One more than the number of separators, so a path without one is at level 1.
std::size_t path_level(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), path_separator)) + 1;
}

// Comparing the prefix alone is not enough: "ab" begins with "a" but is not below it. The node
// must end where the bottom path ends or where a separator follows.
bool on_path(std::string_view node, std::string_view bottom) {
  return bottom.size() >= node.size() && bottom.substr(0, node.size()) == node &&
         (bottom.size() == node.size() || bottom[node.size()] == path_separator);
}

// Links nodes by position in `paths`: level, father and sons are indexed that way, and order and
// bottom hold such positions.
NodeTree node_tree(std::span<const std::string> paths) {
  const std::size_t count = paths.size();
  NodeTree tree;
  tree.level.resize(count);
  for (std::size_t j = 0; j < count; ++j) tree.level[j] = path_level(paths[j]);
  tree.order.resize(count);
  std::iota(tree.order.begin(), tree.order.end(), std::size_t{0});
  // Sorting by level and then by path puts fathers before their sons and makes the order of
  // distinct paths independent of the input order.
  std::sort(tree.order.begin(), tree.order.end(), [&](std::size_t x, std::size_t y) {
    return std::make_pair(tree.level[x], std::string_view(paths[x])) <
           std::make_pair(tree.level[y], std::string_view(paths[y]));
  });
  std::unordered_map<std::string_view, std::size_t> at;
  at.reserve(count);
  for (std::size_t j = 0; j < count; ++j) at.emplace(paths[j], j);
  tree.father.assign(count, std::nullopt);
  tree.sons.assign(count, {});
  // Walking in sorted order also leaves each list of sons sorted.
  for (const std::size_t j : tree.order) {
    const auto cut = paths[j].rfind(path_separator);
    if (cut == std::string::npos) continue;
    const auto parent = at.find(std::string_view(paths[j]).substr(0, cut));
    // Only the path one step up is tried. If it is not a node, this one stays without a father,
    // even if a higher ancestor is listed.
    if (parent == at.end()) continue;
    tree.father[j] = parent->second;
    tree.sons[parent->second].push_back(j);
  }
  // A node without sons is a bottom node, whatever its level.
  for (const std::size_t j : tree.order)
    if (tree.sons[j].empty()) tree.bottom.push_back(j);
  return tree;
}

// Stored row by row, with rows in tree.order and columns in tree.bottom, the layout that
// aggregation_of reads. A cell is 1 where the bottom node is the row's node or lies below it.
std::vector<double> summing_matrix(std::span<const std::string> paths, const NodeTree& tree) {
  std::unordered_map<std::string_view, std::size_t> row_of;
  row_of.reserve(tree.order.size());
  for (std::size_t r = 0; r < tree.order.size(); ++r) row_of.emplace(paths[tree.order[r]], r);
  const std::size_t width = tree.bottom.size();
  std::vector<double> cells(tree.order.size() * width, 0.0);
  for (std::size_t c = 0; c < width; ++c) {
    // The bottom node itself and every ancestor by path that is a node too.
    std::string_view path = paths[tree.bottom[c]];
    while (true) {
      // A path that is not a node is passed over and the cutting goes on, so a bottom node still
      // counts in its grandparent when the level between is not listed. This reaches further than
      // the father links do.
      if (const auto at = row_of.find(path); at != row_of.end()) cells[at->second * width + c] = 1.0;
      const auto cut = path.rfind(path_separator);
      if (cut == std::string_view::npos) break;
      path = path.substr(0, cut);
    }
  }
  return cells;
}

}  // namespace vesmira::core
