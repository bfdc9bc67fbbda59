#pragma once
// The tree of a hierarchy's node paths: a node path names a node by the names along
// its path from the top joined by "/" ("Italia/Lombardia/Milano"), so its level is
// one more than its count of "/", and its father is the node whose path is its own
// less the last name. The summing matrix adds up the bottom nodes (those without
// sons) along their paths.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesmira::core {

inline constexpr char path_separator = '/';

// The level of a node path: 1 for the top ("Italia"), 2 for "Italia/Nord".
std::size_t path_level(std::string_view path);

// Whether the node `node` lies on the path of `bottom`: `bottom` itself, or a node
// whose path `bottom`'s continues ("Italia" and "Italia/Nord" for "Italia/Nord/Milano",
// not "Italia/No").
bool on_path(std::string_view node, std::string_view bottom);

// The tree of distinct node paths, each node named by its position among them.
struct NodeTree {
  std::vector<std::size_t> order;                  // the nodes in node order: by level, then by path
  std::vector<std::size_t> level;                  // per node
  std::vector<std::optional<std::size_t>> father;  // per node: the father, when it is among the nodes
  std::vector<std::vector<std::size_t>> sons;      // per node, in node order
  std::vector<std::size_t> bottom;                 // the nodes without sons, in node order
};

NodeTree node_tree(std::span<const std::string> paths);

// The summing matrix of the tree, row after row: a row per node and a column per
// bottom node, each in node order; 1 where the row's node lies on the column's path
// (itself and every node among its ancestors by path, whether or not the nodes
// between are present), 0 elsewhere.
std::vector<double> summing_matrix(std::span<const std::string> paths, const NodeTree& tree);

}  // namespace vesmira::core
