// Tests of the counts per cell, against a plain count.
#include "vesmira/core/cell_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>

using namespace vesmira::core;

namespace {

// The segments read as one sequence, which must ascend.
std::map<std::uint64_t, std::int64_t> as_map(const std::vector<CellSums>& segments) {
  const SegmentedCells cells(segments);
  std::map<std::uint64_t, std::int64_t> out;
  std::uint64_t last = 0;
  cells.for_each(0, cells.size(), [&](std::uint64_t cell, std::int64_t sum) {
    // The comparison is strict, so a cell that occurs in two segments fails here; the map alone
    // would hide it by overwriting the first sum. The empty check lets the first cell be 0, the
    // value last starts with.
    EXPECT_TRUE(out.empty() || cell > last) << "cells out of order at " << cell;
    last = cell;
    out[cell] = sum;
  });
  return out;
}

}  // namespace

TEST(CellSums, MatchAMapAtEverySizeAndThreadCount) {
  std::mt19937_64 random(3);
  const std::size_t n = 300'000;
  // One block, well-filled blocks, sparse blocks (many cells, few items each).
  for (const std::uint64_t cells : {std::uint64_t{10}, std::uint64_t{300'000}, std::uint64_t{5'000'000'000}}) {
    std::vector<std::uint64_t> cell(n);
    std::map<std::uint64_t, std::int64_t> counted;
    for (std::size_t i = 0; i < n; ++i) {
      // With 10 cells each gets about 30,000 items; with five billion nearly every item has a cell
      // to itself.
      cell[i] = random() % cells;
      ++counted[cell[i]];
    }
    for (const unsigned threads : {1u, 4u}) {
      // The result is compared after being read out in order, so the way cells are split into
      // segments may differ between one and four threads.
      const auto segments = count_by_cell(n, cells, [&](std::size_t i) { return cell[i]; }, threads);
      EXPECT_EQ(as_map(segments), counted) << cells << " cells, " << threads << " threads";
    }
  }
}

TEST(CellSums, NoItemsGiveNoCells) {
  const auto segments = count_by_cell(0, 1'000'000, [](std::size_t) { return std::uint64_t{0}; }, 4);
  EXPECT_EQ(SegmentedCells(segments).size(), 0u);
}

TEST(CellSums, SegmentsReadAsOneSequenceAcrossEmptyOnes) {
  std::vector<CellSums> segments(4);
  segments[1].cell = {3, 5};
  segments[1].sum = {1, 2};
  segments[3].cell = {9};
  segments[3].sum = {4};
  const SegmentedCells cells(segments);
  // Positions count cells over all segments, and empty segments take none: position 1 is cell 5 in
  // segment 1, and position 2 is cell 9 in segment 3.
  ASSERT_EQ(cells.size(), 3u);
  using Seen = std::vector<std::pair<std::uint64_t, std::int64_t>>;
  const auto read = [&](std::size_t begin, std::size_t end) {
    Seen seen;
    cells.for_each(begin, end, [&](std::uint64_t cell, std::int64_t sum) { seen.emplace_back(cell, sum); });
    return seen;
  };
  EXPECT_EQ(read(1, 3), (Seen{{5, 2}, {9, 4}}));
  EXPECT_EQ(read(2, 3), (Seen{{9, 4}}));
  EXPECT_EQ(read(0, 3), (Seen{{3, 1}, {5, 2}, {9, 4}}));
  // An empty range calls nothing, even where its position names an existing cell.
  EXPECT_EQ(read(2, 2), Seen{});
}
