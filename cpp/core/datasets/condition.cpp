#include "core/datasets/condition.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::core::datasets {
namespace {

constexpr int kMaximumDepth = 200;
constexpr std::size_t kParsedMemoCapacity = 512;

enum class TokenKind { kName, kText, kNumber, kIdentifier, kOperator, kAnd, kOr, kNot, kOpen, kClose, kMinus, kPlus, kEnd };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // name, text, identifier; the spelling of a number
  CompareOp op = CompareOp::kEq;
  Literal number;
  std::size_t position = 0;
};

[[noreturn]] void refuse(std::string_view text, const std::string& reason) {
  throw common::InvalidArgument(common::str_cat("Invalid condition \"", text, "\": ", reason));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_identifier_char(char c) { return is_identifier_start(c) || is_digit(c); }

// Reads a number by Python's grammar: decimal, hexadecimal, octal and binary integers
// with single underscores between digits, and point or exponent floats.
class NumberReader {
 public:
  NumberReader(std::string_view text, std::size_t start) : text_(text), at_(start) {}

  Literal read(std::size_t* end) {
    Literal literal;
    if (peek() == '0' && (lower(peek(1)) == 'x' || lower(peek(1)) == 'o' || lower(peek(1)) == 'b')) {
      const char prefix = lower(peek(1));
      at_ += 2;
      const int base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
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
        if (is_digit(peek())) spelled += digit_run(is_digit);
      }
      if (lower(peek()) == 'e') {
        std::size_t mark = at_;
        std::string exponent = "e";
        ++at_;
        if (peek() == '+' || peek() == '-') exponent += text_[at_++];
        std::string digits = digit_run(is_digit);
        if (digits.empty()) {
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
        literal = integer_literal(spelled, 10);
      } else {
        literal.kind = Literal::Kind::kFloat;
        literal.number = std::strtod(spelled.c_str(), nullptr);
      }
    }
    if (lower(peek()) == 'j') fail("complex numbers are not part of the language");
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
    return 99;
  }
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

  template <typename Accept>
  std::string digit_run(Accept accept) {
    std::string digits;
    while (accept(peek())) {
      digits += peek();
      ++at_;
      if (peek() == '_') {
        if (!accept(peek(1))) fail("invalid number");
        ++at_;
      }
    }
    return digits;
  }

  static Literal integer_literal(const std::string& digits, int base) {
    Literal literal;
    std::int64_t value = 0;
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

// Reads the quoted text or backticked name starting at `start` (the opening quote),
// resolving backslash escapes; an unknown escape keeps its backslash, as Python does.
std::string read_quoted(std::string_view text, std::size_t start, std::size_t* end) {
  const char quote = text[start];
  std::string value;
  std::size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == quote) {
      *end = i + 1;
      return value;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      switch (next) {
        case '\\': value += '\\'; break;
        case '\'': value += '\''; break;
        case '"': value += '"'; break;
        case '`': value += '`'; break;
        case 'n': value += quote == '`' ? std::string("\\n") : std::string("\n"); break;
        case 't': value += quote == '`' ? std::string("\\t") : std::string("\t"); break;
        case 'r': value += quote == '`' ? std::string("\\r") : std::string("\r"); break;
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

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto previous_is_operand_end = [&tokens]() {
    if (tokens.empty()) return false;
    const TokenKind kind = tokens.back().kind;
    return kind == TokenKind::kName || kind == TokenKind::kIdentifier || kind == TokenKind::kClose ||
           kind == TokenKind::kText || kind == TokenKind::kNumber;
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
      token.text = read_quoted(text, i, &i);
    } else if (c == '"' || c == '\'') {
      token.kind = TokenKind::kText;
      token.text = read_quoted(text, i, &i);
    } else if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
      token.kind = TokenKind::kNumber;
      token.number = NumberReader(text, i).read(&i);
    } else if (is_identifier_start(c)) {
      std::size_t end = i;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      token.text = std::string(text.substr(i, end - i));
      i = end;
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) refuse(text, "string prefixes are not part of the language");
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
      refuse(text, "subscripts are not part of the condition language");
    } else {
      refuse(text, common::str_cat("unexpected character '", c, "' at position ", i));
    }
    tokens.push_back(std::move(token));
  }
  Token end;
  end.kind = TokenKind::kEnd;
  end.position = text.size();
  tokens.push_back(end);
  return tokens;
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens, ConditionOptions options)
      : text_(text), tokens_(std::move(tokens)), options_(options) {}

  ConditionTree parse() {
    if (current().kind == TokenKind::kEnd) refuse(text_, "the condition is empty");
    tree_.root = parse_or(0);
    if (current().kind != TokenKind::kEnd) unexpected();
    return std::move(tree_);
  }

 private:
  const Token& current() const { return tokens_[at_]; }
  const Token& advance() { return tokens_[at_++]; }

  [[noreturn]] void unexpected() const {
    const Token& token = current();
    if (token.kind == TokenKind::kEnd) refuse(text_, "the condition ends too early");
    refuse(text_, common::str_cat("unexpected ", describe(token), " at position ", token.position));
  }

  static std::string describe(const Token& token) {
    switch (token.kind) {
      case TokenKind::kName: return "name `" + token.text + "`";
      case TokenKind::kIdentifier: return "name " + token.text;
      case TokenKind::kText: return "text \"" + token.text + "\"";
      case TokenKind::kNumber: return "number";
      case TokenKind::kOperator: return common::str_cat("operator \"", operator_text(token.op), "\"");
      case TokenKind::kAnd: return "\"and\"";
      case TokenKind::kOr: return "\"or\"";
      case TokenKind::kNot: return "\"not\"";
      case TokenKind::kOpen: return "\"(\"";
      case TokenKind::kClose: return "\")\"";
      case TokenKind::kMinus: return "\"-\"";
      case TokenKind::kPlus: return "\"+\"";
      case TokenKind::kEnd: return "end";
    }
    return "token";
  }

  int add(ConditionNode node) {
    tree_.nodes.push_back(std::move(node));
    return static_cast<int>(tree_.nodes.size()) - 1;
  }

  int combine(ConditionNode::Kind kind, std::vector<int> children) {
    if (children.size() == 1) return children[0];
    ConditionNode node;
    node.kind = kind;
    node.children = std::move(children);
    return add(std::move(node));
  }

  void check_depth(int depth) const {
    if (depth > kMaximumDepth) refuse(text_, "the condition is nested too deeply");
  }

  int parse_or(int depth) {
    check_depth(depth);
    std::vector<int> children{parse_and(depth + 1)};
    while (current().kind == TokenKind::kOr) {
      if (!options_.allow_or) refuse(text_, "clauses can only be joined by \"and\" here");
      advance();
      children.push_back(parse_and(depth + 1));
    }
    return combine(ConditionNode::Kind::kOr, std::move(children));
  }

  int parse_and(int depth) {
    check_depth(depth);
    std::vector<int> children{parse_not(depth + 1)};
    while (current().kind == TokenKind::kAnd) {
      advance();
      children.push_back(parse_not(depth + 1));
    }
    return combine(ConditionNode::Kind::kAnd, std::move(children));
  }

  int parse_not(int depth) {
    check_depth(depth);
    if (current().kind == TokenKind::kNot) {
      advance();
      ConditionNode node;
      node.kind = ConditionNode::Kind::kNot;
      node.children.push_back(parse_not(depth + 1));
      return add(std::move(node));
    }
    if (current().kind == TokenKind::kOpen) {
      advance();
      const int inner = parse_or(depth + 1);
      if (current().kind != TokenKind::kClose) unexpected();
      advance();
      return inner;
    }
    return parse_comparison();
  }

  // operand (op operand)+; a chain a < b < c is a < b and b < c.
  int parse_comparison() {
    Operand left = parse_operand();
    if (current().kind != TokenKind::kOperator) {
      if (current().kind == TokenKind::kEnd) refuse(text_, "a comparison is incomplete");
      refuse(text_, common::str_cat("expected a comparison operator at position ", current().position));
    }
    std::vector<int> links;
    while (current().kind == TokenKind::kOperator) {
      const CompareOp op = advance().op;
      Operand right = parse_operand();
      links.push_back(add(make_comparison(left, op, right)));
      left = std::move(right);
    }
    return combine(ConditionNode::Kind::kAnd, std::move(links));
  }

  ConditionNode make_comparison(const Operand& left, CompareOp op, const Operand& right) const {
    ConditionNode node;
    node.kind = ConditionNode::Kind::kCompare;
    if (left.is_column) {
      node.left = left;
      node.op = op;
      node.right = right;
    } else if (right.is_column) {
      node.left = right;
      node.op = mirrored(op);
      node.right = left;
    } else {
      refuse(text_, "a comparison needs a column on one side");
    }
    return node;
  }

  Operand parse_operand() {
    Operand operand;
    int sign = 1;
    bool signed_number = false;
    while (current().kind == TokenKind::kMinus || current().kind == TokenKind::kPlus) {
      if (current().kind == TokenKind::kMinus) sign = -sign;
      signed_number = true;
      advance();
    }
    const Token& token = current();
    switch (token.kind) {
      case TokenKind::kName:
        if (signed_number) refuse(text_, "arithmetic is not part of the condition language");
        operand.is_column = true;
        operand.column = token.text;
        break;
      case TokenKind::kText:
        if (signed_number) refuse(text_, "arithmetic is not part of the condition language");
        operand.literal.kind = Literal::Kind::kText;
        operand.literal.text = token.text;
        break;
      case TokenKind::kNumber:
        operand.literal = token.number;
        break;
      case TokenKind::kIdentifier:
        if (token.text == "True" || token.text == "False") {
          if (signed_number) refuse(text_, "arithmetic is not part of the condition language");
          operand.literal.kind = Literal::Kind::kBool;
          operand.literal.integer = token.text == "True" ? 1 : 0;
        } else if (token.text == "inf" || token.text == "Inf") {
          operand.literal.kind = Literal::Kind::kFloat;
          operand.literal.number = std::numeric_limits<double>::infinity();
        } else if (token.text == "nan" || token.text == "NaN") {
          operand.literal.kind = Literal::Kind::kFloat;
          operand.literal.number = std::numeric_limits<double>::quiet_NaN();
        } else {
          if (signed_number) refuse(text_, "arithmetic is not part of the condition language");
          operand.is_column = true;
          operand.column = token.text;
        }
        break;
      default:
        unexpected();
    }
    advance();
    if (sign < 0) {
      Literal& literal = operand.literal;
      if (literal.kind == Literal::Kind::kInt) {
        if (literal.integer == std::numeric_limits<std::int64_t>::min()) {
          literal.kind = Literal::Kind::kFloat;
          literal.number = -static_cast<double>(literal.integer);
        } else {
          literal.integer = -literal.integer;
        }
      } else {
        literal.number = -literal.number;
      }
    }
    const TokenKind next = current().kind;
    if (next == TokenKind::kName || next == TokenKind::kIdentifier || next == TokenKind::kText ||
        next == TokenKind::kNumber || next == TokenKind::kOpen) {
      refuse(text_, common::str_cat("expected an operator at position ", current().position));
    }
    if (next == TokenKind::kMinus || next == TokenKind::kPlus) {
      refuse(text_, "arithmetic is not part of the condition language");
    }
    return operand;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  ConditionOptions options_;
  std::size_t at_ = 0;
  ConditionTree tree_;
};

// Recently parsed texts, most recent first.
class ParsedMemo {
 public:
  std::shared_ptr<const ConditionTree> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }

  void put(const std::string& key, std::shared_ptr<const ConditionTree> tree) {
    std::lock_guard lock(mutex_);
    if (index_.contains(key)) return;
    order_.emplace_front(key, std::move(tree));
    index_.emplace(key, order_.begin());
    if (order_.size() > kParsedMemoCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const ConditionTree>>;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace

double Literal::as_double() const {
  return kind == Kind::kFloat ? number : static_cast<double>(integer);
}

ConditionTree parse_condition(std::string_view text, ConditionOptions options) {
  return Parser(text, tokenize(text), options).parse();
}

std::shared_ptr<const ConditionTree> parse_condition_cached(std::string_view text, ConditionOptions options) {
  static ParsedMemo memo;
  std::string key;
  key.reserve(text.size() + 1);
  key += options.allow_or ? '1' : '0';
  key += text;
  if (auto tree = memo.get(key)) return tree;
  auto tree = std::make_shared<const ConditionTree>(parse_condition(text, options));
  memo.put(key, tree);
  return tree;
}

CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::kLt: return CompareOp::kGt;
    case CompareOp::kLe: return CompareOp::kGe;
    case CompareOp::kGt: return CompareOp::kLt;
    case CompareOp::kGe: return CompareOp::kLe;
    default: return op;
  }
}

const char* operator_text(CompareOp op) {
  switch (op) {
    case CompareOp::kEq: return "==";
    case CompareOp::kNe: return "!=";
    case CompareOp::kLt: return "<";
    case CompareOp::kLe: return "<=";
    case CompareOp::kGt: return ">";
    case CompareOp::kGe: return ">=";
  }
  return "==";
}

namespace {
std::string quoted(std::string_view value, char quote) {
  std::string out;
  out.reserve(value.size() + 2);
  out += quote;
  for (char c : value) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}
}  // namespace

std::string quote_name(std::string_view name) { return quoted(name, '`'); }

std::string quote_text(std::string_view value) { return quoted(value, '"'); }

}  // namespace pellar::core::datasets
