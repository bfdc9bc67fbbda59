// Tests of the arithmetic language: parsing, refusals and evaluation.
#include "vesmira/core/arithmetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "repeated_text.hpp"

using namespace vesmira::core::arithmetic;

namespace {

constexpr double missing = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

const std::vector<std::string> metric_names{"rmse", "mae", "r2"};

// The expression's value for one row of the three metrics.
double value(const std::string& text, std::vector<double> row = {2.0, 4.0, 0.5}, Options options = {}) {
  const Program program = Program::parse(text, metric_names, options);
  std::vector<std::span<const double>> columns;
  // Each value becomes a column of one row. The spans point into `row`, the function's own copy,
  // which outlives the evaluation.
  for (const double& v : row) columns.emplace_back(&v, 1);
  double out = 0.0;
  program.evaluate(columns, {&out, 1});
  return out;
}

// An accepted text is recorded as a failure, but the function still has to return a kind, and
// `position` then keeps the caller's value. For a division by zero, the position is a row and not
// a place in the text.
ExpressionError::Kind refusal(const std::string& text, Options options = {}, std::size_t* position = nullptr) {
  try {
    value(text, {2.0, 4.0, 0.5}, options);
  } catch (const ExpressionError& e) {
    if (position) *position = e.position();
    return e.kind();
  }
  ADD_FAILURE() << "accepted: " << text;
  return ExpressionError::Kind::malformed;
}

}  // namespace

TEST(Arithmetic, PrecedenceAssociativityAndSigns) {
  struct Case { const char* text; double expected; };
  // The expected values tell the groupings apart: taken from the right, mae - rmse - 1 would be 4
  // - (2 - 1) = 3 and mae / rmse / 2 would be 4 / (2 / 2) = 4.
  for (const Case& c : std::vector<Case>{
           {"rmse*0.5 + mae*0.5", 3.0},
           {"rmse + mae * r2", 4.0},
           {"(rmse + mae) * r2", 3.0},
           {"mae - rmse - 1", 1.0},       // left to right
           {"mae / rmse / 2", 1.0},       // left to right
           {"-r2", -0.5},
           {"-rmse * mae", -8.0},          // unary minus binds tightest
           {"mae - -rmse", 6.0},
           {"--rmse", 2.0},
           {"2*-3", -6.0},
           {"  7  ", 7.0},
           {"10.25", 10.25},
           {"\trmse\n", 2.0},
       })
    EXPECT_DOUBLE_EQ(value(c.text), c.expected) << c.text;
}

TEST(Arithmetic, NotANumberPropagates) {
  EXPECT_TRUE(std::isnan(value("rmse*0.5 + mae*0.5", {missing, 1.0, 0.0})));
}

TEST(Arithmetic, RefusesWhatTheGrammarDoesNot) {
  struct Case { const char* text; ExpressionError::Kind kind; std::size_t position; };
  using K = ExpressionError::Kind;
  // Positions count from 0 and point at what can't be accepted: in "rmse ** 2" the second star, at
  // 6, since the first is a valid operator. When the text ends too early, the position is its
  // length.
  for (const Case& c : std::vector<Case>{
           {"", K::malformed, 0},
           {"   ", K::malformed, 3},
           {"rmse ** 2", K::malformed, 6},
           {"rmse ^ 2", K::malformed, 5},
           {"abs(rmse)", K::malformed, 3},
           {"rmse.real", K::malformed, 4},
           {"rmse +", K::malformed, 6},
           {"(rmse + mae", K::malformed, 11},
           {"rmse)", K::malformed, 4},
           {"rmse mae", K::malformed, 5},
           {"1e3", K::malformed, 1},
           {".5", K::malformed, 0},
           {"5.", K::malformed, 2},
           {"+rmse", K::malformed, 0},     // no unary plus unless allowed
           {"mape * 2", K::unknown_name, 0},
           {"RMSE", K::unknown_name, 0},   // names match with regard to case
           {"__import__", K::unknown_name, 0},
       }) {
    // No case expects 999, so a position that was never set fails the check.
    std::size_t position = 999;
    EXPECT_EQ(refusal(c.text, {}, &position), c.kind) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
}

TEST(Arithmetic, DivisionByZeroIsAnErrorOrIeeeAsAsked) {
  std::size_t row = 999;
  EXPECT_EQ(refusal("mae / (rmse - 2)", {}, &row), ExpressionError::Kind::division_by_zero);
  const Options ieee{.unary_plus = true, .division_by_zero_is_error = false};
  EXPECT_EQ(value("mae / (rmse - 2)", {2.0, 4.0, 0.5}, ieee), infinite);
  // 0 / 0 is not a number, while 4 / 0 above is infinite.
  EXPECT_TRUE(std::isnan(value("(rmse - 2) / (rmse - 2)", {2.0, 4.0, 0.5}, ieee)));
  EXPECT_DOUBLE_EQ(value("+mae", {2.0, 4.0, 0.5}, ieee), 4.0);
}

TEST(Arithmetic, EvaluatesWholeColumnsAndReportsTheFirstZeroDivisorRow) {
  const std::vector<std::string> names{"target", "confronto"};
  // The zero divisor is in row 2, counting from 0, which is what `position` must report.
  const std::vector<double> target{10, 20, 30, 40}, population{5, 4, 0, 8};
  const std::vector<std::span<const double>> columns{target, population};
  std::vector<double> out(4);
  const Program per_head = Program::parse("target / confronto", names);
  EXPECT_TRUE(per_head.uses(0));
  EXPECT_TRUE(per_head.uses(1));
  try {
    per_head.evaluate(columns, out);
    ADD_FAILURE() << "division by zero accepted";
  } catch (const ExpressionError& e) {
    EXPECT_EQ(e.kind(), ExpressionError::Kind::division_by_zero);
    EXPECT_EQ(e.position(), 2u);
  }
  const Program doubled = Program::parse("target * 2", names);
  EXPECT_FALSE(doubled.uses(1));
  // `uses` tells a caller which columns may be left empty: this program doesn't read column 1.
  const std::vector<std::span<const double>> target_only{target, {}};  // unread columns may be empty
  doubled.evaluate(target_only, out);
  EXPECT_EQ(out, (std::vector<double>{20, 40, 60, 80}));
}

namespace {

// Whether `text` is valid UTF-8: what the interpreter needs of a message.
bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character. Bytes 0x80 to 0xC1 give 0 because they
    // can't start one: they are continuation bytes or would begin an overlong form.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Checked before the loop below, so that a cut sequence isn't read past the end of the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string refusal_text(const std::string& text, Options options = {}) {
  try {
    value(text, {2.0, 4.0, 0.5}, options);
  } catch (const ExpressionError& e) {
    return e.what();
  }
  return "accepted";
}


}  // namespace

TEST(Arithmetic, DeepNestingIsRefusedNotOverflowed) {
  // The inner call builds "rmse" followed by the closing parentheses, and the outer one puts the
  // opening ones in front. With 256 levels allowed, the parenthesis that goes too far is the
  // 257th.
  const std::string deep = repeated("(", 50'000, "", repeated(")", 50'000, "rmse"));
  EXPECT_NE(refusal_text(deep).find("malformed expression at position 257: nested deeper than 256 levels"),
            std::string::npos)
      << refusal_text(deep);
  EXPECT_EQ(refusal(repeated("-", 200'000, "", "rmse")), ExpressionError::Kind::malformed);
  // Unary plus is allowed here so that the refusal comes from the depth and not from the plus
  // sign.
  const Options signs{.unary_plus = true, .division_by_zero_is_error = false};
  EXPECT_EQ(refusal(repeated("+-", 100'000, "", "rmse"), signs), ExpressionError::Kind::malformed);
  // A few hundred levels pass: far beyond any real expression.
  EXPECT_DOUBLE_EQ(value(repeated("(", 200, "", repeated(")", 200, "rmse"))), 2.0);
  // An even number of minus signs leaves the value at 2.
  EXPECT_DOUBLE_EQ(value(repeated("-", 254, "", "rmse")), 2.0);
  // Long but flat: no limit on the length.
  EXPECT_DOUBLE_EQ(value(repeated(" + rmse", 100'000, "0")), 200'000.0);
}

TEST(Arithmetic, RefusalsQuoteWholeCharactersAtTheirCharacterPosition) {
  // The text is a std::string because one case holds a zero byte, where a plain C string would
  // end; its length of 10 is given for the same reason.
  struct Case { std::string text; std::string expected; };
  for (const Case& c : std::vector<Case>{
           {"rmse \xC3\x97 2", "position 6: unexpected '\xC3\x97' (U+00D7)"},        // multiplication sign
           {"rmse \xE2\x88\x92 mae", "position 6: unexpected '\xE2\x88\x92' (U+2212)"},  // minus sign
           {"rmse\xE2\x80\x8B+ mae", "position 5: unexpected '\xE2\x80\x8B' (U+200B)"},  // zero-width space
           {"\xC3\xA9\xC3\xA9 + (", "position 1: expected an operand, found '\xC3\xA9' (U+00E9)"},
           {"(\xF0\x9F\x98\x80)", "position 2: expected an operand, found '\xF0\x9F\x98\x80' (U+1F600)"},
           {"rmse \xFF", "position 6: unexpected byte 0xFF"},
           {"rmse \xC3", "position 6: unexpected byte 0xC3"},                        // a cut sequence
           {"rmse \xED\xA0\x80 + \xC3\x97", "position 6: unexpected U+D800"},         // a lone surrogate
           {"(rmse \xED\xA0\x80", "position 7: expected ')', found U+D800"},
           {std::string("rmse \0 mae", 10), "position 6: unexpected U+0000"},
       }) {
    // Messages count positions from 1, while `position()` counts from 0, as the checks after the
    // loop show. Bytes that don't form a character, and lone surrogates, are named by number,
    // since quoting them would make the message invalid UTF-8.
    const std::string message = refusal_text(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_TRUE(valid_utf8(message)) << message;
  }
  std::size_t position = 0;
  EXPECT_EQ(refusal("\xC3\xA9\xC3\xA9 + mape", {}, &position), ExpressionError::Kind::malformed);
  EXPECT_EQ(refusal("rmse + \xC3\x97", {}, &position), ExpressionError::Kind::malformed);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(refusal("\xED\xA0\x80\xC3\xA9 + x", {}, &position), ExpressionError::Kind::malformed);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(refusal("rmse + (\xED\xA0\x80", {}, &position), ExpressionError::Kind::malformed);
  EXPECT_EQ(position, 8u);
}

TEST(Arithmetic, NumbersBeyondADoubleAreRefused) {
  // A 1 followed by 399 zeros has 400 digits, far above the largest double, about 1.8e308.
  const std::string huge = repeated("0", 399, "rmse + 1");
  EXPECT_NE(refusal_text(huge).find("position 8: the number 10000000000000000000... (400 characters) "
                                                "is out of the range of a double"),
            std::string::npos)
      << refusal_text(huge);
  // Too small is refused as well: this is 1e-401, which a double can't tell from zero. The same
  // zeros without the final 1 are exactly zero and pass.
  EXPECT_EQ(refusal(repeated("0", 400, "0.", "1")), ExpressionError::Kind::malformed);
  EXPECT_DOUBLE_EQ(value(repeated("0", 400, "0.")), 0.0);
  EXPECT_DOUBLE_EQ(value(repeated("0", 300, "1")), 1e300);
}

// Random texts over the grammar's characters and a few others: each one is parsed
// or refused with an ExpressionError whose message is valid UTF-8.
TEST(Arithmetic, FuzzedTextsAreParsedOrRefused) {
  const std::vector<std::string> pieces{"rmse", "mae", "r2",  "0.5", "7",    "(",  ")",  "-",  "+",   "*",
                                        "/",    " ",   ".",   "e",   "**",   "x(", "\xC3\x97", "\xE2\x88\x92",
                                        "\xFF", "\xC3", "_",  "1e9", "\t",   ",",  "'",  "\"", "\xE2\x80\x8B"};
  // A fixed, nonzero start makes the sequence repeatable; from zero, the shifts and exclusive ors
  // below would yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t parsed = 0, refused = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    // Every hundredth round may join up to 1,999 pieces, the others up to 23; a length of 0 tries
    // the empty text.
    const std::size_t length = next() % (round % 100 == 0 ? 2'000 : 24);
    for (std::size_t i = 0; i < length; ++i) text += pieces[next() % pieces.size()];
    // The two lowest bits of the round run through the four combinations of options.
    const Options options{.unary_plus = (round & 1) != 0, .division_by_zero_is_error = (round & 2) != 0};
    try {
      value(text, {2.0, 4.0, 0.5}, options);
      ++parsed;
    } catch (const ExpressionError& e) {
      // An exception of another type isn't caught here and fails the test.
      ++refused;
      ASSERT_TRUE(valid_utf8(e.what())) << e.what();
    }
  }
  // Both outcomes must occur, or the loop would have exercised just one side of the parser.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(refused, 0u);
}
