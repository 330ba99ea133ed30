/*
 * Turns the conditions on a tree path into one short rule text, and splits a rule text into
 * conditions. On the way out, simplify_eda_rule groups the conditions by column and hands each
 * group to categorical_part or continuous_part, which reduce it to at most one clause; the
 * non-empty clauses are joined with " and ". On the way in, parse_eda_rule cuts at that same
 * joiner and lets eda_shell_words strip quotes and escapes from each piece. The functions keep no
 * state between calls: what they know of columns and categories comes in through EdaRuleColumns.
 */
#include "core/algorithms/eda_segment_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/value_text.hpp"

namespace pellar::core::algorithms {

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The result borrows the caller's characters, which lets simplify_eda_rule use it as a map key
// without copying. The casts to unsigned char matter because std::isspace is undefined for
// negative char values.
std::string_view trimmed_view(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trimmed_view(text)); }

double number_of(const std::string& text) {
  const std::string clean = trimmed(text);
  char* end = nullptr;
  const double value = std::strtod(clean.c_str(), &end);
  // strtod stops at the first character it can't read, so the end pointer must reach the end of
  // the text: "1.5x" stops after "1.5" and throws. Empty text needs its own test, since there the
  // end pointer equals the end of the text.
  if (clean.empty() || end != clean.c_str() + clean.size()) {
    throw std::invalid_argument("could not convert string to float: '" + text + "'");
  }
  return value;
}

std::string number_text(double value) {
  std::string out;
  common::append_float_text(out, value);
  return out;
}

// A member of a list text: a text in quotes (double ones when it holds a single quote and
// no double quote), a number bare; every single quote then becomes a double quote.
std::string eda_list_text(const std::vector<KnownCategory>& members) {
  std::string out = "[";
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k > 0) out += ", ";
    const KnownCategory& member = members[k];
    if (!member.is_text) {
      out += member.text;
      continue;
    }
    const bool single = member.text.find('\'') != std::string::npos;
    const bool dquote = member.text.find('"') != std::string::npos;
    const char quote = single && !dquote ? '"' : '\'';
    out += quote;
    out += member.text;
    out += quote;
  }
  out += "]";
  std::replace(out.begin(), out.end(), '\'', '"');
  return out;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A categorical value as a rule writes it: a text between double quotes, a number or a truth
// value bare, so that the rule selects its rows where it is read as a filter (`senior` ==
// "False" is a text no truth column holds).
std::string written_value(std::string_view text, bool is_text) { return is_text ? quoted(text) : std::string(text); }

// Values as a rule compares them: texts and numbers apart. A path can exclude hundreds of
// categories of one column: each is looked up, not compared with every other.
class ValueSet {
 public:
  /// Adds the value; whether it was not there yet.
  bool add(std::string_view text, bool is_text) { return (is_text ? texts_ : numbers_).insert(text).second; }
  bool has(std::string_view text, bool is_text) const {
    const auto& values = is_text ? texts_ : numbers_;
    return values.find(text) != values.end();
  }

 private:
  std::unordered_set<std::string_view> texts_;
  // Both sets hold views, so the strings passed to add must outlive the set. Numbers are compared
  // as written: "1" and "1.0" are two values.
  std::unordered_set<std::string_view> numbers_;
};

// Reduces one column's clauses to the shortest of several forms. With known categories A to E,
// excluding A, B and C leaves two, fewer than three, so the clause lists D and E with "in";
// excluding only A and B leaves three, and the "not ... in" form stays.
std::string categorical_part(const std::string& name, const std::vector<const EdaCondition*>& clauses,
                             const EdaRuleColumns& columns) {
  for (const EdaCondition* clause : clauses) {
    // An equality already fixes the value, so the first one found settles the clause and the
    // column's other conditions are not read.
    if (clause->op == "==") return name + " == " + written_value(clause->text, clause->is_text);
  }
  std::vector<KnownCategory> excluded;
  ValueSet excluded_set;
  for (const EdaCondition* clause : clauses) {
    if (clause->op != "!=") continue;
    // Repeated exclusions along a path are dropped here, because the size of this list is later
    // weighed against the number of remaining categories.
    if (excluded_set.add(clause->text, clause->is_text)) excluded.push_back({clause->text, clause->is_text});
  }
  if (excluded.empty()) return {};
  std::string part = excluded.size() > 1
                         ? "not " + name + " in " + eda_list_text(excluded)
                         : name + " != " + written_value(excluded.front().text, excluded.front().is_text);
  const auto known = columns.categories.find(name);
  if (known == columns.categories.end()) return part;
  std::vector<KnownCategory> remaining;
  for (const KnownCategory& member : known->second) {
    if (!excluded_set.has(member.text, member.is_text)) remaining.push_back(member);
  }
  if (remaining.size() == 1) return name + " == " + written_value(remaining.front().text, remaining.front().is_text);
  // The comparison is strict: on a tie, such as two excluded and two remaining, the exclusion form
  // is kept.
  if (remaining.size() < excluded.size()) return name + " in " + eda_list_text(remaining);
  return part;
}

// Intersects the half-open ranges of a path by keeping the smallest "<=" bound and the largest ">"
// bound: x <= 10, x > 2 and x <= 5 come down to the bounds 2 and 5. Clauses with other operators
// are passed over.
std::string continuous_part(const std::string& name, const std::vector<const EdaCondition*>& clauses) {
  double upper = std::numeric_limits<double>::infinity();
  double lower = -std::numeric_limits<double>::infinity();
  bool has_upper = false;
  bool has_lower = false;
  for (const EdaCondition* clause : clauses) {
    if (clause->op == "<=") {
      const double value = number_of(clause->text);
      // The flag, not the infinite starting value, tells whether a bound was given, so a condition
      // whose bound is itself infinite still counts.
      if (!has_upper || value < upper) upper = value;
      has_upper = true;
    } else if (clause->op == ">") {
      const double value = number_of(clause->text);
      if (!has_lower || value > lower) lower = value;
      has_lower = true;
    }
  }
  if (has_upper && has_lower) return number_text(lower) + " < " + name + " <= " + number_text(upper);
  if (has_upper) return name + " <= " + number_text(upper);
  if (has_lower) return name + " > " + number_text(lower);
  return {};
}

}  // namespace

std::string simplify_eda_rule(const std::vector<EdaCondition>& conditions, const EdaRuleColumns& columns) {
  // The columns as written, in order of first appearance, and each clause under the column its
  // name names once trimmed, gathered in one pass: a deep node's path holds hundreds of
  // conditions over a few columns. A column written with spaces around it takes no clause.
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> named;
  // Keys and pointers refer into `conditions`, which must stay unchanged while the rule is built.
  std::unordered_map<std::string_view, std::vector<const EdaCondition*>> clauses_of;
  for (const EdaCondition& condition : conditions) {
    if (named.insert(condition.column).second) names.push_back(condition.column);
    clauses_of[trimmed_view(condition.column)].push_back(&condition);
  }
  std::string out;
  for (const std::string_view name_view : names) {
    // A column listed as both kinds is treated as categorical; one listed as neither is left out
    // of the rule.
    const bool categorical = listed(columns.categorical, name_view);
    if (!categorical && !listed(columns.continuous, name_view)) continue;
    const auto clauses = clauses_of.find(name_view);
    if (clauses == clauses_of.end()) continue;
    const std::string name(name_view);
    const std::string part =
        categorical ? categorical_part(name, clauses->second, columns) : continuous_part(name, clauses->second);
    // A column can yield no clause, for example a categorical one with only "<=" conditions;
    // skipping it here avoids a stray " and ".
    if (part.empty()) continue;
    if (!out.empty()) out += " and ";
    out += part;
  }
  return out;
}

std::vector<std::string> eda_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Records that a word has begun even if it has no characters yet, so that a pair of quotes with
  // nothing between them still yields an empty word.
  bool in_word = false;
  std::size_t k = 0;
  while (k < text.size()) {
    const char c = text[k];
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      ++k;
    } else if (c == '\'') {
      const std::size_t close = text.find('\'', k + 1);
      if (close == std::string_view::npos) throw std::invalid_argument("No closing quotation");
      // Quoted text is appended to the current word rather than starting a new one: a"b c" gives
      // the single word ab c. Backslashes between single quotes are kept as they are.
      word.append(text.substr(k + 1, close - k - 1));
      in_word = true;
      k = close + 1;
    } else if (c == '"') {
      ++k;
      for (;;) {
        if (k >= text.size()) throw std::invalid_argument("No closing quotation");
        if (text[k] == '"') break;
        // Between double quotes a backslash escapes only a double quote or another backslash;
        // before other characters it stays in the word, so "a\n" keeps both the backslash and the
        // n.
        if (text[k] == '\\' && k + 1 < text.size() && (text[k + 1] == '"' || text[k + 1] == '\\')) ++k;
        word += text[k++];
      }
      in_word = true;
      ++k;
    } else if (c == '\\') {
      if (k + 1 >= text.size()) throw std::invalid_argument("No escaped character");
      word += text[k + 1];
      in_word = true;
      k += 2;
    } else {
      word += c;
      in_word = true;
      ++k;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::vector<EdaCondition> parse_eda_rule(std::string_view rule, const EdaRuleColumns& columns) {
  std::vector<EdaCondition> out;
  constexpr std::string_view kJoin = " and ";
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = rule.find(kJoin, start);
    const std::string_view clause =
        rule.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    const std::vector<std::string> words = eda_shell_words(trimmed(clause));
    // An empty rule is read as one empty clause and throws here instead of giving an empty list.
    // simplify_eda_rule can return such a text, so callers have to handle it before parsing.
    if (words.empty()) throw std::out_of_range("list index out of range");
    EdaCondition condition;
    condition.column = words[0];
    const bool known = listed(columns.categorical, trimmed(words[0])) || listed(columns.continuous, trimmed(words[0]));
    // For a listed column, a missing operator, or a missing value after one of the four operators,
    // is an error. Other short clauses pass, with the fields they lack left at their defaults.
    if (known && words.size() < 3) {
      const bool op_second =
          words.size() == 2 && (words[1] == "==" || words[1] == "!=" || words[1] == "<=" || words[1] == ">");
      if (words.size() == 1 || op_second) throw std::out_of_range("list index out of range");
    }
    if (words.size() > 1) condition.op = words[1];
    if (words.size() > 2) condition.text = words[2];
    out.push_back(std::move(condition));
    if (cut == std::string_view::npos) break;
    start = cut + kJoin.size();
  }
  return out;
}

}  // namespace pellar::core::algorithms
