#pragma once
// Long texts for the tests of the core's readers.
#include <cstddef>
#include <string>

// `head`, then `piece` `times` times, then `tail`.
inline std::string repeated(const std::string& piece, std::size_t times, const std::string& head = "",
                            const std::string& tail = "") {
  std::string out = head;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  out += tail;
  return out;
}
