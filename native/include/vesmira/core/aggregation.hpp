#pragma once
// Counting bookings per node of a hierarchy and per time period.
//
// Each booking names one value per level (an integer code per level) and one
// instant. A node of level l is the path of values down to l; the top node (level
// 0) holds every booking. Nodes are numbered level by level, top first, and within
// a level in path order, a path being compared value by value through the value
// ranks (so the children of one node stand together, in the order of their ranks).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "vesmira/core/buffer.hpp"
#include "vesmira/core/calendar.hpp"

namespace vesmira::core {

// The codes of one level: one per path, each in [0, cardinality).
struct LevelCodes {
  std::span<const std::int32_t> codes;
  // rank[code]: the position of the code's value in the order of the level's values.
  std::span<const std::int32_t> rank;
};

// Bookings come grouped by path, a path holding one value per level: the levels'
// codes are given per path and each booking names its path. Bookings of different
// paths may still hold the same values (they then count in the same nodes).
struct AggregationInput {
  std::vector<LevelCodes> levels;            // top level below the top node first
  std::span<const std::int64_t> timestamps;  // one instant per booking, ns since the epoch
  Granularity granularity = Granularity::day;
  unsigned threads = 0;                      // 0: the machine's cores
  // Per booking, the index of its path among the levels' codes; empty when the
  // codes are given per booking (each booking its own path).
  std::span<const std::int32_t> path = {};
};

// The nodes of one level, in node order.
struct LevelNodes {
  std::vector<std::int32_t> parent;  // node index within the level above (-1 for the top node)
  std::vector<std::int32_t> code;    // the value's code at this level (-1 for the top node)
};

struct Aggregation {
  std::vector<LevelNodes> levels;  // levels[0] is the top node alone
  // Node index of the first node of each level in the overall numbering.
  std::vector<std::int32_t> offsets;
  std::int32_t node_count = 0;
  // Observed cells, ordered by (node, period): every node and period with at least
  // one booking, and its count.
  Buffer<std::int32_t> node;
  Buffer<std::int64_t> period;  // period label, ns since the epoch
  Buffer<std::int64_t> count;
};

// A booking without an instant: the minimum int64, NaT.
class MissingInstant : public std::invalid_argument {
 public:
  MissingInstant() : std::invalid_argument("missing instant (NaT) among the timestamps") {}
};

// Throws std::invalid_argument for codes or paths out of range or spans of unequal
// length, MissingInstant (an invalid_argument too) for a missing instant;
// PeriodOutOfRange for a booking whose period has a label int64 nanoseconds can't hold.
Aggregation aggregate_hierarchy(const AggregationInput& input);

// For each bottom node (in node order), the index within `level` of its ancestor there.
std::vector<std::int32_t> bottom_ancestors(const Aggregation& result, std::size_t level);

}  // namespace vesmira::core
