/*
 * Turns the text of a condition into a tree by recursive descent over its tokens. Control runs
 * from `parse_or` through `parse_and` and `parse_not` down to `parse_comparison`, so the nesting
 * of the calls sets how tightly each operator binds, and a parenthesis leads back to `parse_or`.
 * The methods share one cursor into the tokens and one node list, and hand each other node
 * indices; children are added before their parents, so the root is the last node added.
 * `parse_condition_cached` puts a memo before this path, and the quoting functions go the other
 * way, from a name or value to condition text.
 */
#include "core/datasets/condition.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "common/errors.hpp"
#include "common/lru_cache.hpp"
#include "common/str_cat.hpp"
#include "core/datasets/condition_internal.hpp"

namespace pellar::core::datasets {
namespace {

using internal::refuse;
using internal::Token;
using internal::tokenize;
using internal::TokenKind;

// Bounds the recursion, and with it the stack a text can use. A group costs three levels
// (`parse_or`, `parse_and`, `parse_not`) and a "not" costs one: a comparison inside 66 parentheses
// is reached at depth 3 * 66 + 2 = 200 and passes, one more is refused.
constexpr int kMaximumDepth = 200;
constexpr std::size_t kParsedMemoCapacity = 512;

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
  // No bounds check is needed while the list ends with kEnd: callers look at a token's kind before
  // they step over it, and none steps over kEnd.
  const Token& current() const { return tokens_[at_]; }
  const Token& advance() { return tokens_[at_++]; }

  [[noreturn]] void unexpected() const {
    const Token& token = current();
    if (token.kind == TokenKind::kEnd) refuse(text_, "the condition ends too early");
    refuse(text_, common::str_cat("unexpected ", describe(token), " at position ", token.position));
  }

  static std::string describe(const Token& token) {
    switch (token.kind) {
      case TokenKind::kName:
        return "name `" + token.text + "`";
      case TokenKind::kIdentifier:
        return "name " + token.text;
      case TokenKind::kText:
        return "text \"" + token.text + "\"";
      case TokenKind::kNumber:
        return "number";
      case TokenKind::kOperator:
        return common::str_cat("operator \"", operator_text(token.op), "\"");
      case TokenKind::kAnd:
        return "\"and\"";
      case TokenKind::kOr:
        return "\"or\"";
      case TokenKind::kNot:
        return "\"not\"";
      case TokenKind::kOpen:
        return "\"(\"";
      case TokenKind::kClose:
        return "\")\"";
      case TokenKind::kMinus:
        return "\"-\"";
      case TokenKind::kPlus:
        return "\"+\"";
      case TokenKind::kListOpen:
        return "\"[\"";
      case TokenKind::kListClose:
        return "\"]\"";
      case TokenKind::kComma:
        return "\",\"";
      case TokenKind::kEnd:
        return "end";
    }
    return "token";
  }

  int add(ConditionNode node) {
    tree_.nodes.push_back(std::move(node));
    return static_cast<int>(tree_.nodes.size()) - 1;
  }

  int combine(ConditionNode::Kind kind, std::vector<int> children) {
    // A lone clause stands for itself, so a conjunction or disjunction in the tree has two
    // children or more.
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
    // A loop rather than recursion: `a < 1 or b < 2 or c < 3` becomes one node with three children
    // and goes no deeper than two clauses would.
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

  // "not" binds tighter than "and": `not a < 1 and b < 2` negates the first comparison alone.
  // Repeated negations nest, one node each.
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
      // Looked for before `parse_or`, which would refuse the closing parenthesis as a missing
      // operand.
      if (options_.allow_membership && current().kind == TokenKind::kClose) {
        advance();
        ConditionNode always;
        always.kind = ConditionNode::Kind::kTrue;
        return add(std::move(always));
      }
      // Parentheses hold clauses, not operands: in `(a) < 1` the comparison started at `a` meets
      // the parenthesis and is refused.
      const int inner = parse_or(depth + 1);
      if (current().kind != TokenKind::kClose) unexpected();
      advance();
      return inner;
    }
    return parse_comparison();
  }

  bool at_membership() const {
    const Token& token = current();
    if (token.kind == TokenKind::kIdentifier && token.text == "in") return true;
    return token.kind == TokenKind::kNot && tokens_[at_ + 1].kind == TokenKind::kIdentifier &&
           tokens_[at_ + 1].text == "in";
  }

  // column [not] in [literal, ...]; "not in" is the negation of the membership.
  int parse_membership(Operand left) {
    if (!options_.allow_membership) refuse(text_, "membership in a list is not part of the condition language here");
    if (!left.is_column) refuse(text_, "a membership needs a column on its left");
    const bool negated = current().kind == TokenKind::kNot;
    if (negated) advance();
    advance();  // "in"
    if (current().kind != TokenKind::kListOpen) {
      refuse(text_, common::str_cat("expected a list after \"in\" at position ", current().position));
    }
    advance();
    ConditionNode node;
    node.kind = ConditionNode::Kind::kIn;
    node.left = std::move(left);
    // An empty list is accepted and leaves no values, and so is a comma before the closing
    // bracket. A text that ends inside the list is refused by `parse_operand` or by `unexpected`.
    while (current().kind != TokenKind::kListClose) {
      Operand item = parse_operand(true);
      if (item.is_column) refuse(text_, "a list holds numbers, texts, True and False only");
      node.values.push_back(std::move(item.literal));
      if (current().kind == TokenKind::kComma) {
        advance();
      } else if (current().kind != TokenKind::kListClose) {
        unexpected();
      }
    }
    advance();
    const int membership = add(std::move(node));
    if (!negated) return membership;
    ConditionNode negation;
    negation.kind = ConditionNode::Kind::kNot;
    negation.children.push_back(membership);
    return add(std::move(negation));
  }

  // operand (op operand)+; a chain a < b < c is a < b and b < c.
  int parse_comparison() {
    Operand left = parse_operand();
    if (at_membership()) return parse_membership(std::move(left));
    if (current().kind != TokenKind::kOperator) {
      if (current().kind == TokenKind::kEnd) refuse(text_, "a comparison is incomplete");
      refuse(text_, common::str_cat("expected a comparison operator at position ", current().position));
    }
    // In `1 < a <= 5` the first link is stored as `a > 1` and the second as `a <= 5`, joined by
    // "and". Each link needs a column of its own, so `1 < 2 < a` is refused.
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
    // With columns on both sides the order is kept. A literal on the left changes places with the
    // column and takes the mirrored operator: `5 < x` becomes `x > 5`.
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

  Operand parse_operand(bool in_list = false) {
    Operand operand;
    int sign = 1;
    bool signed_number = false;
    // Signs may be stacked and only their product counts: `--3` is 3. `signed_number` is kept
    // apart from `sign`, since `+x` is refused though its sign is still 1.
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
        // True, False and the spellings of inf and nan below are taken before column names, so a
        // column called `nan` has to stand in backticks.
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
        // The smallest int64 has no positive counterpart in its type, so its negation is kept as a
        // double, 2^63.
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
    if (in_list && (next == TokenKind::kComma || next == TokenKind::kListClose)) return operand;
    // "in" arrives as an identifier, so it has to pass before the check below takes it for a
    // second operand, like the `b` in `a b < 1`.
    if (next == TokenKind::kIdentifier && current().text == "in") return operand;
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

}  // namespace

double Literal::as_double() const { return kind == Kind::kFloat ? number : static_cast<double>(integer); }

ConditionTree parse_condition(std::string_view text, ConditionOptions options) {
  return Parser(text, tokenize(text), options).parse();
}

std::shared_ptr<const ConditionTree> parse_condition_cached(std::string_view text, ConditionOptions options) {
  // Recently parsed texts.
  static common::LruCache<std::string, std::shared_ptr<const ConditionTree>> memo(kParsedMemoCapacity);
  // The options are part of the key because they decide whether a text parses: `a < 1 or b < 2`
  // gives a tree when the first character is '1' and a refusal when it is '0'.
  std::string key;
  key.reserve(text.size() + 1);
  key += options.allow_or ? '1' : '0';
  key += options.allow_membership ? '1' : '0';
  key += text;
  if (auto tree = memo.get(key)) return *tree;
  // A refused text throws here before `put`, so refusals are not stored and are worked out again
  // on each call.
  auto tree = std::make_shared<const ConditionTree>(parse_condition(text, options));
  memo.put(key, tree);
  return tree;
}

// Swaps the sides, which is not negation: `<` turns into `>`, not `>=`. Equality and inequality
// read the same from both sides.
CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::kLt:
      return CompareOp::kGt;
    case CompareOp::kLe:
      return CompareOp::kGe;
    case CompareOp::kGt:
      return CompareOp::kLt;
    case CompareOp::kGe:
      return CompareOp::kLe;
    default:
      return op;
  }
}

const char* operator_text(CompareOp op) {
  switch (op) {
    case CompareOp::kEq:
      return "==";
    case CompareOp::kNe:
      return "!=";
    case CompareOp::kLt:
      return "<";
    case CompareOp::kLe:
      return "<=";
    case CompareOp::kGt:
      return ">";
    case CompareOp::kGe:
      return ">=";
  }
  return "==";
}

namespace {
std::string quoted(std::string_view value, char quote) {
  std::string out;
  out.reserve(value.size() + 2);
  out += quote;
  for (char c : value) {
    // The backslash is escaped along with the quote, or a value ending in one would swallow the
    // closing quote. With double quotes, a"b comes out as "a\"b".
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
