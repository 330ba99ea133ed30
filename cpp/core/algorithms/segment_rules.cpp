/*
 * Writes the rule text of tree segments and takes such text apart again to shorten it. A child's
 * rule is its parent's rule joined to one split clause by " and ". `simplify_rule` cuts a rule
 * back into clauses and tokens, gathers them by quoted column name and writes one condition per
 * column according to its kind, while `tightest_bounds_rule` keeps the clause texts and drops
 * superseded bounds. Both cut through `split_outside_quotes`, so quoted names and values stay
 * whole. Date bounds and `tightest_bounds_rule` depend on clauses standing in path order from the
 * root.
 */
#include "core/algorithms/segment_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "common/str_cat.hpp"
#include "common/value_text.hpp"
#include "core/datasets/condition.hpp"

namespace pellar::core::algorithms {

// The two lookaheads require an even number of double quotes and of backticks up to the end of the
// text, which places a match outside both kinds of quoting.
const char* const kAndSplitterPattern = R"(\s*and\s*(?=(?:[^"]*"[^"]*")*[^"]*$)(?=(?:[^`]*`[^`]*`)*[^`]*$))";
const char* const kWhitespaceSplitterPattern = R"(\s+(?=(?:[^"]*"[^"]*")*[^"]*$)(?=(?:[^`]*`[^`]*`)*[^`]*$))";

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into `text`, so it is valid only as long as the characters it was given.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Walks `text` keeping track of double-quoted and backticked stretches (a backslash inside
// one escapes the next character) and asks `separator(i)` at every position outside them;
// it answers the length of a separator starting there, or 0. Cuts at every separator.
template <class Separator>
std::vector<std::string> split_outside_quotes(std::string_view text, Separator separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Holds the character that opened the current stretch, or 0 outside. The other kind of quote is
  // plain text meanwhile, so a double quote inside a backticked name opens nothing.
  char open = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (open != 0) {
      if (c == '\\') {
        // A backslash at the very end moves `i` past the text, which simply ends the loop; the
        // tail is still taken from `start`.
        i += 2;
        continue;
      }
      // A doubled backtick inside a name closes the stretch here and opens another at the next
      // character. No separator is asked for in between, so the name is not cut.
      if (c == open) open = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '`') {
      open = c;
      ++i;
      continue;
    }
    if (std::size_t length = separator(i); length > 0) {
      pieces.emplace_back(text.substr(start, i - start));
      i += length;
      start = i;
      continue;
    }
    ++i;
  }
  // The last piece is added even when empty, so the answer has at least one element;
  // `simplify_rule` relies on this when it reads `tokens[0]`.
  pieces.emplace_back(text.substr(std::min(start, text.size())));
  return pieces;
}

void append_repr(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Single quotes are the default; double quotes are used only for a text that holds a single
  // quote and no double one.
  const char quote = has_single && !has_double ? '"' : '\'';
  out += quote;
  for (char c : text) {
    // The unsigned value keeps bytes of 0x80 and above, as in UTF-8 text, from comparing as
    // negative and being escaped as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += quote;
}

std::string bound_text(double value) {
  std::string out;
  common::append_float_text(out, value);
  return out;
}

struct Clause {
  std::string feature;
  std::string op;
  std::string value;
};

// An equality decides the condition alone. Otherwise the exclusions give a first wording, which
// the known categories may replace with a shorter one.
std::string categorical_condition(const std::string& feature, const std::string& name,
                                  const std::vector<const Clause*>& clauses, const RuleColumns& columns) {
  for (const Clause* clause : clauses) {
    if (clause->op == "==") return feature + "  == " + clause->value;
  }
  // A set, so that a value excluded twice counts once in the size comparisons below.
  std::set<std::string> exclusions;
  for (const Clause* clause : clauses) {
    if (clause->op == "!=") exclusions.insert(clause->value);
  }
  std::string condition;
  if (exclusions.size() > 1) {
    condition = "not " + feature + " in " + list_text({exclusions.begin(), exclusions.end()});
  } else if (exclusions.size() == 1) {
    condition = feature + " != " + *exclusions.begin();
  }
  // Looked up by the plain column name, while the conditions are written with the quoted
  // `feature`.
  auto known = columns.category_texts.find(name);
  if (known != columns.category_texts.end()) {
    std::vector<std::string> remaining;
    for (const std::string& text : known->second) {
      if (exclusions.count(text) == 0) remaining.push_back(text);
    }
    // With categories a, b and c and the first two excluded, only c is left and an equality says
    // it. With five categories and three excluded, the two that remain are listed instead; on a
    // tie the exclusions stay.
    if (remaining.size() == 1) return feature + " == " + remaining.front();
    if (remaining.size() < exclusions.size()) return feature + " in " + list_text(std::move(remaining));
  }
  return condition;
}

// Keeps the smallest upper and the largest lower bound whatever their order: `<= 5`, `> 1` and `<=
// 3` become `1 < feature <= 3`. Clauses with other symbols are passed over, and the numbers are
// printed anew from their parsed values.
std::string continuous_condition(const std::string& feature, const std::vector<const Clause*>& clauses) {
  bool has_upper = false;
  bool has_lower = false;
  double upper = 0.0;
  double lower = 0.0;
  for (const Clause* clause : clauses) {
    if (clause->op == "<=") {
      const double value = read_bound(clause->value);
      // The flag is tested first because the initial 0.0 is no bound: without it a first upper
      // bound of 4 would lose to 0.
      if (!has_upper || value < upper) upper = value;
      has_upper = true;
    } else if (clause->op == ">") {
      const double value = read_bound(clause->value);
      if (!has_lower || value > lower) lower = value;
      has_lower = true;
    }
  }
  if (has_upper && has_lower) return bound_text(lower) + " < " + feature + " <= " + bound_text(upper);
  if (has_upper) return feature + " <= " + bound_text(upper);
  if (has_lower) return feature + " > " + bound_text(lower);
  return {};
}

// A date column's bounds are texts: along a path from the root every cut lies inside the
// range of the cuts above it, so the last bound of each side is the tightest.
std::string date_condition(const std::string& feature, const std::vector<const Clause*>& clauses) {
  const Clause* upper = nullptr;
  const Clause* lower = nullptr;
  for (const Clause* clause : clauses) {
    // Each later clause overwrites the earlier one, so the clauses must arrive in rule order, as
    // `simplify_rule` gathers them.
    if (clause->op == "<=") upper = clause;
    if (clause->op == ">") lower = clause;
  }
  if (upper != nullptr && lower != nullptr)
    return feature + " > " + lower->value + " and " + feature + " <= " + upper->value;
  if (upper != nullptr) return feature + " <= " + upper->value;
  if (lower != nullptr) return feature + " > " + lower->value;
  return {};
}

}  // namespace

// The name is quoted with `quote_name`, the same function `simplify_rule` uses to recognise
// columns, so the two must stay in step. The value is appended as given, and any quoting it needs
// must already be in it.
std::string split_clause(std::string_view column, std::string_view symbol, std::string_view value_text) {
  std::string clause = datasets::quote_name(column);
  clause += ' ';
  clause += symbol;
  clause += ' ';
  clause += value_text;
  return clause;
}

std::string join_rule(std::string_view parent, std::string_view clause) {
  std::string rule(parent);
  // The root's rule is empty, so its children's rules start with the clause itself.
  if (!rule.empty()) rule += " and ";
  rule += clause;
  return rule;
}

// Escapes the two parts differently: a backtick in the name is doubled, while a quote or backslash
// in a quoted value gets a backslash before it. The value it's becomes 'it\'s'. Without `quote`
// the value is written untouched.
std::string condition_clause(std::string_view feature, std::string_view symbol, std::string_view value_text,
                             bool quote) {
  std::string clause = "`";
  for (char c : feature) {
    if (c == '`') clause += '`';
    clause += c;
  }
  clause += "` ";
  clause += symbol;
  clause += ' ';
  if (!quote) return clause += value_text;
  clause += '\'';
  for (char c : value_text) {
    if (c == '\\' || c == '\'') clause += '\\';
    clause += c;
  }
  return clause += '\'';
}

std::string opposite_symbol(std::string_view symbol) {
  // Each pair is searched in both directions, so `<` gives `>=` and `>=` gives `<`; a symbol in no
  // pair throws.
  static constexpr std::string_view kPairs[][2] = {{"==", "!="}, {"<=", ">"}, {"<", ">="}};
  for (const auto& pair : kPairs) {
    if (symbol == pair[0]) return std::string(pair[1]);
    if (symbol == pair[1]) return std::string(pair[0]);
  }
  throw common::InvalidArgument(common::str_cat("Unknown split symbol ", symbol));
}

std::string child_segment_name(std::string_view parent, std::string_view column, std::string_view symbol,
                               std::string_view value_text) {
  return join_rule(parent, split_clause(column, symbol, value_text));
}

std::vector<std::string> split_rule_clauses(std::string_view rule) {
  return split_outside_quotes(rule, [rule](std::size_t i) -> std::size_t {
    // Looks past whitespace from `i`, so the separator takes in the blanks before the word as well
    // as after it. In `a <= 3 and b > 1` the blank at index 6 starts a separator of length 5,
    // leaving `a <= 3` and `b > 1`.
    std::size_t j = i;
    while (j < rule.size() && is_space(rule[j])) ++j;
    if (j + 3 > rule.size() || rule.compare(j, 3, "and") != 0) return 0;
    std::size_t k = j + 3;
    while (k < rule.size() && is_space(rule[k])) ++k;
    return k - i;
  });
}

std::vector<std::string> split_rule_tokens(std::string_view clause) {
  return split_outside_quotes(clause, [clause](std::size_t i) -> std::size_t {
    // A whole run of whitespace is one separator. Leading whitespace would yield an empty first
    // token, which is why callers trim the clause first.
    std::size_t j = i;
    while (j < clause.size() && is_space(clause[j])) ++j;
    return j - i;
  });
}

std::string list_text(std::vector<std::string> texts) {
  // Sorting makes the text depend on the values alone, not on the order they came in; the vector
  // is taken by value, so the caller's order is untouched.
  std::sort(texts.begin(), texts.end());
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    append_repr(out, texts[i]);
  }
  out += ']';
  // Removes the single quotes that `append_repr` put around the texts: a value carrying its own
  // double quotes, "red", is first written '"red"' and comes out as "red" again.
  std::erase(out, '\'');
  return out;
}

double read_bound(std::string_view text) {
  // `std::from_chars` accepts neither leading whitespace nor a plus sign, so both are taken off
  // before it runs.
  std::string_view digits = trimmed(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0.0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The parse must consume all the digits: `3abc` is refused rather than read as 3, and so is a
  // number out of the range of a double.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw common::InvalidArgument("could not convert string to float: '" + std::string(text) + "'");
  }
  return value;
}

std::string simplify_rule(std::string_view rule, const RuleColumns& columns) {
  std::vector<Clause> clauses;
  for (const std::string& piece : split_rule_clauses(rule)) {
    std::vector<std::string> tokens = split_rule_tokens(trimmed(piece));
    Clause clause;
    clause.feature = std::string(trimmed(tokens[0]));
    if (tokens.size() > 1) clause.op = tokens[1];
    // A value is the rest of the clause (a date text holds a space).
    for (std::size_t k = 2; k < tokens.size(); ++k) {
      // Tokens are rejoined with one space each, so a longer run of blanks outside quotes shrinks
      // to one.
      if (k > 2) clause.value += ' ';
      clause.value += tokens[k];
    }
    clauses.push_back(std::move(clause));
  }
  // The pointers refer into `clauses`, which must not grow from here on. Within a column they keep
  // the rule's order, but the conditions come out sorted by column.
  std::map<std::string, std::vector<const Clause*>> by_feature;  // ordered by the quoted name
  for (const Clause& clause : clauses) by_feature[clause.feature].push_back(&clause);
  std::map<std::string, std::string> categorical;
  std::map<std::string, std::string> continuous;
  // Keyed by the quoted name, as clauses spell it, and mapped to the plain name that
  // `category_texts` is keyed by.
  for (const std::string& name : columns.categorical) categorical.emplace(datasets::quote_name(name), name);
  for (const std::string& name : columns.continuous) continuous.emplace(datasets::quote_name(name), name);
  std::set<std::string> dates;
  for (const std::string& name : columns.dates) dates.insert(datasets::quote_name(name));
  std::string result;
  for (const auto& [feature, on_feature] : by_feature) {
    std::string condition;
    // Dates are tested first: a column also listed as continuous would otherwise reach
    // `read_bound`, which throws on a date text.
    if (dates.count(feature) != 0) {
      condition = date_condition(feature, on_feature);
    } else if (auto found = categorical.find(feature); found != categorical.end()) {
      condition = categorical_condition(feature, found->second, on_feature, columns);
    } else if (continuous.count(feature) != 0) {
      condition = continuous_condition(feature, on_feature);
    } else {
      continue;
    }
    // A column may give no condition, as when a continuous one has only equality clauses; skipping
    // it avoids a dangling " and ".
    if (condition.empty()) continue;
    result = result.empty() ? condition : result + " and " + condition;
  }
  return result;
}

// Groups the clauses by column and keeps the last bound of each side, without comparing values: `a
// <= 5 and b > 1 and a <= 3` becomes `a <= 3 and b > 1`. Kept clauses retain their text.
std::string tightest_bounds_rule(std::string_view rule) {
  if (rule.empty()) return {};
  struct Cut {
    std::string text;
    std::string column;
    std::string side;  // empty for a clause that is no bound
  };
  std::vector<Cut> cuts;
  for (const std::string& piece : split_rule_clauses(rule)) {
    Cut cut;
    cut.text = std::string(trimmed(piece));
    const std::vector<std::string> tokens = split_rule_tokens(cut.text);
    cut.column = tokens.empty() ? std::string() : tokens[0];
    if (tokens.size() > 2) {
      const std::string& symbol = tokens[1];
      // Strict and non-strict symbols share a side, so a later `<` replaces an earlier `<=` on the
      // same column.
      if (symbol == "<=" || symbol == "<") cut.side = "upper";
      if (symbol == ">" || symbol == ">=") cut.side = "lower";
    }
    cuts.push_back(std::move(cut));
  }
  // The last bound of each column and side, and the columns in order of their first clause.
  std::map<std::pair<std::string, std::string>, std::size_t> last_bound;
  std::vector<std::string> columns;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (std::find(columns.begin(), columns.end(), cuts[i].column) == columns.end()) columns.push_back(cuts[i].column);
    if (!cuts[i].side.empty()) last_bound[{cuts[i].column, cuts[i].side}] = i;
  }
  std::string out;
  for (const std::string& column : columns) {
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      const Cut& cut = cuts[i];
      if (cut.column != column) continue;
      // Clauses without a side, such as equalities, are all kept, repeated ones included.
      if (!cut.side.empty() && last_bound.at({cut.column, cut.side}) != i) continue;
      out = join_rule(out, cut.text);
    }
  }
  return out;
}

// Answers the last clause of a rule, the text after the final " and ", whose length is the 5
// skipped below. A rule with a single clause comes back whole, and the root's empty rule stays
// empty.
std::string edge_rule(std::string_view segment_name) {
  const std::size_t cut = segment_name.rfind(" and ");
  return std::string(trimmed(cut == std::string_view::npos ? segment_name : segment_name.substr(cut + 5)));
}

}  // namespace pellar::core::algorithms
