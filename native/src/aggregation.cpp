// The counts of bookings per node and period (aggregation.hpp): the periods spanned, node
// numbering level by level over the bookings' paths, cell sums.
#include "vesmira/core/aggregation.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "vesmira/core/cell_sums.hpp"
#include "vesmira/core/numbering.hpp"
#include "vesmira/core/parallel.hpp"

namespace vesmira::core {
namespace {

// Node-key spaces up to this size are numbered through a bit per key (32 MiB of
// bits at most), larger ones through a hash table of the keys present.
constexpr std::uint64_t direct_node_keys = 1ULL << 28;
// Consecutive levels are numbered together (in one pass over the paths) while
// their keys number at most this many (2 MiB of bits, kept in the caches).
constexpr std::uint64_t grouped_node_keys = 1ULL << 24;
constexpr std::size_t rows_per_thread = 200'000;

// The bits set in a word, inline also where the target has no instruction for it
// (std::popcount there is a library call per word).
int bits_set(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// The codes ordered by rank: code_of_rank[rank[c]] == c. Rejects a rank that is not a permutation.
std::vector<std::int32_t> invert_rank(std::span<const std::int32_t> rank, std::size_t level) {
  const auto k = static_cast<std::int64_t>(rank.size());
  std::vector<std::int32_t> code_of_rank(rank.size(), -1);
  for (std::int64_t c = 0; c < k; ++c) {
    const std::int32_t r = rank[c];
    if (r < 0 || r >= k || code_of_rank[r] != -1)
      throw std::invalid_argument("level " + std::to_string(level + 1) +
                                  ": ranks are not a permutation of the codes");
    code_of_rank[r] = static_cast<std::int32_t>(c);
  }
  return code_of_rank;
}

// The periods the bookings span: the ordinal of the first, and how many there are
// from the first to the last (a booking's slot is its ordinal minus the first).
struct Periods {
  std::int64_t first = 0;
  std::uint64_t count = 0;
};

Periods period_range(std::span<const std::int64_t> timestamps, Granularity granularity, unsigned threads) {
  const std::size_t n = timestamps.size();
  Periods periods;
  if (n == 0) return periods;
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  std::mutex guard;
  std::atomic<bool> missing{false};
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t t = timestamps[i];
      if (t == missing_instant) {
        missing.store(true, std::memory_order_relaxed);
        break;
      }
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    std::lock_guard lock(guard);
    earliest = std::min(earliest, lo);
    latest = std::max(latest, hi);
  });
  if (missing) throw MissingInstant();
  // Ordinals and labels grow with the instant: the periods of the earliest and the
  // latest bookings bound every label, so only theirs can lie out of range.
  period_label(earliest, granularity);
  period_label(latest, granularity);
  periods.first = period_ordinal(earliest, granularity);
  periods.count = static_cast<std::uint64_t>(period_ordinal(latest, granularity) - periods.first) + 1;
  if (periods.count > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("too many periods between the first and the last booking");
  return periods;
}

// The keys of the paths at a group of consecutive levels, the first of them level
// first + 1: a path's key is its node of the level above the group followed by
// the ranks of its values, as the digits of a mixed radix, so keys are in path order.
// A code out of range is noted (its key reads as 0) and refused by check().
class GroupKeys {
 public:
  GroupKeys(std::span<const LevelCodes> group, std::size_t first, std::uint64_t parents,
            const Buffer<std::int32_t>& node_of_path)
      : group_(group), first_(first), node_of_path_(node_of_path), space_(parents) {
    for (std::size_t j = 0; j < group.size(); ++j) {
      code_of_rank_.push_back(invert_rank(group[j].rank, first + j));
      radix_.push_back(group[j].rank.size());
      space_ *= radix_.back();
    }
    // below_[j]: the product of the radices of the levels under j in the group, so
    // that key / below_[j] is the key's prefix down to level j.
    below_.assign(group.size(), 1);
    for (std::size_t j = group.size() - 1; j-- > 0;) below_[j] = below_[j + 1] * radix_[j + 1];
  }

  std::size_t levels() const { return group_.size(); }
  std::uint64_t space() const { return space_; }

  std::uint64_t operator()(std::size_t i) const {
    std::uint64_t key = static_cast<std::uint64_t>(node_of_path_[i]);
    for (std::size_t j = 0; j < group_.size(); ++j) {
      const std::int32_t c = group_[j].codes[i];
      if (c < 0 || static_cast<std::uint64_t>(c) >= radix_[j]) {
        bad_code_.store(true, std::memory_order_relaxed);
        return 0;
      }
      key = key * radix_[j] + static_cast<std::uint64_t>(group_[j].rank[c]);
    }
    return key;
  }

  // Names the first level of the group that holds a code out of range.
  void check() const {
    if (!bad_code_) return;
    for (std::size_t j = 0; j < group_.size(); ++j)
      for (const std::int32_t c : group_[j].codes)
        if (c < 0 || static_cast<std::uint64_t>(c) >= radix_[j])
          throw std::invalid_argument("level " + std::to_string(first_ + j + 1) + ": code out of range");
  }

  // The nodes of each level of the group, from the keys present given in ascending
  // order: the nodes of a level are the keys' distinct prefixes down to it.
  class Nodes {
   public:
    explicit Nodes(const GroupKeys& keys)
        : keys_(keys), levels_(keys.levels()), last_(keys.levels(), std::numeric_limits<std::uint64_t>::max()) {}

    void add(std::uint64_t key) {
      for (std::size_t j = 0; j < levels_.size(); ++j) {
        const std::uint64_t prefix = key / keys_.below_[j];
        if (prefix == last_[j]) continue;
        last_[j] = prefix;
        levels_[j].parent.push_back(
            static_cast<std::int32_t>(j == 0 ? prefix / keys_.radix_[0] : levels_[j - 1].parent.size() - 1));
        levels_[j].code.push_back(keys_.code_of_rank_[j][prefix % keys_.radix_[j]]);
      }
    }

    std::vector<LevelNodes> take() { return std::move(levels_); }

   private:
    const GroupKeys& keys_;
    std::vector<LevelNodes> levels_;
    std::vector<std::uint64_t> last_;
  };

 private:
  std::span<const LevelCodes> group_;
  std::size_t first_;
  const Buffer<std::int32_t>& node_of_path_;
  std::vector<std::vector<std::int32_t>> code_of_rank_;
  std::vector<std::uint64_t> radix_, below_;
  std::uint64_t space_;
  mutable std::atomic<bool> bad_code_{false};
};

// Numbering over a small key space: a bit per key, and per word of bits the number
// of keys present before it, so a key's node is the count of keys present below it.
std::vector<LevelNodes> number_dense_keys(const GroupKeys& key_of, Buffer<std::int32_t>& node_of_path,
                                          unsigned threads) {
  const std::size_t n = node_of_path.size();
  const std::size_t words = static_cast<std::size_t>(key_of.space() / 64 + 1);
  Buffer<std::uint64_t> present(words);
  parallel_for(words, threads, [&](std::size_t begin, std::size_t end) {
    std::fill(present.begin() + begin, present.begin() + end, 0);
  });
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t key = key_of(i), bit = 1ULL << (key & 63);
      // Read before writing: the words of common keys stay shared between the cores.
      std::atomic_ref<std::uint64_t> word(present[key >> 6]);
      if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    }
  });
  key_of.check();
  GroupKeys::Nodes nodes(key_of);
  Buffer<std::int32_t> before(words);
  std::int32_t count = 0;
  for (std::size_t w = 0; w < words; ++w) {
    before[w] = count;
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      nodes.add(static_cast<std::uint64_t>(w) * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
      ++count;
    }
  }
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t key = key_of(i);
      const std::uint64_t below = present[key >> 6] & ((1ULL << (key & 63)) - 1);
      node_of_path[i] = before[key >> 6] + bits_set(below);
    }
  });
  return nodes.take();
}

// Numbering over a sparse key space: the keys present, gathered per chunk of
// paths, sorted and numbered through a hash table.
std::vector<LevelNodes> number_sparse_keys(const GroupKeys& key_of, Buffer<std::int32_t>& node_of_path,
                                           unsigned threads) {
  const std::size_t n = node_of_path.size();
  std::vector<std::vector<std::uint64_t>> found(threads);
  parallel_chunks(n, threads, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    KeyNumbering seen;
    std::optional<std::uint64_t> last;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t key = key_of(i);
      if (key == last) continue;
      last = key;
      bool added = false;
      seen.number(key, added);
      if (added) found[chunk].push_back(key);
    }
  });
  key_of.check();
  std::vector<std::uint64_t> keys;
  for (auto& chunk : found) keys.insert(keys.end(), chunk.begin(), chunk.end());
  found = {};
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  GroupKeys::Nodes nodes(key_of);
  KeyNumbering id(keys.size());  // numbers in key order
  for (const std::uint64_t key : keys) {
    bool added = false;
    id.number(key, added);
    nodes.add(key);
  }
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) node_of_path[i] = id.find(key_of(i));
  });
  return nodes.take();
}

// Numbers the nodes of consecutive levels `group`, the first of them level
// first + 1: node_of_path holds each path's node of the level above the group on
// entry and of the group's last level on return. The keys present (GroupKeys) are
// numbered in key order, and the nodes of each level of the group are their
// distinct prefixes.
std::vector<LevelNodes> number_levels(std::span<const LevelCodes> group, std::size_t first, std::uint64_t parents,
                                      Buffer<std::int32_t>& node_of_path, unsigned threads) {
  const GroupKeys key_of(group, first, parents, node_of_path);
  if (key_of.space() <= direct_node_keys) return number_dense_keys(key_of, node_of_path, threads);
  return number_sparse_keys(key_of, node_of_path, threads);
}

// Each booking's path: the given ones, checked against the number of paths, or when
// none are given the booking's own index (with no levels, the one empty path).
std::span<const std::int32_t> booking_paths(const AggregationInput& input, std::size_t paths,
                                            Buffer<std::int32_t>& own, unsigned threads) {
  const std::size_t n = input.timestamps.size();
  const bool levels = !input.levels.empty();
  if (input.path.empty()) {
    if (levels && paths != n) throw std::invalid_argument("level 1: codes and timestamps differ in length");
    own.resize(n);
    parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) own[i] = levels ? static_cast<std::int32_t>(i) : 0;
    });
    return own;
  }
  if (input.path.size() != n) throw std::invalid_argument("paths and timestamps differ in length");
  std::atomic<bool> outside{false};
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (input.path[i] < 0 || static_cast<std::size_t>(input.path[i]) >= paths) {
        outside.store(true, std::memory_order_relaxed);
        break;
      }
  });
  if (outside) throw std::invalid_argument("path out of range");
  return input.path;
}

// The cells of the level above from the cells of a level (ascending, cell = node * P
// + slot): a cell's parent cell is its node's parent at the same slot. Nodes are
// numbered in path order, so parents grow with the nodes and the cells of one parent's
// children form a run: each run is summed by one worker in a row of P counters, into
// the parent's own segment.
std::vector<CellSums> parent_cells(const SegmentedCells& child, std::span<const std::int32_t> parent_of,
                                   std::size_t parents, std::uint64_t P, unsigned threads) {
  const std::vector<std::size_t> run = run_starts_by_chunk(
      child.size(), parents,
      [&](std::size_t first, std::size_t end, auto&& visit) {
        child.for_each(first, end, [&](std::uint64_t cell, std::int64_t) { visit(parent_of[cell / P]); });
      },
      threads);
  std::vector<CellSums> per_parent(parents);
  std::vector<detail::BlockTable> tables(threads);
  parallel_tasks(parents, threads, [&](std::size_t worker, std::size_t p) {
    if (run[p] == run[p + 1]) return;
    auto& table = tables[worker];
    table.make(static_cast<std::size_t>(P));
    child.for_each(run[p], run[p + 1],
                   [&](std::uint64_t cell, std::int64_t sum) { table.add(static_cast<std::size_t>(cell % P), sum); });
    detail::drain(table, static_cast<std::size_t>(P), static_cast<std::uint64_t>(p) * P, per_parent[p]);
  });
  return per_parent;
}

}  // namespace

Aggregation aggregate_hierarchy(const AggregationInput& input) {
  const std::size_t n = input.timestamps.size();
  const std::size_t depth = input.levels.size();
  const std::size_t paths = depth ? input.levels[0].codes.size() : 1;
  for (std::size_t l = 0; l < depth; ++l)
    if (input.levels[l].codes.size() != paths)
      throw std::invalid_argument("level " + std::to_string(l + 1) + ": one code per path expected");
  const unsigned threads = worker_threads(input.threads, n, rows_per_thread);
  Buffer<std::int32_t> own_paths;
  const std::span<const std::int32_t> path_of_row = booking_paths(input, paths, own_paths, threads);
  const Periods periods = period_range(input.timestamps, input.granularity, threads);

  // The nodes numbered over the paths, levels numbered together while their keys stay few.
  Aggregation result;
  result.levels.push_back(LevelNodes{{-1}, {-1}});
  const unsigned path_threads = worker_threads(input.threads, paths, rows_per_thread);
  Buffer<std::int32_t> node_of_path(paths);
  parallel_for(paths, path_threads, [&](std::size_t begin, std::size_t end) {
    std::fill(node_of_path.begin() + begin, node_of_path.begin() + end, 0);
  });
  const std::span<const LevelCodes> levels(input.levels);
  for (std::size_t l = 0; l < depth;) {
    const std::uint64_t parents = result.levels.back().parent.size();
    std::uint64_t space = parents * levels[l].rank.size();
    std::size_t end = l + 1;
    for (; end < depth && space <= grouped_node_keys && space * levels[end].rank.size() <= grouped_node_keys; ++end)
      space *= levels[end].rank.size();
    for (auto& nodes : number_levels(levels.subspan(l, end - l), l, parents, node_of_path, path_threads))
      result.levels.push_back(std::move(nodes));
    l = end;
  }
  std::int32_t offset = 0;
  for (const auto& level : result.levels) {
    result.offsets.push_back(offset);
    offset += static_cast<std::int32_t>(level.parent.size());
  }
  result.node_count = offset;
  if (n == 0) return result;

  // Counts per (node, period) cell, cell = node * periods + slot: the bottom level
  // from the bookings, each level above from the cells of the level below; each
  // level's cells in segments one after another.
  const std::uint64_t P = periods.count;
  std::vector<std::vector<CellSums>> cells(depth + 1);
  cells[depth] = with_ordinal(input.granularity, [&](auto ordinal) {
    return count_by_cell(
        n, static_cast<std::uint64_t>(result.levels[depth].parent.size()) * P,
        [&](std::size_t i) {
          const auto slot = static_cast<std::uint64_t>(ordinal(input.timestamps[i]) - periods.first);
          return static_cast<std::uint64_t>(node_of_path[static_cast<std::size_t>(path_of_row[i])]) * P + slot;
        },
        threads);
  });
  node_of_path = {};
  own_paths = {};
  for (std::size_t l = depth; l > 0; --l)
    cells[l - 1] = parent_cells(SegmentedCells(cells[l]), result.levels[l].parent, result.levels[l - 1].parent.size(),
                                P, threads);

  // The cells written out level by level, in pieces over every core.
  std::vector<std::int64_t> label(P);
  for (std::uint64_t t = 0; t < P; ++t) label[t] = ordinal_label(periods.first + static_cast<std::int64_t>(t), input.granularity);
  struct Piece {
    const CellSums* segment;
    std::size_t begin, end, at;
    std::int32_t offset;
  };
  constexpr std::size_t cells_per_piece = 1 << 16;
  std::vector<Piece> pieces;
  std::size_t written = 0;
  for (std::size_t l = 0; l <= depth; ++l)
    for (const CellSums& segment : cells[l])
      for (std::size_t begin = 0; begin < segment.cell.size(); begin += cells_per_piece) {
        const std::size_t end = std::min(segment.cell.size(), begin + cells_per_piece);
        pieces.push_back({&segment, begin, end, written, result.offsets[l]});
        written += end - begin;
      }
  result.node.resize(written);
  result.period.resize(written);
  result.count.resize(written);
  parallel_tasks(pieces.size(), threads, [&](std::size_t, std::size_t k) {
    const Piece& piece = pieces[k];
    for (std::size_t j = piece.begin, at = piece.at; j < piece.end; ++j, ++at) {
      const std::uint64_t cell = piece.segment->cell[j];
      result.node[at] = piece.offset + static_cast<std::int32_t>(cell / P);
      result.period[at] = label[cell % P];
      result.count[at] = piece.segment->sum[j];
    }
  });
  return result;
}

std::vector<std::int32_t> bottom_ancestors(const Aggregation& result, std::size_t level) {
  const std::size_t bottom = result.levels.size() - 1;
  if (level > bottom) throw std::invalid_argument("level beyond the bottom of the hierarchy");
  std::vector<std::int32_t> ancestor(result.levels[bottom].parent.size());
  for (std::size_t b = 0; b < ancestor.size(); ++b) {
    std::int32_t node = static_cast<std::int32_t>(b);
    for (std::size_t l = bottom; l > level; --l) node = result.levels[l].parent[node];
    ancestor[b] = node;
  }
  return ancestor;
}

}  // namespace vesmira::core
