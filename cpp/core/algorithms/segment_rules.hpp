#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::algorithms {

// Rule texts of segment trees: the clauses growth writes ("`col` <= 40.5", joined by
// " and ") and their simplified display form (one condition per column). Column names
// are written between backticks and text values between double quotes, each escaping backslashes and its own quote with
// a backslash (the condition language's quoting), so a rule always parses back to the comparisons it was made of.

/// The clause of one split: quoted column, blank, symbol, blank, value text.
std::string split_clause(std::string_view column, std::string_view symbol, std::string_view value_text);

/// `parent` and `clause` joined by " and " (the clause alone under an empty parent): the
/// rule of a child, and the condition text selecting its rows.
std::string join_rule(std::string_view parent, std::string_view clause);

/// The clause of a condition the trees over datasets write: the name in backticks (a
/// backtick doubled), blank, symbol, blank, and the value text bare (numbers, booleans) or,
/// with `quote`, in single quotes with backslashes and single quotes escaped.
std::string condition_clause(std::string_view feature, std::string_view symbol, std::string_view value_text,
                             bool quote);

/// The symbol of the other side of a split: "==" and "!=", "<=" and ">", "<" and ">=";
/// InvalidArgument for any other.
std::string opposite_symbol(std::string_view symbol);

/// The segment name of the child made by splitting the node named `parent` on `column`.
std::string child_segment_name(std::string_view parent, std::string_view column, std::string_view symbol,
                               std::string_view value_text);

/// Cuts a rule at every "and" (with the white space around it) that stands outside double
/// quotes and backticks; keeps empty pieces, like a regular-expression split.
std::vector<std::string> split_rule_clauses(std::string_view rule);

/// Cuts a clause at every run of white space outside double quotes and backticks.
std::vector<std::string> split_rule_tokens(std::string_view clause);

/// The pattern texts the two splitters stand for (shown to callers; not compiled).
extern const char* const kAndSplitterPattern;
extern const char* const kWhitespaceSplitterPattern;

/// Python's text of a list of texts sorted in code-point order, single quotes then removed:
/// {"\"Lyon\"", "\"Paris\""} gives ["Lyon", "Paris"].
std::string list_text(std::vector<std::string> texts);

/// Reads a bound's value text as a double (decimal, exponent, inf, nan) and writes it in
/// the shortest round-trip form ("3" gives "3.0"); InvalidArgument when it is no number.
double read_bound(std::string_view text);

/// What simplification knows of the tree's columns.
struct RuleColumns {
  std::set<std::string> categorical;
  std::set<std::string> continuous;
  /// Columns of date-times, cut at thresholds written as date texts (whichever of the two
  /// kinds above they are listed under).
  std::set<std::string> dates;
  /// Per categorical column, the texts of its known values.
  std::map<std::string, std::set<std::string>> category_texts;
};

/// One condition per column named in `rule` (see the tree's `simplify_segment_name`).
std::string simplify_rule(std::string_view rule, const RuleColumns& columns);

/// `rule` (clauses joined by " and ", in the order a path from the root cut them) with each
/// column's bound of a side ("<=", "<", ">" or ">=") written once: a later cut on a path lies
/// inside the range of those above it, so the last bound of a side is the tightest and the
/// earlier ones say nothing more. A column's clauses stand together where its first clause
/// stood, each in its order; equalities and exclusions are all kept. The rule selects the same
/// rows.
std::string tightest_bounds_rule(std::string_view rule);

/// The clause an edge to a child shows: the child's rule after its last " and ", trimmed.
std::string edge_rule(std::string_view segment_name);

}  // namespace pellar::core::algorithms
