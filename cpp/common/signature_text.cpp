/*
 * Reads the text of a Python function header into its name, parameters and return annotation, and
 * compares two such results. One walker that skips string literals and tracks bracket depth finds
 * the closing parenthesis, the commas between parameters, and the equals sign and colon inside
 * each one. The loop over the entries carries the kind that later parameters take. Text that does
 * not fit gives no result at all, never a partial one.
 */
#include "common/signature_text.hpp"

#include <cctype>
#include <cstddef>

namespace pellar::common {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Walks `s` from `from`, skipping string literals, and calls `visit(i, c, depth)` for every
// other character with the bracket depth before it; the walk stops where `visit` answers true.
template <class Visit>
std::size_t walk_outside_literals(std::string_view s, std::size_t from, Visit&& visit) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      // Skips the character after a backslash, so an escaped quote does not end the literal.
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    // The visitor runs before the depth changes: an opening bracket is seen at the depth outside
    // it, a closing one at the depth inside.
    if (visit(i, c, depth)) return i;
    if (c == '(' || c == '[' || c == '{')
      ++depth;
    else if (c == ')' || c == ']' || c == '}')
      --depth;
  }
  return std::string_view::npos;
}

// Positions of `separator` that sit outside brackets and string literals.
std::vector<std::size_t> top_level_positions(std::string_view s, char separator) {
  std::vector<std::size_t> found;
  walk_outside_literals(s, 0, [&](std::size_t i, char c, int depth) {
    if (c == separator && depth == 0) found.push_back(i);
    return false;
  });
  return found;
}

// The index of the bracket closing the one at `open`, or npos.
std::size_t closing_bracket(std::string_view s, std::size_t open) {
  // In (a[0]) walked from index 0, the ] is seen at depth 2 and the final ) at depth 1, so the
  // answer is 5.
  return walk_outside_literals(
      s, open, [](std::size_t, char c, int depth) { return depth == 1 && (c == ')' || c == ']' || c == '}'); });
}

bool is_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (const char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// A backslash and digits refer to a recorded default by index: \12 gives kRecorded with 12, \=3
// gives kRecordedText with 3. Anything else, such as \x or a lone \=, is kept as literal text.
ParameterDefault read_default(std::string_view text) {
  ParameterDefault result;
  if (text.size() >= 2 && text.front() == '\\') {
    std::string_view digits = text.substr(1);
    bool as_text = false;
    if (!digits.empty() && digits.front() == '=') {
      as_text = true;
      digits.remove_prefix(1);
    }
    bool all_digits = !digits.empty();
    std::size_t index = 0;
    for (const char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        all_digits = false;
        break;
      }
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    if (all_digits) {
      result.source = as_text ? ParameterDefault::Source::kRecordedText : ParameterDefault::Source::kRecorded;
      result.index = index;
      return result;
    }
  }
  result.source = ParameterDefault::Source::kLiteral;
  result.text = std::string(text);
  return result;
}

// One entry of the parameter list; false when it is not a parameter.
bool read_parameter(std::string_view entry, ParameterKind kind, ParameterText& out) {
  std::string_view rest = entry;
  if (rest.starts_with("**")) {
    kind = ParameterKind::kVarKeyword;
    rest.remove_prefix(2);
  } else if (rest.starts_with("*")) {
    kind = ParameterKind::kVarPositional;
    rest.remove_prefix(1);
  }
  std::string_view default_text;
  // The default is cut off before the annotation is looked for, since it may hold a colon of its
  // own: f=lambda x: x must split at the equals sign. From x: int = 3 come the default 3, the
  // annotation int and the name x.
  if (const auto equals = top_level_positions(rest, '='); !equals.empty()) {
    default_text = trim(rest.substr(equals.front() + 1));
    rest = rest.substr(0, equals.front());
  }
  std::string_view annotation;
  if (const auto colons = top_level_positions(rest, ':'); !colons.empty()) {
    annotation = trim(rest.substr(colons.front() + 1));
    rest = rest.substr(0, colons.front());
  }
  rest = trim(rest);
  if (!is_identifier(rest)) return false;
  out.name = std::string(rest);
  out.kind = kind;
  out.annotation = std::string(annotation);
  if (!default_text.empty()) out.default_value = read_default(default_text);
  return true;
}

}  // namespace

std::optional<SignatureText> parse_signature_text(std::string_view text) {
  // The last `def` that starts a line: earlier lines hold decorators.
  std::size_t start = std::string_view::npos;
  for (std::size_t at = text.find("def "); at != std::string_view::npos; at = text.find("def ", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') start = at;
  }
  if (start == std::string_view::npos) return std::nullopt;
  // Runs to the end of the text, not of the line, so the parameter list may span several lines.
  const std::string_view line = text.substr(start + 4);
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = closing_bracket(line, open);
  if (close == std::string_view::npos) return std::nullopt;

  SignatureText result;
  result.name = std::string(trim(line.substr(0, open)));
  if (!is_identifier(result.name)) return std::nullopt;

  std::string_view tail = trim(line.substr(close + 1));
  // The colon goes first, so that -> int: leaves int as the annotation. A tail that is neither
  // empty nor starts with an arrow refuses the text.
  if (tail.ends_with(':')) tail = trim(tail.substr(0, tail.size() - 1));
  if (tail.starts_with("->"))
    result.return_annotation = std::string(trim(tail.substr(2)));
  else if (!tail.empty())
    return std::nullopt;

  const std::string_view inside = line.substr(open + 1, close - open - 1);
  if (trim(inside).empty()) return result;
  ParameterKind kind = ParameterKind::kPositionalOrKeyword;
  std::size_t begin = 0;
  auto commas = top_level_positions(inside, ',');
  // The end of the list acts as a last comma, so the final entry is read too.
  commas.push_back(inside.size());
  for (const std::size_t end : commas) {
    const std::string_view entry = trim(inside.substr(begin, end - begin));
    begin = end + 1;
    // A trailing comma leaves an empty entry, which is passed over.
    if (entry.empty()) continue;
    if (entry == "/") {
      // The slash acts backwards: in a, /, b the a already stored becomes positional-only, while b
      // keeps the ordinary kind.
      for (auto& parameter : result.parameters) {
        if (parameter.kind == ParameterKind::kPositionalOrKeyword) parameter.kind = ParameterKind::kPositionalOnly;
      }
      continue;
    }
    if (entry == "*") {
      kind = ParameterKind::kKeywordOnly;
      continue;
    }
    ParameterText parameter;
    if (!read_parameter(entry, kind, parameter)) return std::nullopt;
    // Everything after `*args` binds by keyword only.
    if (parameter.kind == ParameterKind::kVarPositional) kind = ParameterKind::kKeywordOnly;
    result.parameters.push_back(std::move(parameter));
  }
  return result;
}

// Names, kinds, order and the presence of a default must agree. Annotations and default values are
// not compared, so a: int = 1 matches a=2 but not a plain a.
bool same_parameters(const SignatureText& a, const SignatureText& b) {
  if (a.parameters.size() != b.parameters.size()) return false;
  for (std::size_t i = 0; i < a.parameters.size(); ++i) {
    const auto& x = a.parameters[i];
    const auto& y = b.parameters[i];
    const bool x_default = x.default_value.source != ParameterDefault::Source::kNone;
    const bool y_default = y.default_value.source != ParameterDefault::Source::kNone;
    if (x.name != y.name || x.kind != y.kind || x_default != y_default) return false;
  }
  return true;
}

}  // namespace pellar::common
