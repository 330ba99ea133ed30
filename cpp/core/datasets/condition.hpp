#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {

// The condition language of the datasets: comparisons of column names (in backticks, or
// plain identifiers) with numbers, quoted texts, True/False, inf/nan or other columns,
// joined by "and"/"or" (also "&"/"|"), negated by "not" (also "~") and grouped by
// parentheses. A text is parsed once into a tree whose leaves are comparisons; anything
// outside the language ("@" names, attribute access, calls, subscripts, arithmetic) is
// refused with InvalidArgument, so no condition ever reaches a general evaluator.
// Membership of a column in a list of literals (`x` in [1, 2], `x` not in ["a"]) is part
// of the language only for callers that ask for it; the datasets keep refusing it.

enum class CompareOp { kEq, kNe, kLt, kLe, kGt, kGe };

/// A literal value of a comparison. Numbers follow Python's number grammar; an integer
/// beyond 64 bits is kept as a float.
struct Literal {
  enum class Kind { kInt, kFloat, kText, kBool };
  Kind kind = Kind::kInt;
  std::int64_t integer = 0;  // kInt, and kBool as 0 or 1
  double number = 0.0;       // kFloat
  std::string text;          // kText

  bool is_numeric() const { return kind != Kind::kText; }
  /// The value as a double (kInt, kFloat, kBool).
  double as_double() const;
};

/// One side of a comparison: a column name or a literal.
struct Operand {
  bool is_column = false;
  std::string column;
  Literal literal;
};

/// A node of a parsed condition: a comparison (whose left side is always a column), a
/// membership of the column `left` in `values`, a group without clauses ("()", true on
/// every row), or a conjunction, disjunction or negation of other nodes, referred to by
/// index. "not in" is a negation of a membership.
struct ConditionNode {
  enum class Kind { kCompare, kAnd, kOr, kNot, kIn, kTrue };
  Kind kind = Kind::kCompare;
  Operand left;
  CompareOp op = CompareOp::kEq;
  Operand right;
  std::vector<Literal> values;
  std::vector<int> children;
};

/// A parsed condition; `root` indexes `nodes`.
struct ConditionTree {
  std::vector<ConditionNode> nodes;
  int root = -1;
};

struct ConditionOptions {
  /// Whether disjunctions are part of the language (they are not for `query_eval`).
  bool allow_or = true;
  /// Whether `column in [...]` and `column not in [...]` are part of the language, and an
  /// empty group "()" (a rule side without conditions), which holds on every row.
  bool allow_membership = false;
};

/// Parses `text`; throws InvalidArgument for anything outside the language.
ConditionTree parse_condition(std::string_view text, ConditionOptions options = {});

/// `parse_condition` through a process-wide memo of recently parsed texts.
std::shared_ptr<const ConditionTree> parse_condition_cached(std::string_view text, ConditionOptions options = {});

/// The operator seen from the other side: a < b is b > a.
CompareOp mirrored(CompareOp op);

/// The operator's text ("==", "<" ...).
const char* operator_text(CompareOp op);

/// A column name as the language writes it: between backticks, with backslashes and
/// backticks escaped by a backslash.
std::string quote_name(std::string_view name);

/// A text value as the language writes it: between double quotes, with backslashes and
/// double quotes escaped by a backslash.
std::string quote_text(std::string_view value);

}  // namespace pellar::core::datasets
