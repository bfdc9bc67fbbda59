// Tests of the text that names a reconciler.
#include "vesmira/core/reconciler_spec.hpp"

#include <gtest/gtest.h>

using namespace vesmira::core;

TEST(ReconcilerSpec, NamesTheTypeAndTheMethodWhenThereIsOne) {
  EXPECT_EQ(reconciler_spec("MinTrace", "mint_shrink"), "MinTrace(method=\"mint_shrink\")");
  EXPECT_EQ(reconciler_spec("BottomUp", std::nullopt), "BottomUp()");
  EXPECT_EQ(reconciler_spec("TopDown", ""), "TopDown(method=\"\")");
}
