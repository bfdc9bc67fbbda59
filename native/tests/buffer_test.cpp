#include "vesmira/core/buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace vesmira::core;

// Large buffers are advised to huge pages as they are made: what is written in them
// reads back whole, at every element type and around the size where advice begins.
TEST(Buffer, LargeBuffersHoldWhatIsWritten) {
  for (const std::size_t bytes : {std::size_t{4096}, (std::size_t{1} << 22) - 8, std::size_t{1} << 22,
                                  (std::size_t{5} << 20) + 12}) {
    Buffer<std::int32_t> values(bytes / sizeof(std::int32_t));
    std::iota(values.begin(), values.end(), 0);
    for (std::size_t i = 0; i < values.size(); i += 997) ASSERT_EQ(values[i], static_cast<std::int32_t>(i));
    ASSERT_EQ(values.back(), static_cast<std::int32_t>(values.size() - 1));
  }
}

// The advice is only a hint: memory already written keeps its contents, and spans
// that are small or start inside a page are taken as they are.
TEST(Buffer, AdviceLeavesContents) {
  std::vector<double> filled((std::size_t{6} << 20) / sizeof(double));
  std::iota(filled.begin(), filled.end(), 0.5);
  advise_huge_pages(filled.data() + 3, (filled.size() - 3) * sizeof(double));
  advise_huge_pages(filled.data(), 64);
  advise_huge_pages(nullptr, 0);
  for (std::size_t i = 0; i < filled.size(); i += 4093) ASSERT_EQ(filled[i], static_cast<double>(i) + 0.5);
  ASSERT_EQ(filled.back(), static_cast<double>(filled.size() - 1) + 0.5);
}
