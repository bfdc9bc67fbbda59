#pragma once
// The shape of a TOML document that its reader needs bounded: the reader recurses
// once per level of nested arrays and inline tables, and spends memory quadratic
// in the parts of one dotted key (a key of 100,000 parts, 200 kB of text, takes
// tens of gigabytes). A lexical pass, no parse: strings and comments are skipped,
// brackets counted, and the parts of every run of dotted key parts counted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesmira::core::toml_bounds {

struct Limits {
  std::size_t depth = 100;      // levels of nested arrays and inline tables
  std::size_t key_parts = 100;  // parts of one dotted key
};

// What exceeds the limits, first in the text: a description and its 1-based line.
struct Excess {
  std::string what;
  std::size_t line = 0;
};

std::optional<Excess> first_excess(std::string_view text, Limits limits = {});

}  // namespace vesmira::core::toml_bounds
