// The arithmetic language over named columns (arithmetic.hpp): its parser and evaluator.
#include "vesmira/core/arithmetic.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vesmira::core::arithmetic {
namespace {

// Levels of nesting (signs and parentheses) accepted: far beyond any real
// expression, far below what the stack of any thread holds.
constexpr std::size_t max_depth = 256;
// Characters of an out-of-range number shown in its refusal.
constexpr std::size_t shown_digits = 20;

// One character of UTF-8 text: its code point and length, or what is no character
// (`valid` false): a lone surrogate in its three-byte form (as the interpreter
// passes one), else one byte that starts no valid sequence.
struct Character {
  char32_t code_point = 0;
  std::size_t bytes = 1;
  bool valid = true;
};

Character character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return {0, 1, false};
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {0, 1, false};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Overlong forms and code points beyond U+10FFFF are no characters.
  const bool shortest = length == 2 || (length == 3 ? code_point >= 0x800 : code_point >= 0x10000);
  if (!shortest || code_point > 0x10FFFF) return {0, 1, false};
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return {code_point, 3, false};
  return {code_point, length, true};
}

// The number of characters before byte `at`: the 0-based position a reader counts.
std::size_t characters_before(std::string_view text, std::size_t at) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < at && i < text.size(); i += character_at(text, i).bytes) ++count;
  return count;
}

// `value` in upper-case hexadecimal, at least `width` digits.
std::string hex(unsigned long value, int width) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char buffer[2 * sizeof value];
  int used = 0;
  do {
    buffer[sizeof buffer - 1 - used++] = digits[value % 16];
    value /= 16;
  } while (value > 0 || used < width);
  return std::string(buffer + sizeof buffer - used, buffer + sizeof buffer);
}

}  // namespace

// Recursive descent over the grammar
//   sum     := product (('+' | '-') product)*
//   product := unary (('*' | '/') unary)*
//   unary   := ('-' | '+'?) unary | operand
//   operand := number | name | '(' sum ')'
// emitting postfix steps as it goes. Every level of nesting (a sign or a
// parenthesis) passes through unary(), which bounds the depth of the recursion.
class Parser {
 public:
  Parser(std::string_view text, std::span<const std::string> slots, Program& program)
      : text_(text), slots_(slots), program_(program) {}

  void parse() {
    skip_blanks();
    if (at_end()) fail("an empty expression");
    sum();
    if (!at_end()) fail("unexpected " + quoted_here());
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  void skip_blanks() {
    while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // The character at the parse position, quoted whole: a UTF-8 sequence is never
  // cut, and one that is not plain ASCII also shows its code point.
  std::string quoted_here() const {
    const Character c = character_at(text_, at_);
    if (!c.valid && c.bytes == 1) return std::string("byte 0x").append(hex(static_cast<unsigned char>(text_[at_]), 2));
    if (!c.valid || c.code_point < 0x20 || c.code_point == 0x7F)
      return std::string("U+").append(hex(c.code_point, 4));
    std::string quoted(1, '\'');
    quoted.append(text_.substr(at_, c.bytes)).push_back('\'');
    if (c.code_point >= 0x80) quoted.append(" (U+").append(hex(c.code_point, 4)).push_back(')');
    return quoted;
  }

  [[noreturn]] void fail(const std::string& detail) const { fail_at(at_, detail); }

  [[noreturn]] void fail_at(std::size_t byte, const std::string& detail) const {
    const std::size_t position = characters_before(text_, byte);
    throw ExpressionError(ExpressionError::Kind::malformed, position, {},
                          "malformed expression at position " + std::to_string(position + 1) + ": " + detail);
  }

  // Entered once per level of nesting; refuses what would overflow the stack.
  class Level {
   public:
    explicit Level(Parser& parser) : parser_(parser) {
      if (++parser_.depth_ > max_depth)
        parser_.fail("nested deeper than " + std::to_string(max_depth) + " levels of signs and parentheses");
    }
    ~Level() { --parser_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser& parser_;
  };

  void emit(Program::Op op) { program_.steps_.push_back({op}); }

  void sum() {
    product();
    while (peek() == '+' || peek() == '-') {
      const auto op = peek() == '+' ? Program::Op::add : Program::Op::subtract;
      ++at_;
      skip_blanks();
      product();
      emit(op);
    }
  }

  void product() {
    unary();
    while (peek() == '*' || peek() == '/') {
      const auto op = peek() == '*' ? Program::Op::multiply : Program::Op::divide;
      ++at_;
      skip_blanks();
      if (op == Program::Op::multiply && peek() == '*') fail("unexpected '*'");
      unary();
      emit(op);
    }
  }

  void unary() {
    const Level level(*this);
    if (peek() == '-') {
      ++at_;
      skip_blanks();
      unary();
      emit(Program::Op::negate);
      return;
    }
    if (peek() == '+' && program_.options_.unary_plus) {
      ++at_;
      skip_blanks();
      unary();
      return;
    }
    operand();
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

  void operand() {
    if (at_end()) fail("expected an operand at the end");
    const char c = peek();
    if (c == '(') {
      ++at_;
      skip_blanks();
      sum();
      if (peek() != ')') fail(at_end() ? "missing ')'" : "expected ')', found " + quoted_here());
      ++at_;
    } else if (is_digit(c)) {
      number();
    } else if (is_letter(c)) {
      name();
    } else {
      fail("expected an operand, found " + quoted_here());
    }
    skip_blanks();
    // An operand followed directly by another operand or a call.
    if (!at_end() && (is_digit(peek()) || is_letter(peek()) || peek() == '(' || peek() == '.'))
      fail("unexpected " + quoted_here());
  }

  // digits, optionally followed by '.' and digits
  void number() {
    const std::size_t start = at_;
    while (is_digit(peek())) ++at_;
    if (peek() == '.') {
      ++at_;
      if (!is_digit(peek())) fail("a decimal point must be followed by digits");
      while (is_digit(peek())) ++at_;
    }
    double value = 0.0;
    const std::string_view digits = text_.substr(start, at_ - start);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (error != std::errc() || !std::isfinite(value))
      fail_at(start, "the number " + std::string(digits.substr(0, shown_digits)) +
                         (digits.size() > shown_digits ? "... (" + std::to_string(digits.size()) + " characters)" : "") +
                         " is out of the range of a double");
    program_.steps_.push_back({Program::Op::number, value});
  }

  void name() {
    const std::size_t start = at_;
    while (is_letter(peek()) || is_digit(peek())) ++at_;
    const std::string_view word = text_.substr(start, at_ - start);
    std::size_t next = at_;
    while (next < text_.size() && (text_[next] == ' ' || text_[next] == '\t')) ++next;
    if (next < text_.size() && text_[next] == '(') {
      at_ = next;
      fail("calls are not allowed ('" + std::string(word) + "(')");
    }
    const auto found = std::find(slots_.begin(), slots_.end(), word);
    if (found == slots_.end()) {
      const std::size_t position = characters_before(text_, start);
      throw ExpressionError(ExpressionError::Kind::unknown_name, position, std::string(word),
                            "unknown name '" + std::string(word) + "' at position " + std::to_string(position + 1));
    }
    const auto slot = static_cast<std::size_t>(found - slots_.begin());
    program_.steps_.push_back({Program::Op::slot, 0.0, slot});
    program_.used_[slot] = true;
  }

  std::string_view text_;
  std::span<const std::string> slots_;
  Program& program_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
};

Program Program::parse(std::string_view text, std::span<const std::string> slots, Options options) {
  Program program;
  program.options_ = options;
  program.used_.assign(slots.size(), false);
  Parser(text, slots, program).parse();
  return program;
}

bool Program::uses(std::size_t slot) const { return slot < used_.size() && used_[slot]; }

void Program::evaluate(std::span<const std::span<const double>> columns, std::span<double> out) const {
  const std::size_t rows = out.size();
  std::vector<std::vector<double>> stack;
  std::size_t first_zero_divisor = rows;
  for (const Step& step : steps_) {
    switch (step.op) {
      case Op::number:
        stack.emplace_back(rows, step.number);
        break;
      case Op::slot: {
        const auto column = columns[step.slot];
        stack.emplace_back(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(rows));
        break;
      }
      case Op::negate:
        for (double& v : stack.back()) v = -v;
        break;
      default: {
        std::vector<double> right = std::move(stack.back());
        stack.pop_back();
        std::vector<double>& left = stack.back();
        for (std::size_t i = 0; i < rows; ++i) {
          switch (step.op) {
            case Op::add: left[i] += right[i]; break;
            case Op::subtract: left[i] -= right[i]; break;
            case Op::multiply: left[i] *= right[i]; break;
            default:
              if (right[i] == 0.0 && i < first_zero_divisor) first_zero_divisor = i;
              left[i] /= right[i];
          }
        }
      }
    }
  }
  if (options_.division_by_zero_is_error && first_zero_divisor < rows)
    throw ExpressionError(ExpressionError::Kind::division_by_zero, first_zero_divisor, {},
                          "division by zero in row " + std::to_string(first_zero_divisor));
  std::copy(stack.back().begin(), stack.back().end(), out.begin());
}

}  // namespace vesmira::core::arithmetic
