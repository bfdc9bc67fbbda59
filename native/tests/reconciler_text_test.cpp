// Tests of the text that names a reconciler.
#include "vesmira/core/reconciler_text.hpp"

#include <gtest/gtest.h>

using namespace vesmira::core;

TEST(ReconcilerText, NamesTheTypeAndTheMethodWhenThereIsOne) {
  EXPECT_EQ(reconciler_text("MinTrace", "mint_shrink"), "MinTrace(method=\"mint_shrink\")");
  EXPECT_EQ(reconciler_text("BottomUp", std::nullopt), "BottomUp()");
  EXPECT_EQ(reconciler_text("TopDown", ""), "TopDown(method=\"\")");
}
