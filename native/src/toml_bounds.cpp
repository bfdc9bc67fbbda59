// The bounded shape of a TOML document (toml_bounds.hpp).
#include "vesmira/core/toml_bounds.hpp"

namespace vesmira::core::toml_bounds {
namespace {

bool bare_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class Scanner {
 public:
  Scanner(std::string_view text, Limits limits) : text_(text), limits_(limits) {}

  std::optional<Excess> run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skip_string(c);  // a quoted key part, or a value: neither ends a run of key parts
        continue;
      }
      ++at_;
      if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        dots_ = 0;
      } else if (c == '.') {
        if (++dots_ >= limits_.key_parts)
          return Excess{"a dotted key of more than " + std::to_string(limits_.key_parts) + " parts", line_};
      } else if (c == '[' || c == '{') {
        dots_ = 0;
        if (++depth_ > limits_.depth)
          return Excess{"arrays and inline tables nested deeper than " + std::to_string(limits_.depth) + " levels",
                        line_};
      } else if (c == ']' || c == '}') {
        dots_ = 0;
        if (depth_ > 0) --depth_;
      } else if (c == '\n') {
        dots_ = 0;
        ++line_;
      } else if (!bare_key_character(c) && c != ' ' && c != '\t') {
        dots_ = 0;
      }
    }
    return std::nullopt;
  }

 private:
  bool starts(std::string_view piece) const { return text_.substr(at_, piece.size()) == piece; }

  // Moves past the string that starts at `at_` ("...", '...', """...""" or
  // '''...'''); an unclosed one ends at its line's end, or at the text's end when
  // it is multi-line. The reader reports what is malformed.
  void skip_string(char quote) {
    const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
    const bool multiline = starts(triple);
    at_ += multiline ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\' && quote == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++line_;
        at_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multiline) return;
        ++line_;
      }
      if (multiline ? starts(triple) : c == quote) {
        at_ += multiline ? 3 : 1;
        return;
      }
      ++at_;
    }
  }

  std::string_view text_;
  Limits limits_;
  std::size_t at_ = 0, line_ = 1, depth_ = 0, dots_ = 0;
};

}  // namespace

std::optional<Excess> first_excess(std::string_view text, Limits limits) { return Scanner(text, limits).run(); }

}  // namespace vesmira::core::toml_bounds
