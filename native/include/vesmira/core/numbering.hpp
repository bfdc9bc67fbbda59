#pragma once
// Numbering distinct keys by first appearance: an open-addressing table from keys to
// their numbers, and the numbering of many items in parallel (each chunk of items
// numbered on its own thread, the chunks' tables merged in item order).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesmira/core/parallel.hpp"

namespace vesmira::core {

// splitmix64's finaliser: a well-spread hash of a 64-bit key.
struct MixHash {
  std::size_t operator()(std::uint64_t key) const {
    std::uint64_t x = key + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
};

// Each distinct key numbered 0, 1, 2, ... in the order it is first given. The table
// is kept small for the caches: a slot holds an integer key itself with its number,
// another key's number with 32 bits of its hash (the key is read only when those
// match); the table is at most three quarters full.
template <class Key, class Hash>
class Numbering {
 public:
  explicit Numbering(std::size_t expected = 0) {
    std::size_t capacity = 1024;
    while (3 * capacity < 4 * expected) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  // The number of `key`, whose hash is `hash`; `added` tells whether it is new.
  std::int32_t number(const Key& key, std::size_t hash, bool& added) {
    std::size_t i = hash & mask_;
    for (; slots_[i].number != -1; i = (i + 1) & mask_) {
      if (holds(slots_[i], key, hash)) {
        added = false;
        return slots_[i].number;
      }
    }
    const auto n = static_cast<std::int32_t>(keys_.size());
    if constexpr (integral) {
      slots_[i].key = key;
    } else {
      slots_[i].tag = tag_of(hash);
    }
    slots_[i].number = n;
    keys_.push_back(key);
    hashes_.push_back(hash);
    added = true;
    if (4 * keys_.size() > 3 * slots_.size()) grow();
    return n;
  }
  std::int32_t number(const Key& key, bool& added) { return number(key, Hash{}(key), added); }

  // The number of `key`, -1 when it was never given.
  std::int32_t find(const Key& key) const {
    const std::size_t hash = Hash{}(key);
    for (std::size_t i = hash & mask_; slots_[i].number != -1; i = (i + 1) & mask_)
      if (holds(slots_[i], key, hash)) return slots_[i].number;
    return -1;
  }

  std::size_t size() const { return keys_.size(); }
  const std::vector<Key>& keys() const { return keys_; }
  const std::vector<std::size_t>& hashes() const { return hashes_; }
  // The keys in number order, taken out of the table (which is then left empty).
  std::vector<Key> take_keys() {
    std::vector<Key> keys = std::move(keys_);
    *this = Numbering();
    return keys;
  }

 private:
  static constexpr bool integral = std::is_integral_v<Key>;
  struct KeySlot {
    Key key{};
    std::int32_t number = -1;  // -1: an empty slot
  };
  struct TagSlot {
    std::uint32_t tag = 0;
    std::int32_t number = -1;
  };
  using Slot = std::conditional_t<integral, KeySlot, TagSlot>;

  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

  bool holds(const Slot& slot, const Key& key, std::size_t hash) const {
    if constexpr (integral) {
      return slot.key == key;
    } else {
      return slot.tag == tag_of(hash) && keys_[static_cast<std::size_t>(slot.number)] == key;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == -1) continue;
      std::size_t i = hashes_[static_cast<std::size_t>(slot.number)] & mask_;
      while (slots_[i].number != -1) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Key> keys_;
  std::vector<std::size_t> hashes_;
};

using KeyNumbering = Numbering<std::uint64_t, MixHash>;
using TextNumbering = Numbering<std::string_view, std::hash<std::string_view>>;

// The distinct keys of numbered items, in the order of their first appearance.
template <class Key>
struct Distinct {
  std::vector<Key> keys;           // per number: its key
  std::vector<std::size_t> first;  // per number: the first item holding that key
};

// Items numbered by the first appearance of their keys.
template <class Key>
struct FirstAppearance : Distinct<Key> {
  std::vector<std::int32_t> codes;  // per item: the number of its key, -1 when it has none
};

namespace detail {
inline constexpr std::size_t items_per_numbering_thread = 100'000;
}

// Numbers the items [0, n) by their keys into codes[0, n) (the number of each item's
// key, -1 for an item without one), key_of(i) giving a std::optional<Key> (nothing
// for an item without a key). Numbers follow the first appearance of each key. The
// items are cut into one chunk per thread, and each chunk's codes are first written
// by its thread; when a chunk holds more than `limit` distinct keys the numbering
// stops and gives nothing (the codes are then left half written). `threads` 0 means
// the machine's cores.
template <class Key, class Hash, class KeyOf>
std::optional<Distinct<Key>> number_into(std::size_t n, KeyOf&& key_of, std::span<std::int32_t> codes,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                         unsigned threads = 0) {
  if (codes.size() != n) throw std::invalid_argument("number_into: one code per item expected");
  Distinct<Key> out;
  threads = worker_threads(threads, n, detail::items_per_numbering_thread);
  struct alignas(64) Chunk {  // a cache line of its own: each is written by one thread
    Numbering<Key, Hash> keys;
    std::vector<std::size_t> first;
    std::vector<std::int32_t> global;
  };
  std::vector<Chunk> chunks(threads);
  std::atomic<bool> too_many{false};
  parallel_chunks(n, threads, [&](std::size_t c, std::size_t begin, std::size_t end) {
    Chunk& chunk = chunks[c];
    std::optional<Key> last;  // runs of one key are common: it is looked up once
    std::int32_t last_code = -1;
    for (std::size_t i = begin; i < end; ++i) {
      const std::optional<Key> key = key_of(i);
      if (!key) {
        codes[i] = -1;
        continue;
      }
      if (last && *last == *key) {
        codes[i] = last_code;
        continue;
      }
      bool added = false;
      last_code = codes[i] = chunk.keys.number(*key, added);
      last = key;
      if (!added) continue;
      chunk.first.push_back(i);
      if (chunk.first.size() > limit || (chunk.first.size() % 1024 == 0 && too_many.load(std::memory_order_relaxed))) {
        too_many.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (too_many) return std::nullopt;
  // The chunks' keys merged on every core: the keys are parted by their hashes, and
  // each part merged by one worker going through the chunks in item order, so that a
  // key is first met at its first item. The keys are then numbered in the order of
  // their first items.
  struct alignas(64) Part {
    Numbering<Key, Hash> keys;
    std::vector<std::size_t> first;
    std::vector<std::int32_t> number;
  };
  std::vector<Part> parts(threads);
  const auto part_of = [&](std::size_t hash) { return static_cast<std::size_t>((hash >> 40) % threads); };
  std::size_t largest = 0;  // a part gets about its share of the largest chunk's keys: its table is sized for them
  for (Chunk& chunk : chunks) {
    chunk.global.resize(chunk.keys.size());
    largest = std::max(largest, chunk.keys.size());
  }
  parallel_tasks(parts.size(), threads, [&](std::size_t, std::size_t p) {
    Part& part = parts[p];
    part.keys = Numbering<Key, Hash>(largest / threads + largest / (4 * threads));
    for (Chunk& chunk : chunks) {
      const auto& hashes = chunk.keys.hashes();
      for (std::size_t k = 0; k < hashes.size(); ++k) {
        if (part_of(hashes[k]) != p) continue;
        bool added = false;
        chunk.global[k] = part.keys.number(chunk.keys.keys()[k], hashes[k], added);  // its place in the part
        if (added) part.first.push_back(chunk.first[k]);
      }
    }
    part.number.resize(part.first.size());
  });
  struct Found {
    std::size_t first, part, place;
  };
  std::vector<Found> found;
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (std::size_t k = 0; k < parts[p].first.size(); ++k) found.push_back({parts[p].first[k], p, k});
  std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.first < y.first; });
  for (const Found& key : found) {
    parts[key.part].number[key.place] = static_cast<std::int32_t>(out.keys.size());
    out.keys.push_back(parts[key.part].keys.keys()[key.place]);
    out.first.push_back(key.first);
  }
  parallel_tasks(chunks.size(), threads, [&](std::size_t, std::size_t c) {
    Chunk& chunk = chunks[c];
    const auto& hashes = chunk.keys.hashes();
    for (std::size_t k = 0; k < chunk.global.size(); ++k)
      chunk.global[k] = parts[part_of(hashes[k])].number[static_cast<std::size_t>(chunk.global[k])];
    chunk.keys = Numbering<Key, Hash>();
  });
  parts = {};
  parallel_chunks(n, threads, [&](std::size_t c, std::size_t begin, std::size_t end) {
    const std::vector<std::int32_t>& global = chunks[c].global;
    for (std::size_t i = begin; i < end; ++i)
      if (codes[i] >= 0) codes[i] = global[static_cast<std::size_t>(codes[i])];
  });
  return out;
}

// The same, the codes in a vector of their own; nothing when a chunk holds more
// than `limit` distinct keys.
template <class Key, class Hash, class KeyOf>
std::optional<FirstAppearance<Key>> number_by_appearance(std::size_t n, KeyOf&& key_of, std::size_t limit,
                                                         unsigned threads = 0) {
  FirstAppearance<Key> out;
  out.codes.resize(n);
  auto distinct = number_into<Key, Hash>(n, std::forward<KeyOf>(key_of), std::span<std::int32_t>(out.codes), limit,
                                         threads);
  if (!distinct) return std::nullopt;
  static_cast<Distinct<Key>&>(out) = std::move(*distinct);
  return out;
}

template <class Key, class Hash, class KeyOf>
FirstAppearance<Key> number_by_appearance(std::size_t n, KeyOf&& key_of, unsigned threads = 0) {
  return *number_by_appearance<Key, Hash>(n, std::forward<KeyOf>(key_of), std::numeric_limits<std::size_t>::max(),
                                          threads);
}

// codes[i] = renumbered[codes[i]] for every code that is not negative, in parallel.
inline void renumber(std::span<std::int32_t> codes, const std::vector<std::int32_t>& renumbered,
                     unsigned threads = 0) {
  threads = worker_threads(threads, codes.size(), detail::items_per_numbering_thread);
  parallel_for(codes.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (codes[i] >= 0) codes[i] = renumbered[static_cast<std::size_t>(codes[i])];
  });
}

}  // namespace vesmira::core
