// Tests of the sums per cell, against a plain count.
#include "vesmira/core/cell_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace vesmira::core;

namespace {

std::map<std::uint64_t, std::int64_t> as_map(const CellSums& sums) {
  std::map<std::uint64_t, std::int64_t> out;
  for (std::size_t i = 0; i < sums.cell.size(); ++i) out[sums.cell[i]] = sums.sum[i];
  return out;
}

}  // namespace

TEST(CellSums, MatchAMapAtEverySizeAndThreadCount) {
  std::mt19937_64 random(3);
  const std::size_t n = 300'000;
  // One block, well-filled blocks, sparse blocks (many cells, few items each).
  for (const std::uint64_t cells : {std::uint64_t{10}, std::uint64_t{300'000}, std::uint64_t{5'000'000'000}}) {
    std::vector<std::uint64_t> cell(n);
    std::vector<std::int64_t> weight(n);
    std::map<std::uint64_t, std::int64_t> counted, weighted;
    for (std::size_t i = 0; i < n; ++i) {
      cell[i] = random() % cells;
      weight[i] = 1 + static_cast<std::int64_t>(random() % 5);
      ++counted[cell[i]];
      weighted[cell[i]] += weight[i];
    }
    for (const unsigned threads : {1u, 4u}) {
      const auto cell_of = [&](std::size_t i) { return cell[i]; };
      const CellSums by_count = sum_by_cell(n, cells, cell_of, UnitWeight{}, threads);
      EXPECT_TRUE(std::is_sorted(by_count.cell.begin(), by_count.cell.end()));
      EXPECT_EQ(as_map(by_count), counted) << cells << " cells, " << threads << " threads";
      const CellSums by_weight = sum_by_cell(n, cells, cell_of, [&](std::size_t i) { return weight[i]; }, threads);
      EXPECT_EQ(as_map(by_weight), weighted) << cells << " cells, " << threads << " threads";
    }
  }
}

TEST(CellSums, NoItemsGiveNoCells) {
  const CellSums sums = sum_by_cell(0, 1'000'000, [](std::size_t) { return std::uint64_t{0}; }, UnitWeight{}, 4);
  EXPECT_TRUE(sums.cell.empty());
  EXPECT_TRUE(sums.sum.empty());
}
