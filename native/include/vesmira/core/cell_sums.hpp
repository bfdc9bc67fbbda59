#pragma once
// Sums of weights per cell of a large, sparsely used range of cells, in parallel at
// every size: the items are partitioned by block of consecutive cells, and each
// block is summed by one worker in a table that fits its cache (or by sorting, when
// the block holds few items).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesmira/core/buffer.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {

// The cells that received a weight, ascending, with their sums.
struct CellSums {
  Buffer<std::uint64_t> cell;
  Buffer<std::int64_t> sum;
};

// The weight of every item when items are counted.
struct UnitWeight {
  std::int64_t operator()(std::size_t) const { return 1; }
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
};

// Appends the counters of `table` that received a weight (cells first + k), in cell
// order, to `out`, clearing them.
inline void drain(BlockTable& table, std::size_t used, std::uint64_t first, CellSums& out) {
  const std::size_t words = (used + 63) / 64;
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

// A range of cells that fits one block: each thread sums its items into a table of
// its own, and the tables are added up.
template <class CellOf, class WeightOf>
CellSums sum_in_one_block(std::size_t items, std::uint64_t cells, CellOf& cell_of, WeightOf& weight_of,
                          unsigned threads) {
  CellSums out;
  std::vector<std::vector<std::int64_t>> tables(threads);
  parallel_chunks(items, threads, [&](std::size_t t, std::size_t begin, std::size_t end) {
    auto& table = tables[t];
    table.assign(static_cast<std::size_t>(cells), 0);
    for (std::size_t i = begin; i < end; ++i) table[cell_of(i)] += weight_of(i);
  });
  for (std::size_t t = 1; t < tables.size(); ++t)
    for (std::size_t k = 0; k < tables[t].size(); ++k) tables[0][k] += tables[t][k];
  if (!tables[0].empty()) drain(tables[0], static_cast<std::size_t>(cells), 0, out);
  return out;
}

// The items partitioned by block of 2^bits cells: the items of block b at
// [start[b], start[b + 1]), each with its cell within the block (and its weight,
// unless items are counted).
struct Partition {
  std::vector<std::size_t> start;
  Buffer<std::uint32_t> local;
  Buffer<std::int64_t> weight;
};

template <bool counted, class CellOf, class WeightOf>
Partition partition_by_block(std::size_t items, std::size_t blocks, unsigned bits, CellOf& cell_of,
                             WeightOf& weight_of, unsigned chunks) {
  const std::uint64_t block = 1ULL << bits;
  // Each chunk of items writes at its own positions.
  const std::size_t stride = padded_count(blocks);
  std::vector<std::size_t> histogram(static_cast<std::size_t>(chunks) * stride, 0);
  parallel_chunks(items, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* counts = histogram.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i) ++counts[cell_of(i) >> bits];
  });
  Partition partition{std::vector<std::size_t>(blocks + 1), Buffer<std::uint32_t>(items),
                      Buffer<std::int64_t>(counted ? 0 : items)};  // counted items weigh 1
  chunk_positions(std::span(histogram), stride, chunks, std::span(partition.start));
  parallel_chunks(items, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* next = histogram.data() + c * stride;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t cell = cell_of(i);
      const std::size_t at = next[cell >> bits]++;
      partition.local[at] = static_cast<std::uint32_t>(cell & (block - 1));
      if constexpr (!counted) partition.weight[at] = weight_of(i);
    }
  });
  return partition;
}

// Each block of the partition summed by one worker: a dense table when the block is
// well filled, else its few items sorted. The partition is let go once summed.
template <bool counted>
std::vector<CellSums> sum_blocks(Partition partition, unsigned bits, std::uint64_t cells, unsigned threads) {
  const std::uint64_t block = 1ULL << bits;
  const std::size_t blocks = partition.start.size() - 1;
  const auto& local = partition.local;
  const auto& weight = partition.weight;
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
      if (table.sum.empty()) {
        table.sum.assign(static_cast<std::size_t>(block), 0);
        table.touched.assign(static_cast<std::size_t>(block / 64), 0);
      }
      for (std::size_t k = begin; k < end; ++k) {
        table.sum[local[k]] += counted ? 1 : weight[k];
        table.touched[local[k] >> 6] |= 1ULL << (local[k] & 63);
      }
      drain(table, used, first, sums);
      return;
    }
    std::vector<std::pair<std::uint32_t, std::int64_t>> few;
    few.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) few.emplace_back(local[k], counted ? 1 : weight[k]);
    std::sort(few.begin(), few.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = 0; k < few.size(); ++k) {
      if (k > 0 && few[k].first == few[k - 1].first) {
        sums.sum.back() += few[k].second;
        continue;
      }
      sums.cell.push_back(first + few[k].first);
      sums.sum.push_back(few[k].second);
    }
  });
  return per_block;
}

// The sums of every block, one block after another.
inline CellSums concatenated(std::vector<CellSums>& per_block, unsigned threads) {
  const std::size_t blocks = per_block.size();
  std::vector<std::size_t> offset(blocks + 1, 0);
  for (std::size_t b = 0; b < blocks; ++b) offset[b + 1] = offset[b] + per_block[b].cell.size();
  CellSums out;
  out.cell.resize(offset[blocks]);
  out.sum.resize(offset[blocks]);
  parallel_tasks(blocks, threads, [&](std::size_t, std::size_t b) {
    std::copy(per_block[b].cell.begin(), per_block[b].cell.end(), out.cell.begin() + offset[b]);
    std::copy(per_block[b].sum.begin(), per_block[b].sum.end(), out.sum.begin() + offset[b]);
    per_block[b] = {};
  });
  return out;
}

}  // namespace detail

// Sums weight_of(i) over the items i in [0, items) per cell cell_of(i) (each below
// `cells`); weights are positive, so a cell is listed exactly when an item falls in
// it. `threads` 0 means the machine's cores.
template <class CellOf, class WeightOf>
CellSums sum_by_cell(std::size_t items, std::uint64_t cells, CellOf&& cell_of, WeightOf&& weight_of,
                     unsigned threads = 0) {
  constexpr bool counted = std::is_same_v<std::decay_t<WeightOf>, UnitWeight>;
  threads = worker_threads(threads, items, detail::items_per_thread);
  const unsigned bits = detail::block_bits(cells, threads);
  const std::uint64_t block = 1ULL << bits;
  const std::size_t blocks = static_cast<std::size_t>((cells + block - 1) >> bits);
  if (blocks <= 1) return detail::sum_in_one_block(items, cells, cell_of, weight_of, threads);
  std::vector<CellSums> per_block = detail::sum_blocks<counted>(
      detail::partition_by_block<counted>(items, blocks, bits, cell_of, weight_of, threads), bits, cells, threads);
  return detail::concatenated(per_block, threads);
}

}  // namespace vesmira::core
