#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pellar::engine::daemons::request_handlers {

// The chat's own texts: the schema its agent answers in, and the markdown fences and code
// comparisons its replies show code in.

/// The JSON Schema of `AgentResult`, with `SuggestedChange` and `ChatOption` inlined.
nlohmann::ordered_json agent_result_schema();

/// A fence for `code` in markdown: three backticks, or one more than the longest run of
/// backticks in the text, so that the text cannot close it.
std::string code_fence(const std::string& text);

/// The source before and after the fixes, each in a fenced python block.
std::string code_comparison(const std::string& original, const std::string& fixed);

}  // namespace pellar::engine::daemons::request_handlers
