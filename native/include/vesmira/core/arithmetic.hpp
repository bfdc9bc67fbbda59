#pragma once
// A small arithmetic language over named columns: decimal numbers, names, unary
// minus (and unary plus where allowed), + - * / and parentheses; multiplication and
// division bind tighter than addition and subtraction, operators of equal precedence
// apply from left to right, unary signs bind tightest. An expression is parsed once
// into a postfix program over the caller's named slots and evaluated over whole
// columns of doubles. Nothing else is accepted: no calls, attributes, other
// operators or names outside the slots, no number beyond the range of a double, no
// nesting of signs and parentheses deeper than a few hundred levels.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesmira::core::arithmetic {

struct Options {
  bool unary_plus = false;
  // A zero divisor is an error; otherwise division follows IEEE rules (inf, NaN).
  bool division_by_zero_is_error = true;
};

// Why an expression was refused, and where: `position` is the 0-based offset of
// the offending character among the characters of the UTF-8 text (for division by
// zero, the row). The message quotes a character whole, with its code point when it
// is not plain ASCII, so it is valid UTF-8 whatever the text.
class ExpressionError : public std::runtime_error {
 public:
  enum class Kind { malformed, unknown_name, division_by_zero };
  ExpressionError(Kind kind, std::size_t position, std::string name, const std::string& what)
      : std::runtime_error(what), kind_(kind), position_(position), name_(std::move(name)) {}
  Kind kind() const { return kind_; }
  std::size_t position() const { return position_; }
  // The unknown name, for `unknown_name`.
  const std::string& name() const { return name_; }

 private:
  Kind kind_;
  std::size_t position_;
  std::string name_;
};

class Program {
 public:
  // Parses `text`; a name must be one of `slots` (exactly, case included) and
  // stands for the column of that index. Throws ExpressionError.
  static Program parse(std::string_view text, std::span<const std::string> slots, Options options = {});

  // Whether the expression reads slot `slot`.
  bool uses(std::size_t slot) const;

  // The value of every row: `columns[s]` is the column of slot s (every column has
  // `out.size()` rows; slots the expression does not read may be empty). Throws
  // ExpressionError for the first row with a zero divisor when the options say so.
  void evaluate(std::span<const std::span<const double>> columns, std::span<double> out) const;

 private:
  enum class Op { number, slot, negate, add, subtract, multiply, divide };
  struct Step {
    Op op;
    double number = 0.0;
    std::size_t slot = 0;
  };

  friend class Parser;
  Options options_;
  std::vector<Step> steps_;
  std::vector<bool> used_;
};

}  // namespace vesmira::core::arithmetic
