// Tests of the node-path tree and its summing matrix, as a table of hierarchies.
#include "vesmira/core/node_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vesmira::core;

namespace {

// A hierarchy as its paths, and what the tree of them is, every node named by its path.
struct TreeCase {
  const char* name;
  std::vector<std::string> paths;
  std::vector<std::string> order;
  std::vector<std::string> fathers;  // per path, in the order given; "" for none
  std::vector<std::string> bottom;
  std::vector<std::vector<double>> summing;  // rows in node order, columns the bottom nodes
};

std::vector<std::string> named(const std::vector<std::string>& paths, const std::vector<std::size_t>& nodes) {
  std::vector<std::string> names;
  for (const std::size_t node : nodes) names.push_back(paths[node]);
  return names;
}

const std::vector<TreeCase> cases{
    {"three levels, given in no order",
     {"Italia/Sud/Napoli", "Italia", "Italia/Nord/Milano", "Italia/Nord", "Italia/Sud", "Italia/Nord/Como"},
     {"Italia", "Italia/Nord", "Italia/Sud", "Italia/Nord/Como", "Italia/Nord/Milano", "Italia/Sud/Napoli"},
     {"Italia/Sud", "", "Italia/Nord", "Italia", "Italia", "Italia/Nord"},
     {"Italia/Nord/Como", "Italia/Nord/Milano", "Italia/Sud/Napoli"},
     {{1, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"the top node alone", {"Italia"}, {"Italia"}, {""}, {"Italia"}, {{1}}},
    // A level missing between: the top has no son, so it is a bottom node too, and
    // the bottom node below the gap still sums into it.
    {"a level missing between",
     {"Italia", "Italia/Nord/Milano"},
     {"Italia", "Italia/Nord/Milano"},
     {"", ""},
     {"Italia", "Italia/Nord/Milano"},
     {{1, 1}, {0, 1}}},
    // "Italia/Nord" starts "Italia/Nordest/Udine" without lying on its path.
    {"a name that starts another",
     {"Italia", "Italia/Nord", "Italia/Nordest", "Italia/Nordest/Udine"},
     {"Italia", "Italia/Nord", "Italia/Nordest", "Italia/Nordest/Udine"},
     {"", "Italia", "Italia", "Italia/Nordest"},
     {"Italia/Nord", "Italia/Nordest/Udine"},
     {{1, 1}, {1, 0}, {0, 1}, {0, 1}}},
    // Node order compares the bytes of the paths within a level.
    {"byte order within a level",
     {"Italia/b", "Italia/B", "Italia/a", "Italia"},
     {"Italia", "Italia/B", "Italia/a", "Italia/b"},
     {"Italia", "Italia", "Italia", ""},
     {"Italia/B", "Italia/a", "Italia/b"},
     {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"no paths", {}, {}, {}, {}, {}},
};

class NodeTreeTable : public testing::TestWithParam<TreeCase> {};

TEST_P(NodeTreeTable, GivesOrderFathersSonsBottomAndTheSummingMatrix) {
  const TreeCase& c = GetParam();
  const NodeTree tree = node_tree(c.paths);
  EXPECT_EQ(named(c.paths, tree.order), c.order);
  EXPECT_EQ(named(c.paths, tree.bottom), c.bottom);
  for (std::size_t j = 0; j < c.paths.size(); ++j) {
    EXPECT_EQ(tree.level[j], path_level(c.paths[j]));
    EXPECT_EQ(tree.father[j] ? c.paths[*tree.father[j]] : "", c.fathers[j]) << c.paths[j];
    // Sons are the nodes whose father it is, in node order.
    std::vector<std::string> sons;
    for (const auto& path : c.order)
      for (std::size_t k = 0; k < c.paths.size(); ++k)
        if (c.paths[k] == path && c.fathers[k] == c.paths[j]) sons.push_back(path);
    EXPECT_EQ(named(c.paths, tree.sons[j]), sons) << c.paths[j];
  }
  std::vector<double> expected;
  for (const auto& row : c.summing) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(summing_matrix(c.paths, tree), expected);
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, NodeTreeTable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
                           return name;
                         });

TEST(NodePaths, LevelAndPath) {
  EXPECT_EQ(path_level("Italia"), 1u);
  EXPECT_EQ(path_level("Italia/Nord/Milano"), 3u);
  EXPECT_TRUE(on_path("Italia", "Italia/Nord/Milano"));
  EXPECT_TRUE(on_path("Italia/Nord/Milano", "Italia/Nord/Milano"));
  EXPECT_FALSE(on_path("Italia/No", "Italia/Nord/Milano"));
  EXPECT_FALSE(on_path("Italia/Nord/Milano", "Italia/Nord"));
}

}  // namespace
