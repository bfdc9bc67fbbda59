#pragma once
// Numbering distinct keys by first appearance: an open-addressing table from keys to
// their numbers, and the numbering of many items in parallel (every thread placing
// the keys of its chunk of items in one shared table).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesmira/core/buffer.hpp"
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
// Rows whose keys are read ahead of the one looked up.
inline constexpr std::size_t rows_ahead = 32;
// Keys the shared table is first made for; it is made anew, eight times larger,
// whenever they are more.
inline constexpr std::size_t first_shared_keys = 1 << 16;
}  // namespace detail

// codes[i] = renumbered[codes[i]] for every code that is not negative, in parallel.
inline void renumber(std::span<std::int32_t> codes, const std::vector<std::int32_t>& renumbered,
                     unsigned threads = 0) {
  threads = worker_threads(threads, codes.size(), detail::items_per_numbering_thread);
  parallel_for(codes.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (codes[i] >= 0) codes[i] = renumbered[static_cast<std::size_t>(codes[i])];
  });
}

namespace detail {

// Keys numbered by every thread at once in one table of fixed size, in the order
// they are placed. A slot holds 32 bits of its key's hash and the place of its key
// (0: empty, 1: its key being written); a place holds the key and the first item
// found with it. Once more keys come than the table was made for, it is full and
// places no more.
template <class Key, class Hash>
class SharedNumbering {
 public:
  struct Entry {
    Key key;
    std::size_t first;
  };

  explicit SharedNumbering(std::size_t keys) : max_keys_(keys), entries_(std::allocator<Entry>().allocate(keys)) {
    static_assert(std::is_trivially_copyable_v<Key>);
    std::size_t capacity = 1024;
    while (3 * capacity < 4 * keys + 64) capacity *= 2;
    slots_.resize(capacity);
    std::fill(slots_.begin(), slots_.end(), empty);
    mask_ = capacity - 1;
  }
  SharedNumbering(const SharedNumbering&) = delete;
  SharedNumbering& operator=(const SharedNumbering&) = delete;
  ~SharedNumbering() { std::allocator<Entry>().deallocate(entries_, max_keys_); }

  // The place of `key`, whose hash is `hash`, given at `item`; -1 once the table is full.
  std::int64_t place(const Key& key, std::size_t hash, std::size_t item) {
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      std::atomic_ref<std::uint64_t> slot(slots_[i]);
      std::uint64_t held = slot.load(std::memory_order_acquire);
      if (held == empty && slot.compare_exchange_strong(held, busy, std::memory_order_acquire)) {
        const std::size_t k = count_.fetch_add(1, std::memory_order_relaxed);
        if (k >= max_keys_) {  // the slot stays busy: the table is given up
          full_.store(true, std::memory_order_relaxed);
          return -1;
        }
        std::construct_at(entries_ + k, Entry{key, item});
        slot.store(tag << 32 | (k + 2), std::memory_order_release);
        return static_cast<std::int64_t>(k);
      }
      while (held == busy) {
        if (full_.load(std::memory_order_relaxed)) return -1;
        held = slot.load(std::memory_order_acquire);
      }
      if (held >> 32 != tag) continue;
      Entry& entry = entries_[(held & 0xffffffffULL) - 2];
      if (!(entry.key == key)) continue;
      std::atomic_ref<std::size_t> first(entry.first);
      for (std::size_t seen = first.load(std::memory_order_relaxed);
           item < seen && !first.compare_exchange_weak(seen, item, std::memory_order_relaxed);) {
      }
      return static_cast<std::int64_t>((held & 0xffffffffULL) - 2);
    }
  }

  // Hints that `hash` is looked up soon: its slot is fetched into the cache, and once
  // that slot is there, the key it names.
  void prefetch_slot(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  void prefetch_key(std::size_t hash) {
    const std::uint64_t held = std::atomic_ref<std::uint64_t>(slots_[hash & mask_]).load(std::memory_order_relaxed);
    if (held <= busy || held >> 32 != tag_of(hash)) return;
    const auto* entry = reinterpret_cast<const char*>(entries_ + ((held & 0xffffffffULL) - 2));
    __builtin_prefetch(entry);
    __builtin_prefetch(entry + sizeof(Entry) - 1);  // its last byte, on the next cache line at times
  }

  bool full() const { return full_.load(std::memory_order_relaxed); }
  // The keys placed, once every thread is done.
  std::span<const Entry> entries() const { return {entries_, std::min(count_.load(), max_keys_)}; }

 private:
  static constexpr std::uint64_t empty = 0, busy = 1;
  static std::uint64_t tag_of(std::size_t hash) { return static_cast<std::uint64_t>(hash) >> 32; }

  std::size_t max_keys_;
  Entry* entries_;
  Buffer<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> full_{false};
};

// One pass over the items into `table`: each chunk of items on its own thread, the
// keys of the next items read ahead. codes[i] gets the place of item i's key.
template <class Key, class Hash, class KeyOf>
void place_items(std::size_t n, KeyOf& key_of, std::span<std::int32_t> codes, SharedNumbering<Key, Hash>& table,
                 unsigned threads) {
  parallel_chunks(n, threads, [&](std::size_t, std::size_t begin, std::size_t end) {
    struct Ahead {
      std::optional<Key> key;
      std::size_t hash = 0;
    };
    std::array<Ahead, rows_ahead> ahead;
    const auto read_ahead = [&](std::size_t i) {
      Ahead& next = ahead[i % rows_ahead];
      next.key = key_of(i);
      if (next.key) table.prefetch_slot(next.hash = Hash{}(*next.key));
    };
    for (std::size_t i = begin; i < std::min(end, begin + rows_ahead); ++i) read_ahead(i);
    std::optional<Key> last;  // runs of one key are common: it is looked up once
    std::int32_t last_code = -1;
    for (std::size_t i = begin; i < end; ++i) {
      const Ahead row = std::move(ahead[i % rows_ahead]);
      if (i + rows_ahead < end) read_ahead(i + rows_ahead);
      if (const std::size_t soon = i + rows_ahead / 2; soon < end && ahead[soon % rows_ahead].key)
        table.prefetch_key(ahead[soon % rows_ahead].hash);
      if (!row.key) {
        codes[i] = -1;
        continue;
      }
      if (last && *last == *row.key) {
        codes[i] = last_code;
        continue;
      }
      const std::int64_t place = table.place(*row.key, row.hash, i);
      if (place < 0 || (i % 1024 == 0 && table.full())) return;
      last_code = codes[i] = static_cast<std::int32_t>(place);
      last = row.key;
    }
  });
}

}  // namespace detail

// Numbers the items [0, n) by their keys into codes[0, n) (the number of each item's
// key, -1 for an item without one), key_of(i) giving a std::optional<Key> (nothing
// for an item without a key). Numbers follow the first appearance of each key. The
// items are cut into one chunk per thread, all placing their keys in one shared
// table; the places are then renumbered by first appearance. When more than `limit`
// distinct keys appear the numbering stops and gives nothing (the codes are then
// left half written). `threads` 0 means the machine's cores.
template <class Key, class Hash, class KeyOf>
std::optional<Distinct<Key>> number_into(std::size_t n, KeyOf&& key_of, std::span<std::int32_t> codes,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                         unsigned threads = 0) {
  if (codes.size() != n) throw std::invalid_argument("number_into: one code per item expected");
  threads = worker_threads(threads, n, detail::items_per_numbering_thread);
  // The table need hold no more keys than items, nor more than one beyond the limit.
  const std::size_t most =
      std::min(std::max<std::size_t>(n, 1), limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
  std::size_t keys = std::min(most, detail::first_shared_keys);
  std::optional<detail::SharedNumbering<Key, Hash>> table;
  for (;;) {
    table.emplace(keys);
    detail::place_items(n, key_of, codes, *table, threads);
    if (!table->full()) break;
    if (keys > limit) return std::nullopt;
    keys = std::min(most, keys * 8);
  }
  const auto entries = table->entries();
  if (entries.size() > limit) return std::nullopt;
  // The places by the first item of their keys.
  std::vector<std::pair<std::size_t, std::int32_t>> order(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) order[k] = {entries[k].first, static_cast<std::int32_t>(k)};
  const bool placed_in_order = std::is_sorted(order.begin(), order.end());
  if (!placed_in_order) std::sort(order.begin(), order.end());
  Distinct<Key> out;
  out.keys.reserve(order.size());
  out.first.reserve(order.size());
  std::vector<std::int32_t> number(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    const auto [first, place] = order[r];
    out.keys.push_back(entries[static_cast<std::size_t>(place)].key);
    out.first.push_back(first);
    number[static_cast<std::size_t>(place)] = static_cast<std::int32_t>(r);
  }
  table.reset();
  if (!placed_in_order) renumber(codes, number, threads);
  return out;
}

// The same, the codes in a vector of their own; nothing when more than `limit`
// distinct keys appear.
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

}  // namespace vesmira::core
