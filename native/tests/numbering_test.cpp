// Tests of numbering distinct keys by first appearance.
#include "vesmira/core/numbering.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

using namespace vesmira::core;

// Checks that keys are numbered in the order they first appear, whatever the number of threads,
// against a reference built by one sequential pass over a map. Each numbering yields a code per
// item, the distinct keys, and the index where each key was first met; these must agree with one
// another as well as with the reference. The tests cover text keys, integer keys written into
// codes the caller owns, and the translation of existing codes through a table.
TEST(Numbering, ChunksNumberKeysByFirstAppearance) {
  // Keys first met in a late chunk keep their place after those of earlier chunks;
  // items without a key get -1.
  std::mt19937_64 random(9);
  const std::size_t n = 500'000;
  std::vector<std::string> texts(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t pool = i < n / 2 ? 50 : 5'000;  // new keys keep coming in the second half
    texts[i] = random() % 97 == 0 ? "" : "key " + std::to_string(random() % pool);
  }
  // The size is read before the insertion, so a new key gets the next free number; for a repeat
  // emplace changes nothing and returns false, which keeps first to first appearances.
  std::map<std::string, std::int32_t> expected;
  std::vector<std::size_t> first;
  for (std::size_t i = 0; i < n; ++i)
    if (!texts[i].empty() && expected.emplace(texts[i], static_cast<std::int32_t>(expected.size())).second)
      first.push_back(i);
  for (const unsigned threads : {1u, 7u}) {
    const auto numbered = number_by_appearance<std::string_view, std::hash<std::string_view>>(
        n,
        [&](std::size_t i) -> std::optional<std::string_view> {
          if (texts[i].empty()) return std::nullopt;
          return texts[i];
        },
        threads);
    // The sizes must agree before going on, because the last loop indexes first by the number of
    // keys returned.
    ASSERT_EQ(numbered.keys.size(), expected.size());
    EXPECT_EQ(numbered.first, first);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(numbered.codes[i], texts[i].empty() ? -1 : expected[texts[i]]) << i << ", " << threads << " threads";
    for (std::size_t k = 0; k < numbered.keys.size(); ++k) EXPECT_EQ(numbered.keys[k], texts[first[k]]);
  }
}

TEST(Numbering, RenumberLeavesMissingCodes) {
  std::vector<std::int32_t> codes{0, -1, 2, 1, 2};
  // Each code is an index into the table: 0 becomes 5 and 1 becomes 3. Code 2 becomes -1 because
  // the table says so, while an existing -1 is kept and never used as an index.
  renumber(codes, {5, 3, -1}, 2);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{5, -1, -1, 3, -1}));
}

TEST(Numbering, IntegerKeysIntoTheCallersCodes) {
  // Many distinct integer keys, each chunk's table growing, merged by parts on seven
  // threads; a chunk holding more keys than the limit gives nothing.
  std::mt19937_64 random(3);
  const std::size_t n = 400'000;
  std::vector<std::uint64_t> keys(n);
  // The multiplier leaves remainder 1 when divided by 11, so about one key in eleven is a multiple
  // of 11 and is treated as missing below.
  for (auto& key : keys) key = (random() % 150'000) * 0x9e37ULL;
  std::map<std::uint64_t, std::int32_t> expected;
  std::vector<std::size_t> first;
  for (std::size_t i = 0; i < n; ++i)
    if (keys[i] % 11 != 0 && expected.emplace(keys[i], static_cast<std::int32_t>(expected.size())).second)
      first.push_back(i);
  // Runs on several threads at once, so it only reads the shared keys.
  auto key_of = [&](std::size_t i) -> std::optional<std::uint64_t> {
    if (keys[i] % 11 == 0) return std::nullopt;
    return keys[i];
  };
  // Filled with 7 rather than -1, so that an item without a key whose code is never written shows
  // up as a mismatch.
  std::vector<std::int32_t> codes(n, 7);
  const auto numbered = number_into<std::uint64_t, MixHash>(n, key_of, std::span<std::int32_t>(codes),
                                                            std::numeric_limits<std::size_t>::max(), 7);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->first, first);
  ASSERT_EQ(numbered->keys.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_EQ(codes[i], keys[i] % 11 == 0 ? -1 : expected[keys[i]]) << i;
  for (std::size_t k = 0; k < numbered->keys.size(); ++k) EXPECT_EQ(numbered->keys[k], keys[first[k]]);
  EXPECT_FALSE((number_into<std::uint64_t, MixHash>(n, key_of, std::span<std::int32_t>(codes), 1'000, 7)));
  // The number of items must equal the length of the codes; a span with room to spare is refused
  // too.
  EXPECT_THROW((number_into<std::uint64_t, MixHash>(n - 1, key_of, std::span<std::int32_t>(codes))),
               std::invalid_argument);
}
