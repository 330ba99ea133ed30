#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// The texts of asking a language model to judge mined rules: the prompt, the cut of the
// JSON object out of its reply, and the Markdown summary of a frame's columns.

/// One rule as the model sees it: its id and its statement.
struct PromptRule {
  std::string id;
  std::string text;
};

/// The rule-evaluation prompt: the fixed instructions with the JSON answer form, then one
/// line "Rule <id>: <text>" per rule ("No description" for an empty text); leading and
/// trailing white space removed and lines of blanks and tabs emptied.
std::string rule_evaluation_prompt(const std::vector<PromptRule>& rules);

/// The text from the reply's first "{" to its last "}" (empty when the last stands before
/// the first); nothing when the reply lacks either brace.
std::optional<std::string> brace_cut(std::string_view reply);

/// `description` with every "to satisfy the condition" replaced by
/// "to be between <low> and <high>".
std::string between_rewrite(std::string description, std::string_view low, std::string_view high);

/// A Markdown pipe table with a header row and one row per entry.
std::string markdown_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

}  // namespace pellar::engine::anomaly_detection::detectors
