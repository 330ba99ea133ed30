/*
 * Checks the texts and choices of the chat: fences around quoted code, the comparison of two
 * pieces of code, the JSON schema of an agent's result, and the menu options. A picked option
 * leads to an action, and the action to an exported file name, so the options test chains both
 * lookups for each table entry.
 */
#include "engine/daemons/request_handlers/chat_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <nlohmann/json.hpp>

namespace pellar::engine::daemons::request_handlers {
namespace {

TEST(ChatText, FenceIsLongerThanAnyRunOfBackticks) {
  struct Case {
    std::string text;
    std::string fence;
  };
  // The last text has runs of 2, 5 and 1 backticks, so the fence has 6: the longest run decides,
  // not the last one or the sum.
  const Case cases[] = {{"", "```"},
                        {"x = 1", "```"},
                        {"a `b` c", "```"},
                        {"```python\nx\n```", "````"},
                        {"`` then ````` then `", "``````"}};
  for (const Case& c : cases) EXPECT_EQ(code_fence(c.text), c.fence) << c.text;
}

TEST(ChatText, ComparisonFencesEachSideOnItsOwn) {
  EXPECT_EQ(code_comparison("a = 1", "s = '```'"),
            "## Code Comparison\n### Original Code\n\n```python\na = 1\n```\n\n"
            "### Fixed Code\n\n````python\ns = '```'\n````\n");
}

TEST(ChatText, AgentResultSchemaRequiresOnlyTheMessage) {
  const nlohmann::ordered_json schema = agent_result_schema();
  EXPECT_EQ(schema["title"], "AgentResult");
  EXPECT_EQ(schema["required"], nlohmann::ordered_json::array({"message"}));
  // schema is const, so operator[] adds nothing for a missing key; nlohmann::json requires the key
  // to exist, and a renamed property would not end in an ordinary failed expectation.
  const auto& changes = schema["properties"]["suggested_changes"];
  EXPECT_TRUE(changes["default"].is_null());
  EXPECT_EQ(changes["anyOf"][0]["items"]["required"],
            nlohmann::ordered_json::array({"description", "old_code", "new_code"}));
  EXPECT_EQ(changes["anyOf"][1]["type"], "null");
  EXPECT_EQ(schema["properties"]["options"]["anyOf"][0]["items"]["title"], "ChatOption");
}

TEST(ChatText, PickedOptionsChooseTheirActionAndExportName) {
  struct Case {
    const char* option;
    ChatAction action;
    std::string_view exported;
  };
  // Ids match exactly: another letter case, a bare trailing colon and the empty string fall back
  // to the conversation. An empty export name stands for an action without a document.
  const Case cases[] = {
      {"generate_documentation", ChatAction::kDocumentationMenu, ""},
      {"assess_quality", ChatAction::kAssessQuality, "code-quality.md"},
      {"generate_documentation:technical", ChatAction::kTechnicalDocumentation, "technical-documentation.md"},
      {"generate_documentation:business", ChatAction::kBusinessDocumentation, "business-documentation.md"},
      {"dsa_plus", ChatAction::kDsaPlus, "analyse-code.md"},
      {"general_chat", ChatAction::kConversation, ""},
      {"", ChatAction::kConversation, ""},
      {"DSA_PLUS", ChatAction::kConversation, ""},
      {"generate_documentation:", ChatAction::kConversation, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat_action(c.option), c.action) << c.option;
    EXPECT_EQ(exported_document(chat_action(c.option)), c.exported) << c.option;
  }
  // Every option of the menus is an action of its own, but the one that opens a conversation.
  for (const MenuOption& option : kDocumentationMenu) EXPECT_NE(chat_action(option.id), ChatAction::kConversation);
  // This relies on the order of kMainMenu: the conversation has to stay its last entry.
  EXPECT_EQ(chat_action(kMainMenu.back().id), ChatAction::kConversation);
}

}  // namespace
}  // namespace pellar::engine::daemons::request_handlers
