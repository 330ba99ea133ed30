/*
 * Turns the text of a condition into a flat list of tokens in one pass from left to right, without
 * looking at how the tokens fit together. The first character at the cursor picks the kind of
 * token; quoted texts, backticked names and numbers go to readers that move the cursor past what
 * they consumed. Whatever the language leaves out, such as calls, subscripts and attribute access,
 * stops the pass with an exception, so a caller gets either the complete list or none.
 */
#include "core/datasets/condition_internal.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/str_cat.hpp"
#include "common/utf8.hpp"

namespace pellar::core::datasets::internal {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_start(char c) {
  // Every byte from 0x80 up counts as a letter, so names in UTF-8 pass whole without being
  // decoded. The cast matters where char is signed, since such bytes would compare as negative
  // there.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_identifier_char(char c) { return is_identifier_start(c) || is_digit(c); }

// Reads a number by Python's grammar: decimal, hexadecimal, octal and binary integers
// with single underscores between digits, and point or exponent floats.
class NumberReader {
 public:
  // Takes the whole condition and an offset, not a substring, so that the positions in its
  // messages count from the start of the condition.
  NumberReader(std::string_view text, std::size_t start) : text_(text), at_(start) {}

  Literal read(std::size_t* end) {
    Literal literal;
    if (peek() == '0' && (lower(peek(1)) == 'x' || lower(peek(1)) == 'o' || lower(peek(1)) == 'b')) {
      const char prefix = lower(peek(1));
      at_ += 2;
      const int base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
      // One underscore may follow the prefix, as in "0x_ff"; those between digits are handled by
      // the digit run.
      if (peek() == '_') ++at_;
      std::string digits = digit_run([base](char c) { return digit_value(c) < base; });
      if (digits.empty()) fail("invalid number");
      literal = integer_literal(digits, base);
    } else {
      std::string spelled = digit_run(is_digit);
      bool is_float = false;
      if (peek() == '.') {
        is_float = true;
        ++at_;
        spelled += '.';
        // Digits after the point are optional, so "1." is a float; the check also keeps an
        // underscore right after the point from being taken.
        if (is_digit(peek())) spelled += digit_run(is_digit);
      }
      if (lower(peek()) == 'e') {
        std::size_t mark = at_;
        std::string exponent = "e";
        ++at_;
        if (peek() == '+' || peek() == '-') exponent += text_[at_++];
        std::string digits = digit_run(is_digit);
        if (digits.empty()) {
          // Steps back to the "e" so that the reported position is that of the exponent, not of
          // the place where its digits were expected.
          at_ = mark;
          fail("invalid number");
        }
        spelled += exponent + digits;
        is_float = true;
      }
      if (spelled.empty() || spelled == ".") fail("invalid number");
      if (!is_float) {
        // Python refuses leading zeros on a non-zero decimal integer ("07").
        if (spelled.size() > 1 && spelled[0] == '0' && spelled.find_first_not_of('0') != std::string::npos) {
          fail("leading zeros are not allowed in a decimal integer");
        }
        // Zeros alone, such as "000", get past the check above and read as 0; "007.5" never
        // reaches it, being a float.
        literal = integer_literal(spelled, 10);
      } else {
        literal.kind = Literal::Kind::kFloat;
        literal.number = std::strtod(spelled.c_str(), nullptr);
      }
    }
    if (lower(peek()) == 'j') fail("complex numbers are not part of the language");
    // A number must end at a character that cannot continue it. Otherwise "12abc" would fall apart
    // into a number and a name, and "1.2.3" into two numbers.
    if (is_identifier_char(peek()) || peek() == '.') fail("invalid number");
    *end = at_;
    return literal;
  }

 private:
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  static int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    const char l = lower(c);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    // Larger than any base in use, so a character that is no digit fails the "less than base" test
    // in every base.
    return 99;
  }
  // Past the end it gives a zero character, which no digit test accepts, so the loops that use it
  // need no bounds check of their own.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

  template <typename Accept>
  std::string digit_run(Accept accept) {
    std::string digits;
    while (accept(peek())) {
      digits += peek();
      ++at_;
      if (peek() == '_') {
        // An underscore must have a digit of the same base right after it: "1_000" yields "1000",
        // while "1_" and "1__0" are refused. The digits are returned without their underscores, as
        // the conversions expect.
        if (!accept(peek(1))) fail("invalid number");
        ++at_;
      }
    }
    return digits;
  }

  static Literal integer_literal(const std::string& digits, int base) {
    Literal literal;
    std::int64_t value = 0;
    // The sign is a token of its own, so the digits are never negative here. A value above
    // 9223372036854775807 makes from_chars report an error, and the float branch below takes over.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error == std::errc() && end == digits.data() + digits.size()) {
      literal.kind = Literal::Kind::kInt;
      literal.integer = value;
      return literal;
    }
    // Beyond 64 bits: kept as the nearest float.
    double number = 0.0;
    for (char c : digits) number = number * base + digit_value(c);
    literal.kind = Literal::Kind::kFloat;
    literal.number = number;
    return literal;
  }

  [[noreturn]] void fail(const std::string& reason) const {
    throw common::InvalidArgument(common::str_cat("Invalid condition \"", text_, "\": ", reason, " at position ", at_));
  }

  std::string_view text_;
  std::size_t at_;
};

// The four hexadecimal digits of a "\u" escape at `at` (the backslash), or refuses.
std::uint32_t unicode_escape(std::string_view text, std::size_t at) {
  // Six characters are needed from the backslash on: the backslash, the "u" and four digits.
  // Checking first keeps the loop within the text.
  if (at + 6 > text.size()) refuse(text, "a \\u escape needs four hexadecimal digits");
  std::uint32_t code = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    const int digit = is_digit(c)              ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) refuse(text, "a \\u escape needs four hexadecimal digits");
    code = code * 16 + static_cast<std::uint32_t>(digit);
  }
  return code;
}

// Reads the quoted text or backticked name starting at `start` (the opening quote),
// resolving backslash escapes; an unknown escape keeps its backslash, as Python does.
// Texts also read "\uXXXX" escapes (JSON writes lists of texts with them), a surrogate
// pair as one character.
std::string read_quoted(std::string_view text, std::size_t start, std::size_t* end) {
  const char quote = text[start];
  std::string value;
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == quote) {
      // A doubled backtick inside a backticked name stands for one backtick.
      if (quote == '`' && i + 1 < text.size() && text[i + 1] == '`') {
        value += '`';
        i += 2;
        continue;
      }
      *end = i + 1;
      return value;
    }
    // A backslash that is the very last character has nothing to escape; it is added as it is, and
    // the loop then ends in the refusal of an unclosed quote.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      switch (next) {
        case '\\':
          value += '\\';
          break;
        case '\'':
          value += '\'';
          break;
        case '"':
          value += '"';
          break;
        case '`':
          value += '`';
          break;
        case 'n':
          // A backticked name keeps the backslash and the letter as two characters, where a text
          // gets the control character. The same goes for "t", "r" and "u" below.
          value += quote == '`' ? std::string("\\n") : std::string("\n");
          break;
        case 't':
          value += quote == '`' ? std::string("\\t") : std::string("\t");
          break;
        case 'r':
          value += quote == '`' ? std::string("\\r") : std::string("\r");
          break;
        case 'u':
          if (quote != '`') {
            std::uint32_t code = unicode_escape(text, i);
            i += 6;
            if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i] == '\\' && text[i + 1] == 'u') {
              const std::uint32_t low = unicode_escape(text, i);
              if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
              }
            }
            common::append_utf8(value, static_cast<char32_t>(code));
            // The cursor has already moved past the escape, so the shared step of two below the
            // switch must be skipped.
            continue;
          }
          value += "\\u";
          break;
        default:
          value += '\\';
          value += next;
      }
      i += 2;
      continue;
    }
    value += c;
    ++i;
  }
  refuse(text, quote == '`' ? "a name in backticks is not closed" : "a quoted text is not closed");
}

}  // namespace

void refuse(std::string_view text, const std::string& reason) {
  throw common::InvalidArgument(common::str_cat("Invalid condition \"", text, "\": ", reason));
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  // Tells a grouping or list bracket from a call or subscript by the token before it: "f(" and
  // "x[" are refused, while "x in (" and "and (" open a group. At the start of the text nothing
  // precedes, so a bracket is accepted.
  auto previous_is_operand_end = [&tokens]() {
    if (tokens.empty()) return false;
    const TokenKind kind = tokens.back().kind;
    // "in" is the membership keyword, not an operand.
    if (kind == TokenKind::kIdentifier) return tokens.back().text != "in";
    return kind == TokenKind::kName || kind == TokenKind::kClose || kind == TokenKind::kText ||
           kind == TokenKind::kNumber || kind == TokenKind::kListClose;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    Token token;
    token.position = i;
    if (c == '`') {
      token.kind = TokenKind::kName;
      // The start is passed by value and the end through the pointer, so using the cursor for both
      // is well defined.
      token.text = read_quoted(text, i, &i);
    } else if (c == '"' || c == '\'') {
      token.kind = TokenKind::kText;
      // Tested before the lone point further down, which is refused as attribute access; ".5" has
      // to be recognised as a number first.
      token.text = read_quoted(text, i, &i);
    } else if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
      token.kind = TokenKind::kNumber;
      token.number = NumberReader(text, i).read(&i);
    } else if (is_identifier_start(c)) {
      std::size_t end = i;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      token.text = std::string(text.substr(i, end - i));
      i = end;
      if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        refuse(text, "string prefixes are not part of the language");
      // The keywords are matched in lower case only, so "AND" becomes an ordinary identifier. "in"
      // also stays an identifier.
      if (token.text == "and") {
        token.kind = TokenKind::kAnd;
      } else if (token.text == "or") {
        token.kind = TokenKind::kOr;
      } else if (token.text == "not") {
        token.kind = TokenKind::kNot;
      } else {
        token.kind = TokenKind::kIdentifier;
      }
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      std::size_t end = i + 1;
      while (end < text.size() && (text[end] == '=' || text[end] == '!' || text[end] == '<' || text[end] == '>')) ++end;
      // The whole run of operator characters is taken before it is matched, so "=>" or "<>" is
      // refused as one unknown operator and not split into two. A single "=" is refused too.
      const std::string_view spelled = text.substr(i, end - i);
      token.kind = TokenKind::kOperator;
      if (spelled == "==") {
        token.op = CompareOp::kEq;
      } else if (spelled == "!=") {
        token.op = CompareOp::kNe;
      } else if (spelled == "<") {
        token.op = CompareOp::kLt;
      } else if (spelled == "<=") {
        token.op = CompareOp::kLe;
      } else if (spelled == ">") {
        token.op = CompareOp::kGt;
      } else if (spelled == ">=") {
        token.op = CompareOp::kGe;
      } else {
        throw common::InvalidArgument(common::str_cat("Unknown operator \"", spelled, "\""));
      }
      i = end;
    } else if (c == '&') {
      token.kind = TokenKind::kAnd;
      // "&", "&&" and "and" give the same kind of token, so nothing after this can give them
      // different precedence. The same holds for "|", "||" and "or".
      i += (i + 1 < text.size() && text[i + 1] == '&') ? 2 : 1;
    } else if (c == '|') {
      token.kind = TokenKind::kOr;
      i += (i + 1 < text.size() && text[i + 1] == '|') ? 2 : 1;
    } else if (c == '~') {
      token.kind = TokenKind::kNot;
      ++i;
    } else if (c == '(') {
      if (previous_is_operand_end()) refuse(text, "calls are not part of the condition language");
      token.kind = TokenKind::kOpen;
      ++i;
    } else if (c == ')') {
      token.kind = TokenKind::kClose;
      ++i;
    } else if (c == '-') {
      token.kind = TokenKind::kMinus;
      ++i;
    } else if (c == '+') {
      token.kind = TokenKind::kPlus;
      ++i;
    } else if (c == '@') {
      refuse(text, "local variables (\"@name\") are not part of the condition language");
    } else if (c == '.') {
      refuse(text, "attribute access is not part of the condition language");
    } else if (c == '[') {
      if (previous_is_operand_end()) refuse(text, "subscripts are not part of the condition language");
      token.kind = TokenKind::kListOpen;
      ++i;
    } else if (c == ']') {
      token.kind = TokenKind::kListClose;
      ++i;
    } else if (c == ',') {
      token.kind = TokenKind::kComma;
      ++i;
    } else {
      refuse(text, common::str_cat("unexpected character '", c, "' at position ", i));
    }
    tokens.push_back(std::move(token));
  }
  // One end token closes every list, even that of an empty text, and its position is one past the
  // last character.
  Token end;
  end.kind = TokenKind::kEnd;
  end.position = text.size();
  tokens.push_back(end);
  return tokens;
}

}  // namespace pellar::core::datasets::internal
