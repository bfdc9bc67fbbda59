// Tests of the series of a forecast table and the paths a slice keeps.
#include "vesmira/core/series_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

using namespace vesmira::core;

namespace {
// Copies the group's rows into a vector, which gtest can compare and print.
std::vector<std::int64_t> rows_of(const RowGroups& groups, std::size_t code) {
  auto rows = groups.rows(code);
  return {rows.begin(), rows.end()};
}
}  // namespace

// Row 2 has code -1 and appears in no group. The group count is given separately from the codes,
// so group 3 exists although no row carries its code.
TEST(SeriesBlocks, GroupsRowsByCodeInTableOrder) {
  const std::vector<std::int32_t> codes{1, 0, -1, 1, 2, 0, 1};
  const RowGroups groups(codes, 4);
  EXPECT_EQ(groups.group_count(), 4u);
  EXPECT_EQ(rows_of(groups, 0), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(rows_of(groups, 1), (std::vector<std::int64_t>{0, 3, 6}));
  EXPECT_EQ(rows_of(groups, 2), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(groups.rows(3).empty());   // a code without rows
  EXPECT_TRUE(groups.rows(9).empty());   // a code beyond the groups
  EXPECT_TRUE(RowGroups({}, 0).rows(0).empty());
}

// A path is kept when it equals the node or adds exactly one piece after the node and a "/".
// Requiring the slash is what keeps "Italia/Nordest" out of "Italia/Nord". The node "Italia" is
// judged by depth alone, which is why "Francia" passes.
TEST(SeriesBlocks, HierarchySliceKeepsTheNodeAndItsDirectChildren) {
  struct Case {
    std::string_view node, path;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{
           {"Italia", "Italia", true},
           {"Italia", "Italia/Nord", true},
           {"Italia", "Francia", true},  // the top node keeps every path of depth 0 or 1
           {"Italia", "Italia/Nord/Alto", false},
           {"Italia/Nord", "Italia/Nord", true},
           {"Italia/Nord", "Italia/Nord/Alto", true},
           {"Italia/Nord", "Italia/Nord/Alto/Bolzano", false},  // a grandchild
           {"Italia/Nord", "Italia/Nordest", false},            // a sibling sharing the name's start
           {"Italia/Nord", "Italia/Nordest/Alto", false},
           {"Italia/Nord", "Italia", false},                    // an ancestor
           {"Italia/Nord", "Italia/Sud/Nord", false},
           {"Italia/Nor", "Italia/Nord", false},
           {"Nord", "Italia/Nord", false},
           {"italia", "Italia", false},
           {"italia", "italia/nord", true},                     // only the exact "Italia" is the top node
           {"", "Italia", false},
           {"", "", true},
       })
    EXPECT_EQ(in_hierarchy_slice(c.path, c.node), c.kept) << c.node << " keeps " << c.path;
}

// A name matches a path that equals it or ends with it right after a "/", so "Nord" finds
// "Italia/Nord" but not "Italia/Nordest".
TEST(SeriesBlocks, NamesSelectWholeTrailingPiecesOfNodePaths) {
  const std::vector<std::string_view> paths{"Italia", "Italia/Nord", "Italia/Nord/Lombardia", "Italia/Nordest",
                                            "Italia/Sud/Lombardia", "Italia/Nord/Lombardia"};
  using Named = std::vector<std::string_view>;
  EXPECT_EQ(paths_named(paths, "Italia/Nord"), Named{"Italia/Nord"});
  EXPECT_EQ(paths_named(paths, "Nord"), Named{"Italia/Nord"});
  EXPECT_EQ(paths_named(paths, "Nord/Lombardia"), Named{"Italia/Nord/Lombardia"});
  // Three paths end in this name, but "Italia/Nord/Lombardia" occurs twice in the list and is
  // returned once, in the order of first appearance.
  EXPECT_EQ(paths_named(paths, "Lombardia"), (Named{"Italia/Nord/Lombardia", "Italia/Sud/Lombardia"}));
  // Only the end of a path counts: the paths below "Italia" begin with the name and are not
  // selected.
  EXPECT_EQ(paths_named(paths, "Italia"), Named{"Italia"});
  // Partial pieces, other letter case, the empty text and a stray slash at either end select
  // nothing.
  for (const std::string_view none : {"Italia/Nor", "Nor", "ord", "italia", "", "/Nord", "Lombardia/"})
    EXPECT_TRUE(paths_named(paths, none).empty()) << none;
}
