/*
 * Does the string work around a language model's judgement of rules, with no state and no Python
 * objects. Building the prompt joins the fixed instructions with the rules, strips the whole and
 * then empties its blank lines. The reply is only cut at its braces, so whether the piece is valid
 * JSON is left to the caller. Table cells, in header and body alike, pass through one escaping
 * step that keeps each row on a single line.
 */
#include "engine/anomaly_detection/detectors/rule_evaluation_prompt.hpp"

#include <algorithm>

namespace pellar::engine::anomaly_detection::detectors {
namespace {

constexpr std::string_view kInstructions =
    "Use common sense to evaluate each rule. Extract 'Confidence:', 'Support:' and 'rule id:' values from the text.\n"
    "\n"
    "                    Ensure that the output is in the following format:\n"
    "                    ```json\n"
    "                    {\n"
    "                    \"rule_evaluations\": [\n"
    "                        {\n"
    "                        \"rule id\": <str>,\n"
    "                        \"evaluation\": \"valid\" or \"not valid\",\n"
    "                        \"explanation\": \"Common-sense reasoning.\",\n"
    "                        \"confidence\": <float>,\n"
    "                        \"support\": <float>\n"
    "                        }\n"
    "                    ]\n"
    "                    }\n"
    "                    ```\n"
    "\n"
    "                    ";

// Compares plain characters instead of calling isspace, so the locale plays no part and the bytes
// of UTF-8 letters, which may be negative as char, match nothing.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string stripped(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white(text[begin])) ++begin;
  while (end > begin && is_white(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Lines made only of blanks and tabs become empty.
std::string without_blank_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    // Only the content of a blank line is dropped. Its line break is added below, so the number of
    // lines stays the same: "a\n \t\nb" becomes "a\n\nb".
    if (!std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; })) out += line;
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// A bare pipe would end the cell and a line break would end the row, so "a|b" becomes "a\|b" and a
// line break becomes a space.
std::string cell(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string rule_evaluation_prompt(const std::vector<PromptRule>& rules) {
  std::string section;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) section += '\n';
    section += "Rule " + rules[i].id + ": " + (rules[i].text.empty() ? std::string("No description") : rules[i].text);
  }
  // The instructions end in an indented, unfinished line, so the first rule stands behind that
  // indentation while later rules start at the margin. With no rules, the strip removes this tail.
  std::string prompt = std::string(kInstructions) + section + "\n                ";
  return without_blank_lines(stripped(prompt));
}

std::optional<std::string> brace_cut(std::string_view reply) {
  std::size_t start = reply.find('{');
  std::size_t last = reply.rfind('}');
  if (start == std::string_view::npos || last == std::string_view::npos) return std::nullopt;
  // For "} {" start is 2 and last is 0. Without this test the unsigned length 1 - 2 would wrap
  // round, and substr would return everything from the opening brace on.
  if (last + 1 <= start) return std::string();
  return std::string(reply.substr(start, last + 1 - start));
}

std::string between_rewrite(std::string description, std::string_view low, std::string_view high) {
  constexpr std::string_view kCondition = "to satisfy the condition";
  std::string phrase = "to be between " + std::string(low) + " and " + std::string(high);
  std::size_t at = 0;
  while ((at = description.find(kCondition, at)) != std::string::npos) {
    description.replace(at, kCondition.size(), phrase);
    // Steps over the inserted phrase, so a bound that itself contains the condition text is not
    // replaced again and the loop ends.
    at += phrase.size();
  }
  return description;
}

std::string markdown_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  auto line = [](const std::vector<std::string>& cells) {
    std::string out = "|";
    for (const std::string& c : cells) out += " " + cell(c) + " |";
    return out;
  };
  std::string out = line(header) + "\n|";
  // One left-aligned column per header cell: two cells give "|:---|:---|". The rows are neither
  // padded nor cut to that width.
  for (std::size_t i = 0; i < header.size(); ++i) out += ":---|";
  for (const auto& row : rows) out += "\n" + line(row);
  return out;
}

}  // namespace pellar::engine::anomaly_detection::detectors
