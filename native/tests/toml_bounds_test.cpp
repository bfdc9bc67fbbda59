// Tests of the bounded shape of TOML documents.
#include "vesmira/core/toml_bounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repeated_text.hpp"

using namespace vesmira::core::toml_bounds;

// Both limits are inclusive: 100 open brackets and a key of 100 parts ("k" and 99 times ".k")
// pass. Depth counts the brackets open at one time, so 50,000 pairs side by side never go beyond
// two levels, and the dots of numbers and dates are not key parts.
TEST(TomlBounds, OrdinaryDocumentsPass) {
  for (const std::string& text : {
           std::string("[model]\nmodel_name = \"prophet\" # a comment with [[[ and ...\n"),
           std::string("[hyperparameters]\nchangepoint_prior_scale = { min = 0.01, max = 0.5, count = 3 }\n"),
           std::string("a.b.c = 1.5\nsite.\"google.com\" = true\nx = [[1, 2], [3.25, 4.5]]\n[[arrays.of.tables]]\n"),
           std::string("s = \"\"\"\n[[[[ ... ]\"\"\"\nt = '''. . . .'''\nd = 2025-01-01T10:00:00.123\n"),
           repeated("[1.5, 2.5],", 50'000, "big = [", "]"),  // long but flat
           repeated(".k", 99, "k", " = 1"),                      // a key of 100 parts
           repeated("[", 100, "a = ", repeated("]", 100)),
       })
    EXPECT_FALSE(first_excess(text)) << text.substr(0, 80);
}

TEST(TomlBounds, DeepNestingAndLongDottedKeysAreFound) {
  struct Case { std::string text; std::string what; std::size_t line; };
  for (const Case& c : std::vector<Case>{
           {repeated("[", 100'000, "a = ", repeated("]", 100'000)), "nested deeper than 100 levels", 1},
           {repeated("{b = ", 50'000, "x = 1\na = "), "nested deeper than 100 levels", 2},
           {repeated(".k", 100'000, "k", " = 1"), "a dotted key of more than 100 parts", 1},
           {repeated(" . \"q\"", 100, "\n\n[k", "]"), "a dotted key of more than 100 parts", 3},
           {repeated(".k", 100, "s = \"\"\"\n\n\"\"\"\nt = { k", " = 1 }"), "a dotted key of more than 100 parts", 4},
       }) {
    const auto excess = first_excess(c.text);
    // Stops before `excess` is dereferenced when nothing was found.
    ASSERT_TRUE(excess) << c.text.substr(0, 80);
    EXPECT_NE(excess->what.find(c.what), std::string::npos) << excess->what;
    EXPECT_EQ(excess->line, c.line) << c.text.substr(0, 80);
  }
}

TEST(TomlBounds, WhatStringsAndCommentsHoldIsNotCounted) {
  EXPECT_FALSE(first_excess(repeated("[", 1'000, "a = \"", "\"")));
  EXPECT_FALSE(first_excess(repeated(".", 1'000, "a = 'x", "'")));
  EXPECT_FALSE(first_excess(repeated("{", 1'000, "# ")));
  // Were an escaped quote taken for the end of the string, the brackets after it would count as
  // nesting.
  EXPECT_FALSE(first_excess(repeated("[\\\"", 1'000, "a = \"", "\"")));  // escaped quotes stay inside
  // An unclosed string ends at its line: what follows is counted again.
  EXPECT_TRUE(first_excess(repeated("[", 1'000, "a = \"open\n b = ")));
}
