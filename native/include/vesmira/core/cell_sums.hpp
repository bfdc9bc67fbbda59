#pragma once
// Counts of items per cell of a large, sparsely used range of cells, in parallel at
// every size: the items are partitioned by block of consecutive cells, and each
// block is counted by one worker in a table that fits its cache (or by sorting, when
// the block holds few items).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vesmira/core/buffer.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {

// The cells that received items, ascending, with their sums.
struct CellSums {
  Buffer<std::uint64_t> cell;
  Buffer<std::int64_t> sum;
};

namespace detail {

inline constexpr unsigned min_block_bits = 12;
inline constexpr unsigned max_block_bits = 18;
inline constexpr std::size_t items_per_thread = 200'000;

// Block size (as bits) giving a few blocks per thread, within the cache-sized bounds.
inline unsigned block_bits(std::uint64_t cells, unsigned threads) {
  const std::uint64_t wanted = std::max<std::uint64_t>(cells / (4ULL * threads), 1);
  const auto bits = static_cast<unsigned>(std::bit_width(wanted - 1));
  return std::clamp(bits, min_block_bits, max_block_bits);
}

// Appends the nonzero counters of `table` (cells first + k) to `out`, clearing them.
inline void drain(std::vector<std::int64_t>& table, std::size_t used, std::uint64_t first, CellSums& out) {
  for (std::size_t k = 0; k < used; ++k) {
    if (table[k] == 0) continue;
    out.cell.push_back(first + k);
    out.sum.push_back(table[k]);
    table[k] = 0;
  }
}

// The counters of one block of cells, and a bit per counter that received a weight:
// a sparsely filled block is read back through the bits, not counter by counter.
struct BlockTable {
  std::vector<std::int64_t> sum;
  std::vector<std::uint64_t> touched;

  // Counters for `cells` cells, all zero, made on first use (a worker reuses its table).
  void make(std::size_t cells) {
    if (!sum.empty()) return;
    sum.assign(cells, 0);
    touched.assign((cells + 63) / 64, 0);
  }
  void add(std::size_t k, std::int64_t weight) {
    sum[k] += weight;
    touched[k >> 6] |= 1ULL << (k & 63);
  }
};

// Appends the counters of `table` that received a weight (cells first + k), in cell
// order, to `out`, clearing them.
inline void drain(BlockTable& table, std::size_t used, std::uint64_t first, CellSums& out) {
  const std::size_t words = (used + 63) / 64;
  std::size_t touched = 0;
  for (std::size_t w = 0; w < words; ++w) touched += static_cast<std::size_t>(std::popcount(table.touched[w]));
  out.cell.reserve(out.cell.size() + touched);
  out.sum.reserve(out.sum.size() + touched);
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = table.touched[w]; bits != 0; bits &= bits - 1) {
      const std::size_t k = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      out.cell.push_back(first + k);
      out.sum.push_back(table.sum[k]);
      table.sum[k] = 0;
    }
    table.touched[w] = 0;
  }
}

// A range of cells that fits one block: each thread counts its items in a table of
// its own, and the tables are added up.
template <class CellOf>
CellSums count_in_one_block(std::size_t items, std::uint64_t cells, CellOf& cell_of, unsigned threads) {
  CellSums out;
  std::vector<std::vector<std::int64_t>> tables(threads);
  parallel_chunks(items, threads, [&](std::size_t t, std::size_t begin, std::size_t end) {
    auto& table = tables[t];
    table.assign(static_cast<std::size_t>(cells), 0);
    for (std::size_t i = begin; i < end; ++i) ++table[cell_of(i)];
  });
  for (std::size_t t = 1; t < tables.size(); ++t)
    for (std::size_t k = 0; k < tables[t].size(); ++k) tables[0][k] += tables[t][k];
  if (!tables[0].empty()) drain(tables[0], static_cast<std::size_t>(cells), 0, out);
  return out;
}

// The items partitioned by block of 2^bits cells: the items of block b at
// [start[b], start[b + 1]), each with its cell within the block.
struct Partition {
  std::vector<std::size_t> start;
  Buffer<std::uint32_t> local;
};

template <class CellOf>
Partition partition_by_block(std::size_t items, std::size_t blocks, unsigned bits, CellOf& cell_of, unsigned chunks) {
  const std::uint64_t block = 1ULL << bits;
  // Each chunk of items writes at its own positions.
  const std::size_t stride = padded_count(blocks);
  std::vector<std::size_t> histogram(static_cast<std::size_t>(chunks) * stride, 0);
  parallel_chunks(items, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* counts = histogram.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i) ++counts[cell_of(i) >> bits];
  });
  Partition partition{std::vector<std::size_t>(blocks + 1), Buffer<std::uint32_t>(items)};
  chunk_positions(std::span(histogram), stride, chunks, std::span(partition.start));
  parallel_chunks(items, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* next = histogram.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t cell = cell_of(i);
      const std::size_t at = next[cell >> bits]++;
      partition.local[at] = static_cast<std::uint32_t>(cell & (block - 1));
    }
  });
  return partition;
}

// Each block of the partition counted by one worker: a dense table when the block is
// well filled, else its few items sorted. The partition is let go once counted.
inline std::vector<CellSums> count_blocks(Partition partition, unsigned bits, std::uint64_t cells, unsigned threads) {
  const std::uint64_t block = 1ULL << bits;
  const std::size_t blocks = partition.start.size() - 1;
  const auto& local = partition.local;
  std::vector<CellSums> per_block(blocks);
  std::vector<BlockTable> tables(threads);
  parallel_tasks(blocks, threads, [&](std::size_t worker, std::size_t b) {
    const std::size_t begin = partition.start[b], end = partition.start[b + 1];
    if (begin == end) return;
    const std::uint64_t first = static_cast<std::uint64_t>(b) << bits;
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(block, cells - first));
    CellSums& sums = per_block[b];
    if ((end - begin) * 16 >= used) {
      auto& table = tables[worker];
      table.make(static_cast<std::size_t>(block));
      for (std::size_t k = begin; k < end; ++k) table.add(local[k], 1);
      drain(table, used, first, sums);
      return;
    }
    std::vector<std::uint32_t> few(local.begin() + static_cast<std::ptrdiff_t>(begin),
                                   local.begin() + static_cast<std::ptrdiff_t>(end));
    std::sort(few.begin(), few.end());
    for (std::size_t k = 0; k < few.size(); ++k) {
      if (k > 0 && few[k] == few[k - 1]) {
        ++sums.sum.back();
        continue;
      }
      sums.cell.push_back(first + few[k]);
      sums.sum.push_back(1);
    }
  });
  return per_block;
}

}  // namespace detail

// Counts the items i in [0, items) per cell cell_of(i) (each below `cells`): the
// cells that hold an item, ascending, in segments one after another. `threads` 0
// means the machine's cores.
template <class CellOf>
std::vector<CellSums> count_by_cell(std::size_t items, std::uint64_t cells, CellOf&& cell_of, unsigned threads = 0) {
  threads = worker_threads(threads, items, detail::items_per_thread);
  const unsigned bits = detail::block_bits(cells, threads);
  const std::uint64_t block = 1ULL << bits;
  const std::size_t blocks = static_cast<std::size_t>((cells + block - 1) >> bits);
  if (blocks <= 1) {
    std::vector<CellSums> one;
    one.push_back(detail::count_in_one_block(items, cells, cell_of, threads));
    return one;
  }
  return detail::count_blocks(detail::partition_by_block(items, blocks, bits, cell_of, threads), bits, cells, threads);
}

// Cells given in segments one after another (ascending), read as one sequence.
class SegmentedCells {
 public:
  explicit SegmentedCells(std::span<const CellSums> segments) : segments_(segments), start_(segments.size() + 1, 0) {
    for (std::size_t s = 0; s < segments.size(); ++s) start_[s + 1] = start_[s] + segments[s].cell.size();
  }

  std::size_t size() const { return start_.back(); }
  // visit(cell, sum) for the cells [begin, end), in order.
  template <class Visit>
  void for_each(std::size_t begin, std::size_t end, Visit&& visit) const {
    if (begin >= end) return;
    for (std::size_t s = segment_of(begin), j = begin; j < end; ++s) {
      const CellSums& segment = segments_[s];
      for (const std::size_t stop = std::min(end, start_[s + 1]); j < stop; ++j)
        visit(segment.cell[j - start_[s]], segment.sum[j - start_[s]]);
    }
  }

 private:
  std::size_t segment_of(std::size_t j) const {
    return static_cast<std::size_t>(std::upper_bound(start_.begin(), start_.end(), j) - start_.begin()) - 1;
  }

  std::span<const CellSums> segments_;
  std::vector<std::size_t> start_;
};

}  // namespace vesmira::core
