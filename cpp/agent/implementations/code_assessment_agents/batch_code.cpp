/*
 * Cuts a script into runs of whole lines in one forward scan, noting the line number at which each
 * run starts. A line joins the current run first; the run is then closed if it is long enough, no
 * bracket or continuation is open and the indent is not too deep. Bracket and indent state carries
 * over from one run to the next.
 */
#include "agent/implementations/code_assessment_agents/batch_code.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::implementations::code_assessment_agents {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

CodeBatches batch_code(std::string_view code, std::int64_t batch_size) {
  CodeBatches out;
  out.line_numbers.push_back(1);
  std::vector<std::string_view> current;
  std::size_t current_indent = 0;
  bool in_multiline = false;
  std::int64_t number = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = code.find('\n', start);
    std::string_view line = code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    ++number;
    std::size_t first = 0;
    while (first < line.size() && is_space(line[first])) ++first;
    std::string_view stripped = line.substr(first);
    std::size_t indent = first;
    const char last = stripped.empty() ? '\0' : stripped.back();
    // Set before the cut test and cleared after it, so neither the opening nor the closing line
    // can end a batch.
    if (last == '\\' || last == '(' || last == '[' || last == '{') in_multiline = true;
    current.push_back(line);
    if (static_cast<std::int64_t>(current.size()) >= batch_size && !in_multiline && indent <= current_indent) {
      out.batches.push_back(common::str_join(current, "\n"));
      current.clear();
      out.line_numbers.push_back(number + 1);
    }
    // Updated after the cut test, so a header's indent applies from the following line on.
    if (starts_with(stripped, "def ") || starts_with(stripped, "class ") || starts_with(stripped, "for")) {
      current_indent = indent;
    } else if (stripped.empty()) {
      current_indent = 0;
    }
    if (in_multiline && (last == ')' || last == ']' || last == '}')) in_multiline = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!current.empty()) out.batches.push_back(common::str_join(current, "\n"));
  return out;
}

}  // namespace pellar::agent::implementations::code_assessment_agents
