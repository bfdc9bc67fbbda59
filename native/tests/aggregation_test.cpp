// Tests of the counts of bookings per node and period.
#include "vesmira/core/aggregation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>

using namespace vesmira::core;

namespace {

// Checks `aggregate_hierarchy` and the calendar ordinals against results written by hand or
// counted again by brute force. The tests build a code per booking and level, with a table giving
// each code its rank, and compare the returned cells, held as parallel arrays of node, period and
// count. Nodes are numbered level by level from the top node, 0, and by path of ranks within a
// level. `offsets` holds the first number of each level, while `parent` is a position within the
// level above. Instants are nanoseconds since 1970, built here from a date and an hour.
std::int64_t at(int y, unsigned m, unsigned d, int hour = 0) {
  using namespace std::chrono;
  sys_days day{year{y} / month{m} / d};
  return duration_cast<nanoseconds>((day + hours{hour}).time_since_epoch()).count();
}

using Cell = std::tuple<std::int32_t, std::int64_t>;


// Keying by (node, period) makes the comparison independent of cell order, and a repeated cell
// would overwrite the earlier one, so order needs its own check.
std::map<Cell, std::int64_t> cells_of(const Aggregation& a) {
  std::map<Cell, std::int64_t> cells;
  for (std::size_t i = 0; i < a.node.size(); ++i) cells[{a.node[i], a.period[i]}] = a.count[i];
  return cells;
}

}  // namespace

TEST(CalendarOrdinals, AreConsecutiveAndInvertLabels) {
  for (Granularity g : {Granularity::hour, Granularity::day, Granularity::week, Granularity::month}) {
    // Forty steps from November 1969 take the day, week and month ordinals across 1970, where a
    // division rounding toward zero would give two periods the same ordinal.
    std::int64_t label = period_label(at(1969, 11, 30, 5), g);
    for (int step = 0; step < 40; ++step) {
      const std::int64_t o = period_ordinal(label, g);
      EXPECT_EQ(ordinal_label(o, g), label);
      const std::int64_t next = next_period(label, g);
      EXPECT_EQ(period_ordinal(next, g), o + 1);
      label = next;
    }
  }
  // An instant inside a period has that period's ordinal.
  EXPECT_EQ(period_ordinal(at(2024, 2, 29, 23), Granularity::month),
            period_ordinal(at(2024, 2, 1), Granularity::month));
  // A week is labelled by the Sunday that ends it: Wednesday 3 January 2024 belongs to 7 January.
  EXPECT_EQ(ordinal_label(period_ordinal(at(2024, 1, 3, 12), Granularity::week), Granularity::week),
            at(2024, 1, 7));
}

TEST(Aggregation, CountsEveryLevelInPathOrder) {
  // Level 1 values: code 0 = "Sud", code 1 = "Nord" (ranked Nord < Sud).
  // Level 2 values: code 0 = "B", code 1 = "A".
  const std::vector<std::int32_t> region{0, 1, 1, 0, 1};
  // Ranks are indexed by code: code 0 has rank 1 and code 1 has rank 0, so the order of nodes
  // differs from the order of codes and a mix-up of the two shows.
  const std::vector<std::int32_t> region_rank{1, 0};
  const std::vector<std::int32_t> town{0, 0, 1, 0, 0};
  const std::vector<std::int32_t> town_rank{1, 0};
  const std::vector<std::int64_t> when{at(2024, 1, 1, 3), at(2024, 1, 1, 9), at(2024, 1, 2),
                                       at(2024, 1, 3), at(2024, 1, 1, 23)};
  AggregationInput input{{{region, region_rank}, {town, town_rank}}, when, Granularity::day, 1};
  const Aggregation a = aggregate_hierarchy(input);

  ASSERT_EQ(a.levels.size(), 3u);
  // The top node is number 0, the two regions are 1 and 2, and the bottom level starts at 3. Sud/A
  // has no booking and gets no node, hence six nodes and not seven.
  EXPECT_EQ(a.offsets, (std::vector<std::int32_t>{0, 1, 3}));
  EXPECT_EQ(a.node_count, 6);
  // Level 1 in rank order: Nord (code 1), Sud (code 0).
  EXPECT_EQ(a.levels[1].code, (std::vector<std::int32_t>{1, 0}));
  // Level 2: Nord/A, Nord/B, Sud/B.
  EXPECT_EQ(a.levels[2].code, (std::vector<std::int32_t>{1, 0, 0}));
  // Nord/A and Nord/B point to position 0 of level 1 and Sud/B to position 1; adding `offsets[1]`
  // would give their parents' node numbers, 1 and 2.
  EXPECT_EQ(a.levels[2].parent, (std::vector<std::int32_t>{0, 0, 1}));

  const auto d1 = at(2024, 1, 1), d2 = at(2024, 1, 2), d3 = at(2024, 1, 3);
  const std::map<Cell, std::int64_t> expected{
      {{0, d1}, 3}, {{0, d2}, 1}, {{0, d3}, 1},  // Italia
      {{1, d1}, 2}, {{1, d2}, 1},                // Nord
      {{2, d1}, 1}, {{2, d3}, 1},                // Sud
      {{3, d2}, 1},                              // Nord/A
      {{4, d1}, 2},                              // Nord/B
      {{5, d1}, 1}, {{5, d3}, 1}};               // Sud/B
  EXPECT_EQ(cells_of(a), expected);
  // Cells come ordered by (node, period).
  for (std::size_t i = 1; i < a.node.size(); ++i)
    EXPECT_TRUE(std::tie(a.node[i - 1], a.period[i - 1]) < std::tie(a.node[i], a.period[i]));

  // Ancestors are listed per bottom node as positions within the level asked for, so for level 1
  // they equal the parents of level 2, and for level 0 they are all 0.
  EXPECT_EQ(bottom_ancestors(a, 1), (std::vector<std::int32_t>{0, 0, 1}));
  EXPECT_EQ(bottom_ancestors(a, 0), (std::vector<std::int32_t>{0, 0, 0}));
}

// Both bookings have town code 0 but different regions, so a node must be identified by its whole
// path and not by its own code.
TEST(Aggregation, SameValueUnderTwoParentsIsTwoNodes) {
  const std::vector<std::int32_t> region{0, 1};
  const std::vector<std::int32_t> town{0, 0};
  const std::vector<std::int32_t> rank2{0, 1}, rank1{0};
  const std::vector<std::int64_t> when{at(2024, 1, 1), at(2024, 1, 1)};
  const Aggregation a =
      aggregate_hierarchy({{{region, rank2}, {town, rank1}}, when, Granularity::month, 1});
  EXPECT_EQ(a.levels[2].parent, (std::vector<std::int32_t>{0, 1}));
  // A month is labelled by its last day.
  EXPECT_EQ(a.period.front(), at(2024, 1, 31));
}

TEST(Aggregation, HourlyAndDailyCountsAgree) {
  // Hourly periods over years and many bottom nodes: tens of millions of cells.
  std::mt19937_64 random(7);
  const std::size_t n = 300'000;
  std::vector<std::int32_t> a(n), b(n);
  std::vector<std::int64_t> when(n);
  std::vector<std::int32_t> rank_a(30), rank_b(900);
  // Reversed ranks on the first level make numbering by code give a different result from
  // numbering by rank.
  for (std::int32_t i = 0; i < 30; ++i) rank_a[i] = 29 - i;
  for (std::int32_t i = 0; i < 900; ++i) rank_b[i] = i;
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int32_t>(random() % 30);
    b[i] = static_cast<std::int32_t>(random() % 900);
    when[i] = at(2020, 1, 1) + static_cast<std::int64_t>(random() % (3LL * 365 * 24)) * 3'600'000'000'000LL;
  }
  const Aggregation hourly = aggregate_hierarchy({{{a, rank_a}, {b, rank_b}}, when, Granularity::hour, 4});
  std::map<Cell, std::int64_t> expected;
  // Brute force on the bottom level: node index from the (rank a, b) pair.
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> bottom_index;
  // `rank_b` maps each code to itself, so `b[i]` can stand for its rank in the key.
  for (std::size_t i = 0; i < n; ++i) bottom_index[{rank_a[a[i]], b[i]}] = 0;
  std::int32_t next = 0;
  // The map iterates in key order, so numbering its entries one after the other gives the bottom
  // nodes in path order; this has to wait until every pair has been inserted.
  for (auto& [key, index] : bottom_index) index = next++;
  for (std::size_t i = 0; i < n; ++i)
    expected[{hourly.offsets[2] + bottom_index[{rank_a[a[i]], b[i]}],
              period_label(when[i], Granularity::hour)}] += 1;
  std::map<Cell, std::int64_t> bottom_cells;
  // Nodes below `offsets[2]` are the top node and the first level, which the brute force doesn't
  // count.
  for (const auto& [cell, count] : cells_of(hourly))
    if (std::get<0>(cell) >= hourly.offsets[2]) bottom_cells[cell] = count;
  EXPECT_EQ(bottom_cells, expected);

  // The same bookings counted daily sum to the same totals per node.
  const Aggregation daily = aggregate_hierarchy({{{a, rank_a}, {b, rank_b}}, when, Granularity::day, 4});
  // The sums cover the nodes of every level. Changing the granularity must change neither the
  // numbering of nodes nor their totals.
  std::map<std::int32_t, std::int64_t> per_node_hourly, per_node_daily;
  for (std::size_t i = 0; i < hourly.node.size(); ++i) per_node_hourly[hourly.node[i]] += hourly.count[i];
  for (std::size_t i = 0; i < daily.node.size(); ++i) per_node_daily[daily.node[i]] += daily.count[i];
  EXPECT_EQ(per_node_hourly, per_node_daily);
  EXPECT_EQ(per_node_daily[0], static_cast<std::int64_t>(n));
}

namespace {

// Cells of the bottom level as (node, period label, count), ordered by node and period.
using Cells = std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>>;

// Brute-force count of the bottom level: bottom nodes numbered in (rank a, rank b) order.
Cells bottom_counts(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& rank_a,
                    const std::vector<std::int32_t>& b, const std::vector<std::int32_t>& rank_b,
                    const std::vector<std::int64_t>& when, Granularity g, std::int32_t offset) {
  // With the second rank below `kb`, the key sorts like the pair (rank a, rank b): for 1,500
  // codes, ranks (2, 7) give 2 * 1,500 + 7 = 3,007. The 64-bit `kb` also makes the product 64-bit.
  const std::int64_t kb = static_cast<std::int64_t>(rank_b.size());
  auto pair_of = [&](std::size_t i) { return rank_a[a[i]] * kb + rank_b[b[i]]; };
  std::map<std::int64_t, std::int32_t> node;
  for (std::size_t i = 0; i < a.size(); ++i) node[pair_of(i)] = 0;
  std::int32_t next = offset;
  for (auto& [pair, index] : node) index = next++;
  std::vector<std::pair<std::int32_t, std::int64_t>> bookings;
  for (std::size_t i = 0; i < a.size(); ++i) bookings.emplace_back(node[pair_of(i)], period_label(when[i], g));
  // Sorting puts equal (node, period) pairs next to each other, so the loop below can count each
  // run in the last cell, and it leaves the cells in the order the aggregation returns them.
  std::sort(bookings.begin(), bookings.end());
  Cells cells;
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    if (i > 0 && bookings[i] == bookings[i - 1]) {
      ++std::get<2>(cells.back());
      continue;
    }
    cells.emplace_back(bookings[i].first, bookings[i].second, 1);
  }
  return cells;
}

// Keeps the cells in the order they were returned. Comparing them with `bottom_counts` therefore
// checks their order and any repeated cell as well as the counts.
Cells bottom_cells_of(const Aggregation& result) {
  Cells cells;
  for (std::size_t i = 0; i < result.node.size(); ++i)
    if (result.node[i] >= result.offsets.back()) cells.emplace_back(result.node[i], result.period[i], result.count[i]);
  return cells;
}

// For k = 3 the ranks are {2, 1, 0}: still a permutation of 0 to k - 1, but in the opposite order
// to the codes.
std::vector<std::int32_t> reversed_ranks(std::int32_t k) {
  std::vector<std::int32_t> rank(static_cast<std::size_t>(k));
  for (std::int32_t c = 0; c < k; ++c) rank[c] = k - 1 - c;
  return rank;
}

}  // namespace

TEST(Aggregation, NodeKeysMatchABruteForceCount) {
  // 3,000 x 1,500 codes: 4.5 million node keys, a bit each; 20,000 x 20,000: 400
  // million, numbered through a hash table of the keys present.
  std::mt19937_64 random(11);
  const std::size_t n = 250'000;
  for (const auto& [ka, kb] : {std::pair{3'000, 1'500}, std::pair{20'000, 20'000}}) {
    std::vector<std::int32_t> a(n), b(n);
    std::vector<std::int64_t> when(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<std::int32_t>(random() % ka);
      b[i] = static_cast<std::int32_t>(random() % kb);
      // The 20 possible days all fall in January 2024, so by month each node has a single cell and
      // the test bears on the numbering of nodes.
      when[i] = at(2024, 1, 1) + static_cast<std::int64_t>(random() % 20) * 86'400'000'000'000LL;
    }
    const auto rank_a = reversed_ranks(ka);
    std::vector<std::int32_t> rank_b(kb);
    for (std::int32_t c = 0; c < kb; ++c) rank_b[c] = c;
    const Aggregation result = aggregate_hierarchy({{{a, rank_a}, {b, rank_b}}, when, Granularity::month, 4});
    EXPECT_EQ(bottom_cells_of(result),
              bottom_counts(a, rank_a, b, rank_b, when, Granularity::month, result.offsets[2]));
    // Bottom nodes hang under their level-1 node, in rank order.
    const auto& bottom = result.levels[2];
    for (std::size_t j = 0; j < bottom.parent.size(); ++j) {
      // Position and rank agree only if every code of the first level occurs in the bookings; an
      // absent code would shift the nodes after it to positions below their ranks. Keep `n` well
      // above `ka` when changing the sizes.
      EXPECT_EQ(rank_a[result.levels[1].code[bottom.parent[j]]], static_cast<std::int32_t>(bottom.parent[j]));
      if (j > 0 && bottom.parent[j] == bottom.parent[j - 1]) {
        // The strict comparison also rules out two siblings with the same value.
        EXPECT_LT(rank_b[bottom.code[j - 1]], rank_b[bottom.code[j]]);
      }
    }
  }
}

TEST(Aggregation, LevelsNumberedTogetherOrAloneMatchABruteForce) {
  // 10 x 20 x 30 values: the three levels numbered in one pass; 50 x 400 x 1,000: the
  // first two together and the third alone (its keys too many to join them).
  std::mt19937_64 random(13);
  const std::size_t n = 300'000;
  for (const auto& k : {std::array<std::int32_t, 3>{10, 20, 30}, std::array<std::int32_t, 3>{50, 400, 1'000}}) {
    std::array<std::vector<std::int32_t>, 3> codes, ranks;
    std::vector<std::int64_t> when(n);
    for (std::size_t l = 0; l < 3; ++l) {
      // All three levels have reversed ranks, so ordering by code at any of them would break the
      // comparison of paths below.
      ranks[l] = reversed_ranks(k[l]);
      codes[l].resize(n);
      for (auto& code : codes[l]) code = static_cast<std::int32_t>(random() % k[l]);
    }
    for (auto& instant : when) instant = at(2024, 1, 1) + static_cast<std::int64_t>(random() % 10) * 86'400'000'000'000LL;
    const Aggregation result = aggregate_hierarchy(
        {{{codes[0], ranks[0]}, {codes[1], ranks[1]}, {codes[2], ranks[2]}}, when, Granularity::day, 4});
    // Sums over the periods, keyed by the node's number across all levels; the lookup below
    // therefore adds `offsets[l]` to the position within the level.
    std::map<std::int32_t, std::int64_t> per_node;
    for (std::size_t i = 0; i < result.node.size(); ++i) per_node[result.node[i]] += result.count[i];
    for (std::size_t l = 1; l <= 3; ++l) {
      // The nodes of level l: the distinct paths of ranks down to l, in order, each
      // holding its bookings.
      std::map<std::vector<std::int32_t>, std::int64_t> paths;
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::int32_t> path;
        for (std::size_t m = 0; m < l; ++m) path.push_back(ranks[m][codes[m][i]]);
        // Vectors compare element by element, so the map holds the paths in the order in which the
        // nodes should be numbered.
        ++paths[path];
      }
      // This must stop the test on a mismatch, since `j` then indexes the level's arrays once for
      // each expected path.
      ASSERT_EQ(result.levels[l].parent.size(), paths.size()) << "level " << l;
      std::int32_t j = 0;
      for (const auto& [path, bookings] : paths) {
        std::vector<std::int32_t> walked(l);
        // Climbs from node `j` of level `l` to level 1, filling the path from its end. `node` is a
        // position within level `m`, so the code has to be read before `node` is replaced by its
        // parent.
        for (std::int32_t node = j, m = static_cast<std::int32_t>(l); m >= 1; --m) {
          walked[m - 1] = ranks[m - 1][result.levels[m].code[node]];
          node = result.levels[m].parent[node];
        }
        ASSERT_EQ(walked, path) << "level " << l << ", node " << j;
        EXPECT_EQ(per_node[result.offsets[l] + j], bookings);
        ++j;
      }
    }
  }
}

TEST(Aggregation, CellsOfEverySizeMatchABruteForceCount) {
  // From one block of cells to thousands of well-filled or sparse ones, counted by
  // four threads.
  std::mt19937_64 random(5);
  const std::size_t n = 800'000;  // enough rows for four threads
  // The same number of bookings is spread over 1 to 4,000 days: with up to 64,000 bottom nodes,
  // one day gives about a dozen bookings per cell, while 4,000 days leave nearly every cell empty.
  for (const std::int32_t days : {1, 2, 128, 4'000}) {
    const std::int32_t ka = 64, kb = 1'000;  // 2^16 bottom cells per day at most
    std::vector<std::int32_t> a(n), b(n);
    std::vector<std::int64_t> when(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<std::int32_t>(random() % ka);
      b[i] = static_cast<std::int32_t>(random() % kb);
      // Drawing hours and not days makes the count by day bring different instants together under
      // one label.
      when[i] = at(2023, 1, 1) + static_cast<std::int64_t>(random() % (days * 24)) * 3'600'000'000'000LL;
    }
    const auto rank_a = reversed_ranks(ka), rank_b = reversed_ranks(kb);
    const Aggregation result = aggregate_hierarchy({{{a, rank_a}, {b, rank_b}}, when, Granularity::day, 4});
    EXPECT_EQ(bottom_cells_of(result), bottom_counts(a, rank_a, b, rank_b, when, Granularity::day, result.offsets[2]))
        << days << " days";
    std::int64_t total = 0;
    for (std::size_t i = 0; i < result.node.size(); ++i)
      if (result.node[i] == 0) total += result.count[i];
    // Each booking counts once under the top node, so its cells must add up to the number of rows,
    // whatever the split between threads.
    EXPECT_EQ(total, static_cast<std::int64_t>(n));
  }
}

TEST(Aggregation, RefusesPeriodsOutsideTheNanosecondRange) {
  const std::vector<std::int32_t> codes{0, 0};
  const std::vector<std::int32_t> rank{0};
  // Signed 64-bit nanoseconds end late on 11 April 2262, a Friday. That instant fits, but its
  // week's label, Sunday 13 April, doesn't; its day's label does, as the next check but one shows.
  const std::vector<std::int64_t> late{at(2024, 1, 1), at(2262, 4, 11, 10)};
  EXPECT_THROW(aggregate_hierarchy({{{codes, rank}}, late, Granularity::week, 1}), PeriodOutOfRange);
  EXPECT_EQ(aggregate_hierarchy({{{codes, rank}}, late, Granularity::day, 1}).period.back(), at(2262, 4, 11));
  // The lowest value marks a missing instant, so the earliest real one is a nanosecond later. It
  // lies about 12 minutes past midnight on 21 September 1677, and the start of its hour is already
  // outside the range.
  const std::vector<std::int64_t> early{std::numeric_limits<std::int64_t>::min() + 1, at(2024, 1, 1)};
  EXPECT_THROW(aggregate_hierarchy({{{codes, rank}}, early, Granularity::hour, 1}), PeriodOutOfRange);
}

TEST(Aggregation, NoLevelsCountsTheTopNodeAlone) {
  // A Monday, the Sunday that ends its week, and the Monday after: the first two share the label
  // 10 March and the third goes to 17 March.
  const std::vector<std::int64_t> when{at(2024, 3, 4), at(2024, 3, 10), at(2024, 3, 11)};
  const Aggregation a = aggregate_hierarchy({{}, when, Granularity::week, 1});
  EXPECT_EQ(a.node_count, 1);
  EXPECT_EQ(std::vector<std::int64_t>(a.period.begin(), a.period.end()),
            (std::vector<std::int64_t>{at(2024, 3, 10), at(2024, 3, 17)}));
  EXPECT_EQ(std::vector<std::int64_t>(a.count.begin(), a.count.end()), (std::vector<std::int64_t>{2, 1}));
}

TEST(Aggregation, RejectsBadInput) {
  // Code 2 has no entry in a table of two ranks.
  const std::vector<std::int32_t> codes{0, 2};
  const std::vector<std::int32_t> rank{0, 1};
  const std::vector<std::int64_t> when{at(2024, 1, 1), at(2024, 1, 2)};
  EXPECT_THROW(aggregate_hierarchy({{{codes, rank}}, when, Granularity::day, 1}), std::invalid_argument);
  // Three entries make code 2 valid, so what is refused here is the repeated rank 1.
  const std::vector<std::int32_t> bad_rank{1, 1, 0};
  EXPECT_THROW(aggregate_hierarchy({{{codes, bad_rank}}, when, Granularity::day, 1}), std::invalid_argument);
  const std::vector<std::int64_t> missing{at(2024, 1, 1), std::numeric_limits<std::int64_t>::min()};
  const std::vector<std::int32_t> ok{0, 1};
  EXPECT_THROW(aggregate_hierarchy({{{ok, rank}}, missing, Granularity::day, 1}), MissingInstant);
  const std::vector<std::int64_t> short_when{at(2024, 1, 1)};
  // Two codes against one instant: the lengths have to match when no paths are given.
  EXPECT_THROW(aggregate_hierarchy({{{ok, rank}}, short_when, Granularity::day, 1}), std::invalid_argument);
}

TEST(Aggregation, BookingsGroupedByPathCountAsTheirCodes) {
  // Three paths, two of them holding the same values: (Nord, A), (Sud, B), (Nord, A).
  const std::vector<std::int32_t> region{0, 1, 0}, town{0, 1, 0};
  const std::vector<std::int32_t> rank{0, 1};
  // With `path` given, the levels hold one code per path and each booking names its path, so their
  // length is the number of paths, three, and not the number of bookings, five.
  const std::vector<std::int32_t> path{2, 1, 0, 0, 1};
  const std::vector<std::int64_t> when{at(2024, 1, 1), at(2024, 1, 1), at(2024, 1, 1), at(2024, 1, 2),
                                       at(2024, 1, 2)};
  const Aggregation grouped = aggregate_hierarchy({{{region, rank}, {town, rank}}, when, Granularity::day, 1, path});
  std::vector<std::int32_t> a, b;
  // Spreads the codes of the paths over the bookings, which gives the equivalent input without
  // `path`.
  for (const std::int32_t p : path) {
    a.push_back(region[p]);
    b.push_back(town[p]);
  }
  const Aggregation per_booking = aggregate_hierarchy({{{a, rank}, {b, rank}}, when, Granularity::day, 1});
  // Paths 0 and 2 hold the same values and must merge into one node: the top node, two regions and
  // two towns make five.
  EXPECT_EQ(grouped.node_count, 5);
  EXPECT_EQ(cells_of(grouped), cells_of(per_booking));
  EXPECT_EQ(grouped.levels[2].parent, per_booking.levels[2].parent);

  // A path number past the last path, a negative one, and two path numbers for five bookings.
  for (const std::vector<std::int32_t>& bad : {std::vector<std::int32_t>{0, 1, 3, 0, 1}, {0, 1, -1, 0, 1}, {0, 1}})
    EXPECT_THROW(aggregate_hierarchy({{{region, rank}, {town, rank}}, when, Granularity::day, 1, bad}),
                 std::invalid_argument);
  // The levels disagree on the number of paths: three regions against two towns.
  const std::vector<std::int32_t> short_town{0, 1};
  EXPECT_THROW(aggregate_hierarchy({{{region, rank}, {short_town, rank}}, when, Granularity::day, 1, path}),
               std::invalid_argument);
}
