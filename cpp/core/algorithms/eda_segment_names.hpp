#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::algorithms {

// Short forms of segment rules: at most one condition per column. A continuous column keeps
// its tightest bounds; a categorical column keeps its equality, or its exclusions, which
// turn into an equality or an inclusion list when the column's known categories leave fewer.

/// One condition of a rule: column, operator ("==", "!=", "<=", ">") and value. `text` is the
/// value's text (unquoted); `is_text` whether the value is a text (numbers never match texts).
struct EdaCondition {
  std::string column;
  std::string op;
  std::string text;
  bool is_text = true;
};

/// A category of a column as the rule's values are compared with it.
struct KnownCategory {
  std::string text;
  bool is_text = true;
};

struct EdaRuleColumns {
  std::vector<std::string> categorical;
  std::vector<std::string> continuous;
  /// The known categories of categorical columns (absent: exclusions stay exclusions).
  std::map<std::string, std::vector<KnownCategory>, std::less<>> categories;
};

/// The simplified rule of `conditions` (columns in order of first appearance); columns of
/// neither kind contribute nothing. A continuous value that is no number fails
/// (std::invalid_argument).
std::string simplify_eda_rule(const std::vector<EdaCondition>& conditions, const EdaRuleColumns& columns);

/// Splits `text` into words by POSIX shell quoting without expansions or comments;
/// std::invalid_argument("No closing quotation" / "No escaped character") when unbalanced.
std::vector<std::string> eda_shell_words(std::string_view text);

/// The conditions of a rule text: clauses cut at " and ", each split into words (column,
/// operator, value). Fails like Python's unpacking on clauses of fewer than three words
/// when the column is of a known kind.
std::vector<EdaCondition> parse_eda_rule(std::string_view rule, const EdaRuleColumns& columns);

}  // namespace pellar::core::algorithms
