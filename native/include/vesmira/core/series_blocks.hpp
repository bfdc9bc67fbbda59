#pragma once
// The series of a forecast table: its rows grouped by series, and the node paths
// that the hierarchy slice of one node keeps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vesmira::core {

// Row positions grouped by code: the rows of code c, in ascending order, are
// `rows(c)`. A negative code (a missing id) belongs to no group.
class RowGroups {
 public:
  RowGroups(std::span<const std::int32_t> codes, std::size_t group_count);

  std::span<const std::int64_t> rows(std::size_t code) const;
  std::size_t group_count() const { return offsets_.size() - 1; }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<std::int64_t> positions_;
};

// The top node of every hierarchy.
inline constexpr std::string_view top_node = "Italia";

// Whether the series `path` belongs to the hierarchy slice of `node`. The top node
// keeps every path of depth 0 or 1. Any other node keeps itself and the paths one
// level below it that start with the node's path followed by "/"; a sibling whose
// name merely begins with the node's name is not kept.
bool in_hierarchy_slice(std::string_view path, std::string_view node);

// The node paths among `paths` that `name` names, each once in order of first
// appearance: the path equal to `name` when there is one, else every path whose
// last "/"-separated pieces are the pieces of `name` ("Lombardia" and "Nord/Lombardia"
// name "Italia/Nord/Lombardia"; "Nor" names no path of "Italia/Nord").
std::vector<std::string_view> paths_named(std::span<const std::string_view> paths, std::string_view name);

}  // namespace vesmira::core
