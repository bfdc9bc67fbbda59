// Tests of grouping rows by their key codes.
#include "vesmira/core/grouping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

using namespace vesmira::core;

namespace {

using Codes = std::vector<std::int32_t>;

// Needs one cardinality per key, since the loop runs over the codes and indexes both lists.
Groups group(const std::vector<Codes>& codes, const std::vector<std::int64_t>& cardinalities) {
  std::vector<KeyCodes> keys;
  for (std::size_t k = 0; k < codes.size(); ++k) keys.push_back({codes[k], cardinalities[k]});
  return group_rows(keys);
}

}  // namespace

TEST(Grouping, NumbersGroupsByFirstRowAndLeavesOutMissingKeys) {
  //            row: 0  1  2  3   4  5
  const Codes region{1, 0, 1, 0, -1, 1};
  const Codes kind{0, 0, 0, 1, 0, -1};
  const Groups g = group({region, kind}, {2, 2});
  // Rows 0 and 2 share the pair (1, 0) and form group 0; rows 1 and 3 open groups 1 and 2. One
  // missing key is enough to leave a row out, as rows 4 and 5 show.
  EXPECT_EQ(g.of_row, (Codes{0, 1, 0, 2, -1, -1}));
  EXPECT_EQ(g.first_row, (std::vector<std::int64_t>{0, 1, 3}));

  const Groups one = group({Codes{3, -1, 0, 3}}, {4});
  EXPECT_EQ(one.of_row, (Codes{0, -1, 1, 0}));

  // A cardinality of 0 is accepted as long as every code is missing.
  const Groups none = group({Codes{-1, -1}}, {0});
  EXPECT_EQ(none.size(), 0u);
}

TEST(Grouping, LargeKeySpacesGroupAsSmallOnes) {
  // Three keys whose product of cardinalities is far beyond a direct table.
  std::mt19937 rng(5);
  // The product of three such cardinalities is 2.7e19, more than an unsigned 64-bit integer holds,
  // so codes combined by plain multiplication could wrap and merge different keys.
  const std::int64_t card = 3'000'000;
  const std::size_t n = 20'000;
  std::vector<Codes> codes(3, Codes(n));
  for (auto& key : codes)
    for (auto& c : key) c = rng() % 5 == 0 ? -1 : static_cast<std::int32_t>(rng() % 40) * 70'000;
  const Groups g = group(codes, {card, card, card});

  std::map<std::tuple<int, int, int>, std::int32_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    const bool missing = codes[0][i] < 0 || codes[1][i] < 0 || codes[2][i] < 0;
    if (missing) {
      EXPECT_EQ(g.of_row[i], -1);
      continue;
    }
    // Taken before the insertion, so a new key gets the number of keys seen before it, which is
    // the numbering by first row that the groups must follow.
    const auto next = static_cast<std::int32_t>(seen.size());
    auto [at, added] = seen.try_emplace({codes[0][i], codes[1][i], codes[2][i]}, next);
    EXPECT_EQ(g.of_row[i], at->second);
    if (added) {
      EXPECT_EQ(g.first_row[static_cast<std::size_t>(at->second)], static_cast<std::int64_t>(i));
    }
  }
  EXPECT_EQ(g.size(), seen.size());
}

TEST(Grouping, RefusesMalformedKeys) {
  EXPECT_THROW(group_rows({}), std::invalid_argument);
  // Codes run from 0 to the cardinality less one, so 2 is out of range here; -1 is the only
  // negative code accepted.
  EXPECT_THROW(group({Codes{0, 2}}, {2}), std::invalid_argument);
  EXPECT_THROW(group({Codes{0, -2}}, {2}), std::invalid_argument);
  EXPECT_THROW(group({Codes{0, 1}, Codes{0}}, {2, 2}), std::invalid_argument);
}

TEST(Grouping, SumsPerGroup) {
  const Groups g = group({Codes{0, 1, 0, -1, 1}}, {2});
  // Row 3 has no group, so its 100 enters neither sum: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(group_sums(g, std::vector<std::int64_t>{1, 2, 3, 100, 4}), (std::vector<std::int64_t>{4, 6}));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // NaN values are skipped, so a group holding nothing else sums to 0 rather than NaN, while an
  // infinity carries through.
  EXPECT_EQ(group_sums(g, std::vector<double>{nan, inf, nan, 1.0, 1.0}), (std::vector<double>{0.0, inf}));
  // Compensated: ten tenths make one exactly.
  const Groups tenths = group({Codes(10, 0)}, {1});
  // Plain addition of ten 0.1 values ends just below 1, so this exact comparison fails without the
  // compensation.
  EXPECT_EQ(group_sums(tenths, std::vector<double>(10, 0.1))[0], 1.0);
  EXPECT_THROW(group_sums(g, std::vector<std::int64_t>{1}), std::invalid_argument);
}

TEST(Grouping, RowsByGroupKeepRowOrder) {
  const Groups g = group({Codes{1, 0, 1, -1, 0, 1}}, {2});
  const GroupRows r = rows_by_group(g);
  // Group g owns the rows from offsets[g] up to offsets[g + 1], so there is one offset more than
  // groups. Code 1 appears first and is group 0, with rows 0, 2 and 5; row 3 is absent.
  EXPECT_EQ(r.offsets, (std::vector<std::int64_t>{0, 3, 5}));
  EXPECT_EQ(r.rows, (std::vector<std::int64_t>{0, 2, 5, 1, 4}));
}

TEST(Grouping, OrdersByTotalLargestFirstKeepingTies) {
  EXPECT_EQ(order_by_total(std::vector<std::int64_t>{2, 5, 2, 7}), (std::vector<std::int64_t>{3, 1, 0, 2}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN totals go last, and the two equal totals stay in index order.
  EXPECT_EQ(order_by_total(std::vector<double>{nan, 1.0, 3.0, 1.0}), (std::vector<std::int64_t>{2, 1, 3, 0}));
}
