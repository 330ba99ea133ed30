#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pellar::engine::daemons::request_handlers {

// The chat's own texts: the schema its agent answers in, and the markdown fences and code
// comparisons its replies show code in.

/// The chat agent's instructions.
inline constexpr const char* kChatInstructions =
    "You are acting as a data scientist, assisting a user with their data script\n"
    "and or pipeline with a view to help them complete it or debug issues or check for code quality.\n"
    "\n"
    "Use the \"options\" field in the response to guide the user offering them next actions.\n";

// The chat's replies that take no model.
inline constexpr const char* kChatWelcome = "Welcome to the Pellar Navlet Base Chat!\n\n";
inline constexpr const char* kChatQuestion = "What would you like to do?";
inline constexpr const char* kDocumentationQuestion = "## Generate Documentation\n\nWhat are you interested in?";
inline constexpr const char* kChatNoFile = "No file selected. Open a file first to get recommendations.";
inline constexpr const char* kChatNoKey = "Failed to start LLM agent: did you set an API key in the settings?";
inline constexpr const char* kChatSwitchedOff = "LLM features are switched off in the settings.";

/// An answer offered in one of the chat's menus.
struct MenuOption {
  const char* id;
  const char* text;
};
inline constexpr std::array<MenuOption, 4> kMainMenu = {{
    {"dsa_plus", "Test and fix my pipeline"},
    {"generate_documentation", "Document my code"},
    {"assess_quality", "Assess my code"},
    {"general_chat", "Something else..."},
}};
inline constexpr std::array<MenuOption, 2> kDocumentationMenu = {{
    {"generate_documentation:technical", "Generate technical documentation for this code"},
    {"generate_documentation:business", "Generate business documentation for this code"},
}};

/// What a picked option asks for; any other option (none included) is a conversation.
enum class ChatAction {
  kConversation,
  kDocumentationMenu,
  kAssessQuality,
  kTechnicalDocumentation,
  kBusinessDocumentation,
  kDsaPlus,
};
ChatAction chat_action(std::string_view option);

/// The file name the document an action writes is exported under; empty for an action
/// that writes none.
std::string_view exported_document(ChatAction action);

/// The JSON Schema of `AgentResult`, with `SuggestedChange` and `ChatOption` inlined.
nlohmann::ordered_json agent_result_schema();

/// A fence for `code` in markdown: three backticks, or one more than the longest run of
/// backticks in the text, so that the text cannot close it.
std::string code_fence(const std::string& text);

/// The source before and after the fixes, each in a fenced python block.
std::string code_comparison(const std::string& original, const std::string& fixed);

}  // namespace pellar::engine::daemons::request_handlers
