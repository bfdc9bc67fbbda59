// The series of a forecast table and the node paths of a hierarchy slice
// (series_blocks.hpp).
#include "vesmira/core/series_blocks.hpp"

#include <algorithm>

namespace vesmira::core {

// Groups row numbers by code with a counting sort, and picks node paths by comparing their text.
// The constructor counts rows per code, sums the counts into start offsets, then places the rows,
// so those of a group stay ascending. Both passes must skip the same out-of-range codes. Codes {1,
// 0, 1, -1} with two groups give offsets {0, 1, 3} and positions {1, 0, 2}.
RowGroups::RowGroups(std::span<const std::int32_t> codes, std::size_t group_count)
    : offsets_(group_count + 1, 0) {
  for (const std::int32_t code : codes)
    if (code >= 0 && static_cast<std::size_t>(code) < group_count) ++offsets_[static_cast<std::size_t>(code) + 1];
  for (std::size_t c = 0; c < group_count; ++c) offsets_[c + 1] += offsets_[c];
  positions_.resize(offsets_.back());
  std::vector<std::size_t> next(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int32_t code = codes[i];
    if (code >= 0 && static_cast<std::size_t>(code) < group_count)
      positions_[next[static_cast<std::size_t>(code)]++] = static_cast<std::int64_t>(i);
  }
}

std::span<const std::int64_t> RowGroups::rows(std::size_t code) const {
  if (code >= group_count()) return {};
  return std::span<const std::int64_t>(positions_).subspan(offsets_[code], offsets_[code + 1] - offsets_[code]);
}

namespace {
// The number of "/" in a node path: 0 for the top node.
std::size_t path_depth(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '/')); }
}  // namespace

bool in_hierarchy_slice(std::string_view path, std::string_view node) {
  const std::size_t depth = path_depth(path);
  if (node == top_node) return depth <= 1;
  if (path == node) return true;
  // The slash test rejects paths that merely share a prefix: "a/bc/d" starts with "a/b" and has
  // the right depth, but isn't its child.
  return depth == path_depth(node) + 1 && path.size() > node.size() && path.starts_with(node) &&
         path[node.size()] == '/';
}

std::vector<std::string_view> paths_named(std::span<const std::string_view> paths, std::string_view name) {
  // An exact match wins over paths ending in the name; the view returned is the caller's `name`,
  // so its text must outlive the result.
  if (std::ranges::find(paths, name) != paths.end()) return {name};
  std::vector<std::string_view> named;
  if (name.empty()) return named;
  for (const std::string_view path : paths) {
    const bool last_pieces =
        path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
    if (last_pieces && std::ranges::find(named, path) == named.end()) named.push_back(path);
  }
  return named;
}

}  // namespace vesmira::core
