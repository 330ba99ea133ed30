/*
 * Gives vendors their names and builds the system text, where empty instructions are skipped and a
 * blank line is added only after earlier text, so an empty system prompt leaves no gap.
 */
#include "agent/llm/model_request.hpp"

namespace pellar::agent::llm {

std::string_view vendor_name(Vendor vendor) {
  switch (vendor) {
    case Vendor::kOpenAI:
      return "openai";
    case Vendor::kAnthropic:
      return "anthropic";
    case Vendor::kGemini:
      return "google";
  }
  return "";
}

std::string system_text(const ModelRequest& request) {
  std::string text = request.system_prompt;
  for (const std::string& instruction : request.instructions) {
    if (instruction.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += instruction;
  }
  return text;
}

}  // namespace pellar::agent::llm
