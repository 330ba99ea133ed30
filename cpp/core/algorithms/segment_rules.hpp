#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::algorithms {

// Rule texts of segment trees: the clauses growth writes ("`col` <= 40.5", joined by
// " and "), their simplified display form (one condition per column), and the DOT text
// of a tree. Column names are written between backticks and text values between double
// quotes, each escaping backslashes and its own quote with a backslash (the condition
// language's quoting), so a rule always parses back to the comparisons it was made of.

/// The clause of one split: quoted column, blank, symbol, blank, value text.
std::string split_clause(std::string_view column, std::string_view symbol, std::string_view value_text);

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
  /// Per categorical column, the texts of its known values.
  std::map<std::string, std::set<std::string>> category_texts;
};

/// One condition per column named in `rule` (see the tree's `simplify_segment_name`).
std::string simplify_rule(std::string_view rule, const RuleColumns& columns);

/// The clause an edge to a child shows: the child's rule after its last " and ", trimmed.
std::string edge_rule(std::string_view segment_name);

/// DOT pieces. Titles and labels escape backslashes and double quotes.
std::string dot_quoted(std::string_view text);
void append_dot_node(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                     bool square);
void append_dot_edge(std::string& out, std::int64_t from, std::int64_t to, std::string_view rule);
std::string dot_document(std::string_view title, std::string_view body);
/// The score text of a node statement ("0.2500", "nan", "inf").
std::string dot_score_text(double score);
/// A quoted DOT text that also keeps line feeds as "\n" (titles and labels of dataset trees).
std::string dot_label(std::string_view text);
/// The node statement of a dataset tree: `i [label = "score = S\nsize = N", color = C, shape=SH]`.
void append_dot_statement(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                          bool square);

}  // namespace pellar::core::algorithms
