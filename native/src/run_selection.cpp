// The text rules of choosing a recorded run (run_selection.hpp).
#include "vesmira/core/run_selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <unordered_set>

namespace vesmira::core::run_selection {
namespace {

// A JSON reader that checks the grammar of the interpreter's decoder and measures
// the top-level value; nested values are checked, not kept.
class JsonScanner {
 public:
  // Keeps a view, not a copy, so the text has to outlive the scanner.
  explicit JsonScanner(std::string_view text) : text_(text) {}

  // Gives the elements of an array, the distinct keys of an object or the characters of a string.
  // A valid number, true, false or null has no length and yields nullopt, just as malformed text
  // does.
  std::optional<std::size_t> length() {
    blanks();
    std::optional<std::size_t> result;
    bool ok = true;
    switch (peek()) {
      case '[': ok = array_length(result); break;
      case '{': ok = object_length(result); break;
      case '"': {
        std::size_t characters = 0;
        ok = string(nullptr, &characters);
        result = characters;
        break;
      }
      default: ok = value(); break;
    }
    blanks();
    // Anything but blanks after the value makes the whole text invalid, so "[1] 2" has no length.
    if (!ok || at_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  // At the end of the text this gives a NUL, which matches no token of the grammar, so the callers
  // fail there without bounds checks of their own.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void blanks() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
  }

  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // Expects to stand at '['. Each call of value() consumes one whole element, however deep, so
  // count grows by top-level elements alone.
  bool array_length(std::optional<std::size_t>& length) {
    ++at_;
    blanks();
    std::size_t count = 0;
    if (!take(']')) {
      for (;;) {
        if (!value()) return false;
        ++count;
        blanks();
        if (take(']')) break;
        if (!take(',')) return false;
        // After a comma the loop demands another value, so "[1,]" fails when value() meets the
        // bracket.
        blanks();
      }
    }
    length = count;
    return true;
  }

  bool object_length(std::optional<std::size_t>& length) {
    ++at_;
    blanks();
    std::unordered_set<std::string> keys;
    if (!take('}')) {
      for (;;) {
        std::string key;
        if (peek() != '"' || !string(&key, nullptr)) return false;
        keys.insert(std::move(key));
        blanks();
        if (!take(':')) return false;
        blanks();
        if (!value()) return false;
        blanks();
        if (take('}')) break;
        if (!take(',')) return false;
        blanks();
      }
    }
    length = keys.size();
    return true;
  }

  // One whole value of any depth, read without recursion: `open` holds the
  // containers entered so far, '[' or '{'.
  bool value() {
    std::string open;  // short: no allocation for the usual depths
    for (;;) {
      const char c = peek();
      if (c == '[' || c == '{') {
        ++at_;
        blanks();
        // An empty container is complete at once and is not pushed; otherwise it is pushed and the
        // outer loop reads its first value.
        if (!take(c == '[' ? ']' : '}')) {
          open.push_back(c);
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value is complete: close what ends here, or go on to the next value.
      for (;;) {
        if (open.empty()) return true;
        blanks();
        // Closing a container completes a value of the one around it, so the loop runs again for
        // that one. In [[1],2], the first ']' pops the inner list, then the comma leads on to 2.
        if (take(open.back() == '[' ? ']' : '}')) {
          open.pop_back();
          continue;
        }
        if (!take(',')) return false;
        blanks();
        if (open.back() == '{' && !member_key()) return false;
        break;
      }
    }
  }

  // `"key" :` of an object member, up to its value.
  bool member_key() {
    if (peek() != '"' || !string(nullptr, nullptr)) return false;
    blanks();
    if (!take(':')) return false;
    blanks();
    return true;
  }

  bool scalar() {
    switch (peek()) {
      case '"': return string(nullptr, nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      case 'N': return word("NaN");
      case 'I': return word("Infinity");
      default: return number();
    }
  }

  // Leaves the position alone on a mismatch. What follows the word is not looked at here: in
  // "truex" the callers stumble over the x.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool digits() {
    if (!digit(peek())) return false;
    while (digit(peek())) ++at_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? or -Infinity. A point or an
  // exponent mark without digits after it can be followed by nothing valid.
  bool number() {
    // The minus sign is consumed by the test even when no Infinity follows, so the rest reads the
    // digits after it.
    if (take('-') && peek() == 'I') return word("Infinity");
    // A leading zero stands alone: "01" is read as 0, and the 1 left over is refused by whatever
    // comes next.
    if (!take('0') && !digits()) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      // Takes one sign at most, and none is fine too.
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The code unit of the four hex digits at `at`, or -1.
  long code_unit(std::size_t at) const {
    // Guards the four reads below, so an escape cut off by the end of the text gives -1.
    if (at + 4 > text_.size()) return -1;
    long unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex(text_[at + k]);
      if (h < 0) return -1;
      // Each digit shifts the earlier ones by four bits: 00e9 goes 0, 0, 14, then 14 * 16 + 9 =
      // 233.
      unit = unit * 16 + h;
    }
    return unit;
  }

  // Picks the shortest form for the code point: 0xE9 takes two bytes, 0xC3 and 0xA9. A lone
  // surrogate goes through the three-byte branch, so it still yields key text of its own.
  static void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Zero means that no such escape exists; the caller handles 'u' before it comes here.
  static char plain_escape(char escape) {
    switch (escape) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: return 0;
    }
  }

  // Moves past the bytes of a string that need no decoding: all but the closing
  // quote, escapes and control characters. Eight bytes at a time while none of
  // them is one of those.
  void skip_plain_bytes() {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const char* p = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    for (; end - p >= 8; p += 8) {
      std::uint64_t block;
      // Copying avoids an unaligned read through a cast pointer.
      std::memcpy(&block, p, 8);
      // Multiplying by ones repeats a byte eight times, so the exclusive or leaves a zero byte
      // wherever the block holds that character.
      const std::uint64_t quotes = block ^ (ones * '"'), escapes = block ^ (ones * '\\');
      // Subtracting one sets the high bit of a zero byte, and the mask drops bytes whose high bit
      // was set already, such as those of UTF-8 text. The last term finds bytes below 0x20 the
      // same way. A borrow can mark a neighbour too, but it starts at a real hit, so the answer
      // for the whole block is right in either byte order.
      const std::uint64_t special = ((quotes - ones) & ~quotes) | ((escapes - ones) & ~escapes) |
                                    ((block - ones * 0x20) & ~block);
      if (special & highs) break;
    }
    // Finds the exact place within a block that stopped the fast loop, and handles the last bytes
    // when fewer than eight remain.
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++p;
    }
    at_ = static_cast<std::size_t>(p - text_.data());
  }

  // A string at '"': its decoded text into `decoded` and its number of characters
  // into `characters`, where asked. Raw control characters are refused, as the
  // decoder's strict mode does.
  bool string(std::string* decoded, std::size_t* characters) {
    ++at_;
    std::size_t count = 0;
    for (;;) {
      // The fast path neither counts nor copies, so it is open when the caller wants neither.
      if (!decoded && !characters) skip_plain_bytes();
      if (at_ >= text_.size()) return false;
      const auto byte = static_cast<unsigned char>(text_[at_++]);
      if (byte == '"') break;
      if (byte < 0x20) return false;
      if (byte != '\\') {
        if (decoded) decoded->push_back(static_cast<char>(byte));
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes of
        // é count once.
        if ((byte & 0xC0) != 0x80) ++count;
        continue;
      }
      const char escape = peek();
      ++at_;
      // An escape is one character whatever its length in the text.
      ++count;
      if (escape != 'u') {
        const char plain = plain_escape(escape);
        if (plain == 0) return false;
        if (decoded) decoded->push_back(plain);
        continue;
      }
      const long unit = code_unit(at_);
      if (unit < 0) return false;
      at_ += 4;
      auto cp = static_cast<unsigned long>(unit);
      // A high surrogate escape followed by a low one is one character.
      if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
        // If the second escape is no low surrogate, cp stays as it is and that escape is read by
        // the next turn as a character of its own.
        const long low = code_unit(at_ + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
          at_ += 6;
        }
      }
      if (decoded) append_utf8(*decoded, cp);
    }
    if (characters) *characters = count;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

constexpr std::string_view metrics_prefix = "metrics.";
constexpr std::string_view hierarchical_word = "hierarchical";
constexpr std::string_view boosting_word = "boosting";

std::string_view method_word(Method method) {
  switch (method) {
    case Method::hierarchical: return hierarchical_word;
    case Method::boosting: return boosting_word;
    case Method::none: break;
  }
  return {};
}

}  // namespace

std::optional<std::size_t> json_length(std::string_view text) { return JsonScanner(text).length(); }

// The match is exact and sensitive to case. Empty text is a valid choice of no method, while
// nullopt means an unknown word.
std::optional<Method> method_named(std::string_view text) {
  if (text.empty()) return Method::none;
  if (text == hierarchical_word) return Method::hierarchical;
  if (text == boosting_word) return Method::boosting;
  return std::nullopt;
}

// One logged model is expected without a method and two with one; any other number rejects the
// run.
bool keeps_run(Method method, std::size_t logged_models) {
  return logged_models == (method == Method::none ? 1u : 2u);
}

// Independent of the locale: A to Z are lowered and other bytes are copied, except for the Kelvin
// sign, whose lower case is the ASCII k.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      // The loop's own step covers the third byte of the sign.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<MetricVariable> metric_variables(std::span<const std::string> names, Method method) {
  std::vector<MetricVariable> variables;
  for (std::size_t column = 0; column < names.size(); ++column) {
    const std::string_view name = names[column];
    // Tested on the name as given, so the prefix has to be in lower case, while the method word
    // may be in any case.
    if (!name.starts_with(metrics_prefix)) continue;
    const std::string lowered = lower_case(name);
    const std::size_t blank = lowered.rfind(' ');
    // A view into lowered, which therefore has to live as long as it is used.
    const std::string_view last_word =
        blank == std::string::npos ? std::string_view(lowered) : std::string_view(lowered).substr(blank + 1);
    // Without a method, columns that end in either method word are left out; with one, just the
    // columns ending in its own word are kept.
    const bool fits = method == Method::none ? last_word != hierarchical_word && last_word != boosting_word
                                             : last_word == method_word(method);
    if (!fits) continue;

    // The variable lies between the prefix's point and the next one, or the end. For the boosting
    // method, "metrics.Net Sales Boosting" gives "Net Sales Boosting", loses its last word and
    // becomes "net_sales".
    const std::size_t first_point = metrics_prefix.size() - 1;
    const std::size_t second_point = name.find('.', first_point + 1);
    std::string_view part = name.substr(first_point + 1, second_point == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : second_point - first_point - 1);
    if (method != Method::none) {
      const std::size_t last_blank = part.rfind(' ');
      // A part without a blank has nothing left once the method word is removed, so the name is
      // empty.
      part = last_blank == std::string_view::npos ? std::string_view() : part.substr(0, last_blank);
    }
    std::string variable = lower_case(part);
    std::replace(variable.begin(), variable.end(), ' ', '_');

    const auto known = std::find_if(variables.begin(), variables.end(),
                                    [&](const MetricVariable& v) { return v.name == variable; });
    if (known != variables.end()) {
      // The later column wins, and the earlier ones are kept in the order they were replaced. The
      // variable keeps its place in the list.
      known->replaced.push_back(known->column);
      known->column = column;
    } else {
      variables.push_back({std::move(variable), column, {}});
    }
  }
  return variables;
}

// Makes two choices in one pass: lowest has the smallest score, while best has the most scored
// series and uses the score to break ties. Both stay empty if no score is below infinity.
Choice choose_run(std::span<const double> scores, std::span<const double> scored_series) {
  Choice choice;
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < scores.size(); ++k) {
    // Written as a negation so that NaN is skipped along with infinity.
    if (!(scores[k] < std::numeric_limits<double>::infinity())) continue;
    if (scores[k] < lowest) {
      lowest = scores[k];
      choice.lowest = k;
    }
    if (!choice.best) {
      choice.best = k;
      continue;
    }
    const std::size_t best = *choice.best;
    // Unknown counts rank below every known one.
    const double mine = scored_series.empty() || std::isnan(scored_series[k]) ? -1.0 : scored_series[k];
    const double theirs = scored_series.empty() || std::isnan(scored_series[best]) ? -1.0 : scored_series[best];
    // With scores 0.5, 0.3, 0.9 and counts 10, 8, 10, lowest is 1 but best stays 0: run 1 has
    // fewer series, and run 2 ties with a worse score. On a full tie the earlier run stays.
    if (mine > theirs || (mine == theirs && scores[k] < scores[best])) choice.best = k;
  }
  return choice;
}

}  // namespace vesmira::core::run_selection
